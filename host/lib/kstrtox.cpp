// The kernel's string-to-integer conversions (lib/kstrtox.c), for the target
// the module runs on: a 32-bit machine, whose long and unsigned long hold 32
// bits while the host's hold 64. The range checks are those of the target.
//
// Rules: base 0 picks 16 after "0x"/"0X" followed by a hex digit, 8 after a
// leading "0", else 10; base 16 skips a "0x" prefix (and then needs a digit).
// The unsigned conversions take one leading '+', kstrtol '+' or '-'. One
// trailing newline is allowed, nothing else after the digits: no blanks, no
// other bytes. -EINVAL when there is no digit or a stray byte, -ERANGE when
// the value does not fit the target's type (or overflows 64 bits).
#include <cstdint>
#include <limits>

extern "C" {
#include <linux/errno.h>
#include <linux/kernel.h>
}

namespace {

using std::uint64_t;

// The target: 32-bit long.
using target_ulong = std::uint32_t;
using target_long = std::int32_t;

constexpr unsigned kOverflow = 1u << 31;  // flag in _parse_integer's count

constexpr char lower(char c) { return static_cast<char>(c | 0x20); }
constexpr bool is_xdigit(char c) {
  return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f');
}

const char* fixup_radix(const char* s, unsigned* base) {
  if (*base == 0) {
    if (s[0] == '0') *base = lower(s[1]) == 'x' && is_xdigit(s[2]) ? 16 : 8;
    else *base = 10;
  }
  if (*base == 16 && s[0] == '0' && lower(s[1]) == 'x') s += 2;
  return s;
}

// Digits parsed (kOverflow set when the value left 64 bits); *res the value.
unsigned parse_integer(const char* s, unsigned base, uint64_t* res) {
  uint64_t value = 0;
  unsigned rv = 0;
  for (;; ++s) {
    const char c = *s;
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (lower(c) >= 'a' && lower(c) <= 'f') digit = static_cast<unsigned>(lower(c) - 'a' + 10);
    else break;
    if (digit >= base) break;
    if ((value & (~uint64_t{0} << 60)) && value > (std::numeric_limits<uint64_t>::max() - digit) / base)
      rv |= kOverflow;
    value = value * base + digit;
    ++rv;
  }
  *res = value;
  return rv;
}

int kstrtoull_unsigned(const char* s, unsigned base, uint64_t* res) {
  uint64_t value;
  s = fixup_radix(s, &base);
  const unsigned rv = parse_integer(s, base, &value);
  if (rv & kOverflow) return -TARGET_ERANGE;
  if (rv == 0) return -TARGET_EINVAL;
  s += rv;
  if (*s == '\n') ++s;
  if (*s) return -TARGET_EINVAL;
  *res = value;
  return 0;
}

int kstrtoull(const char* s, unsigned base, uint64_t* res) {
  if (s[0] == '+') ++s;
  return kstrtoull_unsigned(s, base, res);
}

int kstrtoll(const char* s, unsigned base, std::int64_t* res) {
  uint64_t tmp;
  if (s[0] == '-') {
    const int rv = kstrtoull_unsigned(s + 1, base, &tmp);
    if (rv < 0) return rv;
    if (static_cast<std::int64_t>(0 - tmp) > 0) return -TARGET_ERANGE;
    *res = static_cast<std::int64_t>(0 - tmp);
    return 0;
  }
  const int rv = kstrtoull(s, base, &tmp);
  if (rv < 0) return rv;
  if (static_cast<std::int64_t>(tmp) < 0) return -TARGET_ERANGE;
  *res = static_cast<std::int64_t>(tmp);
  return 0;
}

}  // namespace

extern "C" {

int kstrtoul(const char* s, unsigned int base, unsigned long* res) {
  uint64_t tmp;
  const int rv = kstrtoull(s, base, &tmp);
  if (rv < 0) return rv;
  if (tmp != static_cast<target_ulong>(tmp)) return -TARGET_ERANGE;
  *res = static_cast<unsigned long>(tmp);
  return 0;
}

int kstrtol(const char* s, unsigned int base, long* res) {
  std::int64_t tmp;
  const int rv = kstrtoll(s, base, &tmp);
  if (rv < 0) return rv;
  if (tmp != static_cast<target_long>(tmp)) return -TARGET_ERANGE;
  *res = static_cast<long>(tmp);
  return 0;
}

int kstrtou16(const char* s, unsigned int base, u16* res) {
  uint64_t tmp;
  const int rv = kstrtoull(s, base, &tmp);
  if (rv < 0) return rv;
  if (tmp != static_cast<u16>(tmp)) return -TARGET_ERANGE;
  *res = static_cast<u16>(tmp);
  return 0;
}

}  // extern "C"

// Fuzz target: the number parsing of the register attributes' store
// (kstrtol base 0, as orv_sysfs_store calls it) over what sysfs hands a
// store: at most a page less one byte of user text, NUL-terminated, in an
// allocation of exactly that size. The oracle is the kernel's rule set
// written out again here, independently of host/lib/kstrtox.cpp: the
// verdict (0, -EINVAL, -ERANGE) and the value must agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" {
#include <linux/errno.h>
#include <linux/kernel.h>
}

namespace {

constexpr std::size_t kPageSize = 4096;  // the target's PAGE_SIZE

void require(bool ok) {
  if (!ok) __builtin_trap();
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

struct Verdict {
  int ret;
  std::int64_t value;
};

// lib/kstrtox.c for a 32-bit long: sign, radix, digits accumulated with a
// 64-bit overflow flag (overflow wins over a stray byte), one '\n', NUL.
Verdict reference_kstrtol(const char* s) {
  bool negative = false;
  if (*s == '-') {
    negative = true;
    ++s;
  } else if (*s == '+') {
    ++s;
  }
  unsigned base = 10;
  if (s[0] == '0') {
    base = 8;
    if ((s[1] | 0x20) == 'x' && digit_value(s[2]) < 16) {
      base = 16;
      s += 2;
    }
  }
  unsigned __int128 acc = 0;
  bool overflow = false;
  std::size_t digits = 0;
  for (; digit_value(*s) < static_cast<int>(base); ++s, ++digits) {
    acc = acc * base + static_cast<unsigned>(digit_value(*s));
    if (acc > UINT64_MAX) {
      overflow = true;
      acc &= UINT64_MAX;
    }
  }
  if (overflow) return {-ERANGE, 0};
  if (digits == 0) return {-EINVAL, 0};
  if (*s == '\n') ++s;
  if (*s != '\0') return {-EINVAL, 0};
  const auto magnitude = static_cast<std::uint64_t>(acc);
  if (negative) {
    if (magnitude > UINT64_C(0x80000000)) return {-ERANGE, 0};
    return {0, -static_cast<std::int64_t>(magnitude)};
  }
  if (magnitude > UINT64_C(0x7fffffff)) return {-ERANGE, 0};
  return {0, static_cast<std::int64_t>(magnitude)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t count = size < kPageSize - 1 ? size : kPageSize - 1;
  std::unique_ptr<char[]> buf(new char[count + 1]);
  if (count) std::memcpy(buf.get(), data, count);
  buf[count] = '\0';

  long value = 0x5a5a5a5a;
  const int ret = kstrtol(buf.get(), 0, &value);
  const Verdict want = reference_kstrtol(buf.get());
  require(ret == want.ret);
  if (ret == 0) require(value == want.value);
  else require(value == 0x5a5a5a5a);  // untouched on failure, as the kernel leaves it
  return 0;
}

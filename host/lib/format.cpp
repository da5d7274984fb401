// The kernel's vsnprintf (Linux 4.9's lib/vsprintf.c) for the conversions
// the module uses. Where it differs from the C library it follows the
// kernel: the '#' flag always prefixes "0x" in hex, also for 0 ("%#x" of 0
// is "0x0"), but octal 0 stays "0"; "%p" prints the address in hex without
// hashing, zero-padded to the pointer's width when no width is given, and
// NULL as "(null)" right-aligned in that width; 'L' and 'Z' are accepted as
// qualifiers (long long, size_t).
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/printk/log.h"

namespace host {
namespace {

enum Flags : unsigned { LEFT = 1, PLUS = 2, SPACE = 4, SPECIAL = 8, ZEROPAD = 16, SIGN = 32, SMALL = 64 };

// Counts the whole text but stores only what fits. `len` keeps growing after the buffer is full,
// which is how the caller learns the length it would have needed. One byte stays free for the
// terminator: with size 4, only indexes 0 to 2 are written here. With size 0 nothing is stored, so
// `buf` may then be null.
struct Out {
  char* buf;
  std::size_t size;
  std::size_t len = 0;
  void put(char c) {
    if (len + 1 < size) buf[len] = c;
    ++len;
  }
};

// Sign, prefix and digits are first taken off `width`, so what is left is pure padding, and one of
// the three width loops uses it up. "%#06x" of 26: 6 less 2 for the prefix less 2 digits leaves 2,
// giving "0x001a".
void number(Out& out, std::uint64_t num, unsigned base, unsigned flags, int width, int precision) {
  const char* digits = (flags & SMALL) ? "0123456789abcdef" : "0123456789ABCDEF";
  const bool is_zero = num == 0;
  char sign = 0;
  if (flags & SIGN) {
    if (static_cast<std::int64_t>(num) < 0) {
      sign = '-';
      num = 0 - num;  // the magnitude, also of the most negative value
    } else if (flags & PLUS) {
      sign = '+';
    } else if (flags & SPACE) {
      sign = ' ';
    }
  }
  if (sign) --width;
  // "0x" in hex always; "0" in octal, except for 0 itself.
  const bool prefix = (flags & SPECIAL) && (base == 16 || (base == 8 && !is_zero));
  if (prefix) width -= (base == 16) ? 2 : 1;

  // 64 bits need at most 22 digits, in octal. They are produced lowest first and therefore printed
  // from the end of the array.
  char tmp[24];
  int n = 0;
  if (num == 0) tmp[n++] = '0';
  while (num) {
    tmp[n++] = digits[num % base];
    num /= base;
  }
  // Precision is a minimum number of digits, and -1 (none given) becomes `n`. "%.3d" of 7 has n =
  // 1 and precision 3, so two zeros go before the digit.
  if (n > precision) precision = n;
  width -= precision;
  // Blanks go before the sign and prefix, but zeros must come after them: "%04d" of -5 is "-005".
  if (!(flags & (ZEROPAD | LEFT)))
    while (width-- > 0) out.put(' ');
  if (sign) out.put(sign);
  if (prefix) {
    out.put('0');
    if (base == 16) out.put((flags & SMALL) ? 'x' : 'X');
  }
  if (!(flags & LEFT))
    while (width-- > 0) out.put((flags & ZEROPAD) ? '0' : ' ');
  while (n < precision--) out.put('0');
  while (n-- > 0) out.put(tmp[n]);
  while (width-- > 0) out.put(' ');
}

// Precision caps the length, and strnlen reads no further than that, so a char array without a
// terminator can be printed with one. "%6.2s" of "pan" gives four blanks and "pa".
void string(Out& out, const char* s, int width, int precision, unsigned flags) {
  if (!s) s = "(null)";
  int len = static_cast<int>(precision >= 0 ? strnlen(s, static_cast<std::size_t>(precision)) : std::strlen(s));
  if (!(flags & LEFT))
    while (len < width--) out.put(' ');
  for (int i = 0; i < len; ++i) out.put(s[i]);
  while (len < width--) out.put(' ');
}

}  // namespace

// Returns the full length without the terminator, even when the output was cut short. `args` is
// used up by the call, so a caller that needs a second pass must copy it first.
int kvsnprintf(char* buf, std::size_t size, const char* fmt, va_list args) {
  Out out{buf, size};
  for (; *fmt; ++fmt) {
    if (*fmt != '%') {
      out.put(*fmt);
      continue;
    }
    const char* start = fmt;
    unsigned flags = 0;
    for (bool more = true; more;) {
      switch (*++fmt) {
        case '-': flags |= LEFT; break;
        case '+': flags |= PLUS; break;
        case ' ': flags |= SPACE; break;
        case '#': flags |= SPECIAL; break;
        case '0': flags |= ZEROPAD; break;
        default: more = false;
      }
    }
    int width = -1;  // none given
    if (*fmt == '*') {
      // A negative width argument means left-justified in its magnitude, so -8 acts like "%-8".
      width = va_arg(args, int);
      if (width < 0) {
        width = -width;
        flags |= LEFT;
      }
      ++fmt;
    } else if (*fmt >= '0' && *fmt <= '9') {
      for (width = 0; *fmt >= '0' && *fmt <= '9'; ++fmt) width = width * 10 + (*fmt - '0');
    }
    int precision = -1;
    if (*fmt == '.') {
      ++fmt;
      if (*fmt == '*') {
        precision = va_arg(args, int);
        ++fmt;
      } else {
        for (precision = 0; *fmt >= '0' && *fmt <= '9'; ++fmt) precision = precision * 10 + (*fmt - '0');
      }
      // A lone "." and a negative '*' argument both mean precision 0. Only an omitted precision
      // stays -1, which string() takes as no limit.
      if (precision < 0) precision = 0;
    }
    int qualifier = 0;  // 'H' hh, 'h', 'l', 'L' ll (also written L), 'z' (also Z), 't'
    if (*fmt == 'h') {
      qualifier = (fmt[1] == 'h') ? 'H' : 'h';
      fmt += (qualifier == 'H') ? 2 : 1;
    } else if (*fmt == 'l') {
      qualifier = (fmt[1] == 'l') ? 'L' : 'l';
      fmt += (qualifier == 'L') ? 2 : 1;
    } else if (*fmt == 'L' || *fmt == 't') {
      qualifier = *fmt++;
    } else if (*fmt == 'z' || *fmt == 'Z') {
      qualifier = 'z';
      ++fmt;
    }
    if (flags & LEFT) flags &= ~ZEROPAD;

    unsigned base = 10;
    switch (*fmt) {
      case 'c': {
        // The character itself takes one column, hence the decrement before the test: "%3c" puts
        // two blanks.
        if (!(flags & LEFT))
          while (--width > 0) out.put(' ');
        out.put(static_cast<char>(va_arg(args, int)));
        while (--width > 0) out.put(' ');
        continue;
      }
      case 's': string(out, va_arg(args, const char*), width, precision, flags); continue;
      case 'p': {
        void* p = va_arg(args, void*);
        constexpr int kPointerWidth = 2 * sizeof(void*);
        if (!p) {
          string(out, "(null)", width < 0 ? kPointerWidth : width, precision, flags);
          continue;
        }
        if (width < 0) {
          width = kPointerWidth;
          flags |= ZEROPAD;
        }
        number(out, reinterpret_cast<std::uintptr_t>(p), 16, flags | SMALL, width, precision);
        continue;
      }
      case '%': out.put('%'); continue;
      case 'o': base = 8; break;
      case 'x': flags |= SMALL; [[fallthrough]];
      case 'X': base = 16; break;
      case 'd':
      case 'i': flags |= SIGN; break;
      case 'u': break;
      default:
        // Unknown conversion: printed as it stands, as the kernel does.
        for (const char* c = start; c <= fmt && *c; ++c) out.put(*c);
        // The format ended inside the conversion. Stepping back lets the loop's ++fmt land on the
        // terminator again instead of past it.
        if (!*fmt) --fmt;
        continue;
    }
    std::uint64_t num;
    bool sign = flags & SIGN;
    // The type read must match what the caller passed, or the later arguments are misread. char
    // and short arrive promoted to int and are narrowed again here: 200 prints as -56 with "%hhd"
    // and as 200 with "%hhu". Signed values are sign-extended to 64 bits because number() tests
    // the sign there.
    switch (qualifier) {
      case 'L': num = va_arg(args, unsigned long long); break;
      case 'l': num = sign ? static_cast<std::uint64_t>(va_arg(args, long)) : va_arg(args, unsigned long); break;
      case 'z': num = va_arg(args, std::size_t); break;
      case 't': num = static_cast<std::uint64_t>(va_arg(args, std::ptrdiff_t)); break;
      case 'H': {
        int v = va_arg(args, int);
        num = sign ? static_cast<std::uint64_t>(static_cast<signed char>(v)) : static_cast<unsigned char>(v);
        break;
      }
      case 'h': {
        int v = va_arg(args, int);
        num = sign ? static_cast<std::uint64_t>(static_cast<short>(v)) : static_cast<unsigned short>(v);
        break;
      }
      default:
        num = sign ? static_cast<std::uint64_t>(static_cast<std::int64_t>(va_arg(args, int)))
                   : va_arg(args, unsigned int);
    }
    number(out, num, base, flags, width, precision);
  }
  // Terminates after the text, or in the last byte when it was cut. Size 0 leaves the buffer
  // untouched.
  if (out.size) out.buf[out.len < out.size ? out.len : out.size - 1] = '\0';
  return static_cast<int>(out.len);
}

// Formats twice: the first pass only measures, the second fills a string of exactly that length.
// The second needs its own va_list because the first consumes `ap`. The size passed includes the
// string's own terminator position.
std::string kformat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = kvsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(static_cast<std::size_t>(n), '\0');
  kvsnprintf(s.data(), s.size() + 1, fmt, ap2);
  va_end(ap2);
  return s;
}

}  // namespace host

// The module's snprintf family, bound by assembly name (see linux/kernel.h).
extern "C" int kernel_snprintf(char* buf, std::size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The result can be `size` or more, which tells the caller that the text was cut.
  int n = host::kvsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

// Returns the characters actually stored, so the result can be added to an offset: 12 characters
// into size 8 return 7.
extern "C" int kernel_scnprintf(char* buf, std::size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = host::kvsnprintf(buf, size, fmt, ap);
  va_end(ap);
  if (size == 0) return 0;
  return n < static_cast<int>(size) ? n : static_cast<int>(size) - 1;
}

extern "C" int kernel_sprintf(char* buf, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The real capacity is unknown here, so the caller's buffer must hold the whole text and its
  // terminator.
  int n = host::kvsnprintf(buf, static_cast<std::size_t>(INT32_MAX), fmt, ap);
  va_end(ap);
  return n;
}

// kstrtoul, kstrtol and kstrtou16 against the kernel's documented rules
// (lib/kstrtox.c), for a 32-bit target: its long holds 32 bits.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

extern "C" {
#include <linux/kernel.h>
}

namespace {

enum class Fn { Ul, L, U16 };

struct Case {
  Fn fn;
  const char* text;
  unsigned base;
  int ret;
  long long value;  // expected on success
};

const char* fn_name(Fn fn) { return fn == Fn::Ul ? "kstrtoul" : fn == Fn::L ? "kstrtol" : "kstrtou16"; }

constexpr long long kUntouched = 0x5a5a;

// Runs one conversion into a word holding kUntouched first; returns what
// the word holds afterwards.
long long convert(const Case& c, int& ret) {
  switch (c.fn) {
    case Fn::Ul: {
      unsigned long v = kUntouched;
      ret = kstrtoul(c.text, c.base, &v);
      return static_cast<long long>(v);
    }
    case Fn::L: {
      long v = kUntouched;
      ret = kstrtol(c.text, c.base, &v);
      return v;
    }
    case Fn::U16: {
      u16 v = kUntouched;
      ret = kstrtou16(c.text, c.base, &v);
      return v;
    }
  }
  return 0;
}

constexpr Case kCases[] = {
    // Base 10, a sign, one trailing newline, nothing else.
    {Fn::Ul, "0", 10, 0, 0},
    {Fn::Ul, "42", 10, 0, 42},
    {Fn::Ul, "+42", 10, 0, 42},
    {Fn::Ul, "42\n", 10, 0, 42},
    {Fn::Ul, "42\n\n", 10, -TARGET_EINVAL, 0},
    {Fn::Ul, "42 ", 10, -TARGET_EINVAL, 0},
    {Fn::Ul, " 42", 10, -TARGET_EINVAL, 0},
    {Fn::Ul, "", 10, -TARGET_EINVAL, 0},
    {Fn::Ul, "\n", 10, -TARGET_EINVAL, 0},
    {Fn::Ul, "+", 10, -TARGET_EINVAL, 0},
    {Fn::Ul, "++1", 10, -TARGET_EINVAL, 0},
    {Fn::Ul, "-1", 10, -TARGET_EINVAL, 0},
    {Fn::Ul, "12a", 10, -TARGET_EINVAL, 0},
    // Range of the target's 32-bit unsigned long, then of 64 bits.
    {Fn::Ul, "4294967295", 10, 0, 4294967295LL},
    {Fn::Ul, "4294967296", 10, -TARGET_ERANGE, 0},
    {Fn::Ul, "18446744073709551615", 10, -TARGET_ERANGE, 0},
    {Fn::Ul, "18446744073709551616", 10, -TARGET_ERANGE, 0},
    // Base 16: digits of either case, an optional "0x", '+' before it.
    {Fn::Ul, "3a", 16, 0, 0x3a},
    {Fn::Ul, "3A", 16, 0, 0x3a},
    {Fn::Ul, "A\n", 16, 0, 0xa},
    {Fn::Ul, "+A", 16, 0, 0xa},
    {Fn::Ul, "0x1f", 16, 0, 0x1f},
    {Fn::Ul, "0X1F", 16, 0, 0x1f},
    {Fn::Ul, "+0x10", 16, 0, 0x10},
    {Fn::Ul, "0x", 16, -TARGET_EINVAL, 0},
    {Fn::Ul, "G0", 16, -TARGET_EINVAL, 0},
    {Fn::Ul, " A", 16, -TARGET_EINVAL, 0},
    {Fn::Ul, "ffffffff", 16, 0, 0xffffffffLL},
    {Fn::Ul, "100000000", 16, -TARGET_ERANGE, 0},
    // Base 0: "0x" and a hex digit means 16, a leading 0 means 8.
    {Fn::Ul, "0x1A", 0, 0, 26},
    {Fn::Ul, "017", 0, 0, 15},
    {Fn::Ul, "08", 0, -TARGET_EINVAL, 0},
    {Fn::Ul, "0x", 0, -TARGET_EINVAL, 0},
    {Fn::Ul, "0xg", 0, -TARGET_EINVAL, 0},
    {Fn::Ul, "0", 0, 0, 0},
    {Fn::Ul, "19", 0, 0, 19},
    // Base 8 and a digit that does not belong to it.
    {Fn::Ul, "777", 8, 0, 0777},
    {Fn::Ul, "78", 8, -TARGET_EINVAL, 0},
    // kstrtol: either sign, the target's 32-bit range.
    {Fn::L, "-5", 10, 0, -5},
    {Fn::L, "+5", 10, 0, 5},
    {Fn::L, "-0", 10, 0, 0},
    {Fn::L, "2147483647", 10, 0, 2147483647LL},
    {Fn::L, "2147483648", 10, -TARGET_ERANGE, 0},
    {Fn::L, "-2147483648", 10, 0, -2147483648LL},
    {Fn::L, "-2147483649", 10, -TARGET_ERANGE, 0},
    {Fn::L, "-9223372036854775809", 10, -TARGET_ERANGE, 0},
    {Fn::L, "-0x10", 16, 0, -16},
    {Fn::L, "-010", 0, 0, -8},
    {Fn::L, "-", 10, -TARGET_EINVAL, 0},
    {Fn::L, "--1", 10, -TARGET_EINVAL, 0},
    {Fn::L, "-+1", 10, -TARGET_EINVAL, 0},
    {Fn::L, "+-1", 10, -TARGET_EINVAL, 0},
    {Fn::L, "-7\n", 10, 0, -7},
    // kstrtou16: the version trailer's conversion.
    {Fn::U16, "00042\n", 10, 0, 42},
    {Fn::U16, "+00042", 10, 0, 42},
    {Fn::U16, "065535", 10, 0, 65535},
    {Fn::U16, "065536", 10, -TARGET_ERANGE, 0},
    {Fn::U16, "00042\r", 10, -TARGET_EINVAL, 0},
    {Fn::U16, "0042\r\n", 10, -TARGET_EINVAL, 0},
    {Fn::U16, ";00042", 10, -TARGET_EINVAL, 0},
    {Fn::U16, "-1", 10, -TARGET_EINVAL, 0},
    {Fn::U16, "0x10", 10, -TARGET_EINVAL, 0},
    {Fn::U16, "0x10", 0, 0, 16},
};

TEST(Kstrtox, KernelRulesForA32BitTarget) {
  for (const Case& c : kCases) {
    std::string shown = c.text;
    for (std::size_t p; (p = shown.find_first_of("\n\r")) != std::string::npos;)
      shown.replace(p, 1, shown[p] == '\n' ? "\\n" : "\\r");
    SCOPED_TRACE(std::string(fn_name(c.fn)) + "(\"" + shown + "\", " + std::to_string(c.base) + ")");
    int ret = 1;
    const long long value = convert(c, ret);
    EXPECT_EQ(ret, c.ret);
    // A failed conversion leaves the result alone.
    EXPECT_EQ(value, c.ret == 0 ? c.value : kUntouched);
  }
}

}  // namespace

// printk: levels, the dmesg rendering and the kernel's own formatting rules.
#include <gtest/gtest.h>

#include "kernel/host.h"
#include "kernel/printk/log.h"

extern "C" int kernel_snprintf(char* buf, std::size_t size, const char* fmt, ...);
// Has to follow the C++ headers, which would otherwise have their own snprintf renamed by the
// macro.
#define snprintf kernel_snprintf

extern "C" {
#include <linux/printk.h>
}

namespace {

using namespace std::chrono_literals;

// A message without a level, or with KERN_DEFAULT, is logged at level 4. Text without a final
// newline still shows as a record.
TEST(Printk, LevelsAndRendering) {
  kernel::Host host;
  printk(KERN_ERR "orv: error %d\n", 5);
  printk("no level\n");
  printk(KERN_DEFAULT "default level\n");
  printk(KERN_INFO "info ");
  printk(KERN_CONT "continued\n");
  host.advance(3ms);
  printk(KERN_DEBUG "later");
  auto all = host.log().all();
  // Six calls make five records, because KERN_CONT extends the "info " record instead of opening
  // one.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(host.log().lines(),
            (std::vector<std::string>{"<3>orv: error 5", "<4>no level", "<4>default level",
                                      "<6>info continued", "<7>later"}));
  // Time stands still between calls until advance() moves it, so the first record is at 0 and the
  // last at 3 ms.
  EXPECT_EQ(all[0].time, 0ms);
  EXPECT_EQ(all[4].time, 3ms);
}

// A cursor starts after the records already logged, and reading moves it on: the second read finds
// nothing.
TEST(Printk, CursorsSeeOnlyWhatIsNew) {
  kernel::Host host;
  printk("one\n");
  auto cursor = host.log().cursor();
  printk("two\n");
  printk("three\n");
  auto seen = host.log().read_new(cursor);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "two");
  EXPECT_TRUE(host.log().read_new(cursor).empty());
}

TEST(Printk, RingDropsTheOldestRecords) {
  // With room for three records, the fourth pushes out "a".
  kernel::Log log(3);
  for (const char* m : {"a", "b", "c", "d"}) log.printk(kernel::Time(0), m);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"<4>b", "<4>c", "<4>d"}));
}

// The value is a long long so that one table can hold both -2000 and 4294967295; the loop narrows
// it to the type the format expects.
struct FormatCase {
  const char* fmt;
  long long value;
  const char* expected;
};

// Where the kernel and the C library differ, the kernel is right here.
TEST(Printk, FormatsAsTheKernelDoes) {
  const FormatCase cases[] = {
      {"%#x", 0, "0x0"},          // C library: "0"
      {"%#x", 0x1421, "0x1421"},  {"%#X", 0xab, "0XAB"},     {"%x", 0xfffff830, "fffff830"},
      {"%d", -2000, "-2000"},     {"%u", 4294967295LL, "4294967295"},
      {"%5d", 42, "   42"},       {"%-5d|", 42, "42   |"},   {"%05d", -42, "-0042"},
      {"%02x", 0x7, "07"},        {"%+d", 3, "+3"},          {"%.3d", 7, "007"},
      {"%#06x", 0x1f, "0x001f"},  {"%o", 8, "10"},           {"%%%d", 1, "%1"},
  };
  for (const auto& c : cases) {
    // Just the character after the percent sign is looked at, so "%#x" and "%02x" take the int
    // branch. That does no harm while their values fit an int; 0xfffff830 needs the plain "%x".
    std::string got = c.fmt[1] == 'u' || c.fmt[1] == 'x' ? kernel::kformat(c.fmt, static_cast<unsigned>(c.value))
                                                          : kernel::kformat(c.fmt, static_cast<int>(c.value));
    EXPECT_EQ(got, c.expected) << c.fmt;
  }
  EXPECT_EQ(kernel::kformat("%s=%s", "reg", static_cast<const char*>(nullptr)), "reg=(null)");
  EXPECT_EQ(kernel::kformat("%lld %llu %ld %zu", -1LL, 18446744073709551615ULL, -5L, static_cast<size_t>(9)),
            "-1 18446744073709551615 -5 9");
  // The length modifiers cut the argument down: 257 modulo 256 is 1, and 65535 as a signed 16-bit
  // number is -1.
  EXPECT_EQ(kernel::kformat("%hhu %hd", 257, 65535), "1 -1");
  EXPECT_EQ(kernel::kformat("%c%3c", 'a', 'b'), "a  b");
  EXPECT_EQ(kernel::kformat("%.2s", "abc"), "ab");
  char small[5];
  kernel::Host host;
  // The result is the length the whole text would have had, 7 for "0x12345", although the buffer
  // holds four characters and the terminator.
  EXPECT_EQ(snprintf(small, sizeof small, "%#x", 0x12345), 7);  // the module's snprintf
  EXPECT_STREQ(small, "0x12");
}

}  // namespace

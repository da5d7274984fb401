// printk: levels, the dmesg rendering and the kernel's own formatting rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/printk/log.h"
#include "tests/fixtures/host_fixture.h"

extern "C" int kernel_snprintf(char* buf, std::size_t size, const char* fmt, ...);
#define snprintf kernel_snprintf

extern "C" {
#include <linux/printk.h>
}

namespace {

using namespace std::chrono_literals;

TEST(Printk, LevelsAndRendering) {
  host::Host host;
  printk(KERN_ERR "orv: error %d\n", 5);
  printk("no level\n");
  printk(KERN_DEFAULT "default level\n");
  printk(KERN_INFO "info ");
  printk(KERN_CONT "continued\n");
  host.advance(3ms);
  printk(KERN_DEBUG "later");
  auto all = host.log().all();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(host.log().lines(),
            (std::vector<std::string>{"<3>orv: error 5", "<4>no level", "<4>default level",
                                      "<6>info continued", "<7>later"}));
  EXPECT_EQ(all[0].time, 0ms);
  EXPECT_EQ(all[4].time, 3ms);
}

TEST(Printk, CursorsSeeOnlyWhatIsNew) {
  host::Host host;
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
  host::Log log(3);
  for (const char* m : {"a", "b", "c", "d"}) log.printk(host::Time(0), m);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"<4>b", "<4>c", "<4>d"}));
}

// KERN_CONT continues the last line only when it is the same task's and did
// not end in a newline; otherwise the text is a record of its own at the
// default level, and an empty one is dropped.
TEST(Printk, ContinuationJoinsOnlyTheSameTasksOpenLine) {
  host::Host host;
  printk(KERN_INFO "a ");
  printk(KERN_CONT "b\n");
  printk(KERN_CONT "own\n");  // the line before ended
  printk(KERN_ERR "c");
  orvtest::HelperTask other("other", [] { printk(KERN_CONT "other\n"); });
  other.join();
  printk(KERN_CONT "d\n");  // main's line was closed by the other task's
  printk(KERN_INFO "e");
  printk(KERN_INFO "f\n");  // not a continuation: closes "e"
  printk(KERN_CONT "\n");   // empty, nothing open: dropped
  printk(KERN_WARNING "g");
  printk(KERN_CONT "");
  printk(KERN_CONT "h\n");
  EXPECT_EQ(host.log().lines(), (std::vector<std::string>{"<6>a b", "<4>own", "<3>c", "<4>other", "<4>d",
                                                          "<6>e", "<6>f", "<4>gh"}));
}

// The kernel's formatting without the compiler's format check, which knows
// only the C library's conversions.
std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[128];
  host::kvsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

struct FormatCase {
  const char* what;
  std::string got;
  const char* expected;
};

// Where the kernel and the C library differ, the kernel is right here.
TEST(Printk, FormatsAsTheKernelDoes) {
  static_assert(sizeof(void*) == 8, "the %p rows assume a 64-bit host");
  const FormatCase cases[] = {
      {"%#x of 0", format("%#x", 0u), "0x0"},  // C library: "0"
      {"%#x", format("%#x", 0x1421u), "0x1421"},
      {"%#X", format("%#X", 0xabu), "0XAB"},
      {"%x", format("%x", 0xfffff830u), "fffff830"},
      {"%d", format("%d", -2000), "-2000"},
      {"%u", format("%u", 4294967295u), "4294967295"},
      {"%5d", format("%5d", 42), "   42"},
      {"%-5d", format("%-5d|", 42), "42   |"},
      {"%05d", format("%05d", -42), "-0042"},
      {"%02x", format("%02x", 0x7u), "07"},
      {"%+d", format("%+d", 3), "+3"},
      {"%.3d", format("%.3d", 7), "007"},
      {"%#06x", format("%#06x", 0x1fu), "0x001f"},
      {"%o", format("%o", 8u), "10"},
      {"%#o", format("%#o", 8u), "010"},
      {"%#o of 0", format("%#o", 0u), "0"},  // no prefix for 0
      {"%%", format("%%%d", 1), "%1"},
      {"%s of NULL", format("%s=%s", "reg", static_cast<const char*>(nullptr)), "reg=(null)"},
      {"%.2s", format("%.2s", "abc"), "ab"},
      {"%c", format("%c%3c", 'a', 'b'), "a  b"},
      {"%hhu %hd", format("%hhu %hd", 257, 65535), "1 -1"},
      {"%lld %llu %ld %zu", format("%lld %llu %ld %zu", -1LL, 18446744073709551615ULL, -5L, size_t{9}),
       "-1 18446744073709551615 -5 9"},
      {"%lld of LLONG_MIN", format("%lld", LLONG_MIN), "-9223372036854775808"},
      {"%Lx", format("%Lx", 0x123456789aULL), "123456789a"},
      {"%Ld", format("%Ld", -7LL), "-7"},
      {"%Zu", format("%Zu", size_t{7}), "7"},
      {"%p", format("%p", reinterpret_cast<void*>(0x1234)), "0000000000001234"},
      {"%p of NULL", format("%p", nullptr), "          (null)"},
      {"%20p", format("%20p", reinterpret_cast<void*>(0x1234)), "                1234"},
      {"%-8p of NULL", format("%-8p|", nullptr), "(null)  |"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  char small[5];
  host::Host host;
  EXPECT_EQ(snprintf(small, sizeof small, "%#x", 0x12345), 7);  // the module's snprintf
  EXPECT_STREQ(small, "0x12");
}

}  // namespace

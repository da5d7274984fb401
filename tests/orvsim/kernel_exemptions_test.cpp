// The kernel comparison's exemptions (kmod/rig/comparison-exemptions): what
// a transcript loses before it is compared, which failed checks are not
// counted, which scripts hold only in virtual time; the list itself parses
// and leaves out what real time decides in the scenarios.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/orvsim/kernel/exemptions.h"

namespace orvtest {
namespace {

using orvsim::kernel_guest::Exemptions;
using Lines = std::vector<std::string>;

// Each entry reads KIND|SCRIPT|REGEX|WHY, with * for every script. The reason runs to the end of
// the line and may itself hold a bar, as the "check" entry shows; a "script" entry leaves its
// expression empty. "list" is the name that errors carry.
const Exemptions kSmall = Exemptions::parse(
    "# a comment, then entries\n"
    "line|*|^<6>only-kernel|the kernel prints it\n"
    "reply|*|^spi0\\.0 tx 21 |a request frame and its reply\n"
    "field|*|\\bwrites=[0-9]+|real time\n"
    "line|one|^only in one$|named script only\n"
    "check|*|record [a-z_]+ writes=|real time | with a bar\n"
    "script|timed||holds in virtual time\n",
    "list");

TEST(KernelExemptions, TranscriptsLoseWhatIsLeftOut) {
  const Lines lines{"<6>only-kernel 1", "spi0.0 tx 21 00 00 00 00 = 0", "spi0.0 tx 21 00 01 c2 00 = 0",
                    "spi0.0 tx a0 00 00 00 01 = 0", "record move writes=3 flags=0x45", "only in one"};
  // The "line" and "reply" entries remove whole lines, here both "tx 21" frames, while the "field"
  // entry puts * in place of the matched text and keeps the rest of the line comparable. Order is
  // kept.
  EXPECT_EQ(kSmall.comparable("one", lines),
            (Lines{"spi0.0 tx a0 00 00 00 01 = 0", "record move * flags=0x45"}));
  // The same input under another script name keeps "only in one", since that entry names script
  // "one".
  EXPECT_EQ(kSmall.comparable("two", lines),
            (Lines{"spi0.0 tx a0 00 00 00 01 = 0", "record move * flags=0x45", "only in one"}));
}

TEST(KernelExemptions, ChecksAndScriptsNotCounted) {
  // The entry is matched against the check's own pattern text, not against transcript lines, and
  // may match in the middle of it. The result is the reason, or nullopt when the check counts.
  EXPECT_EQ(kSmall.check_not_counted("any", "^record move writes=2 flags=0xaa$"), "real time | with a bar");
  EXPECT_EQ(kSmall.check_not_counted("any", "^record move flags=0xaa$"), std::nullopt);
  EXPECT_EQ(kSmall.script_not_counted("timed"), "holds in virtual time");
  EXPECT_EQ(kSmall.script_not_counted("other"), std::nullopt);
}

// An entry for NAME@ARCH holds in that guest architecture's runs alone.
TEST(KernelExemptions, AnArchitecturesOwnEntriesHoldForItAlone) {
  // The architecture of the run is the third argument of parse. It applies to an entry for one
  // script and to one for * alike.
  const std::string text = "script|slow@mipsel||the slower guest\nline|*@x86_64|^only-x86$|Debian's\n";
  const Exemptions mipsel = Exemptions::parse(text, "list", "mipsel");
  const Exemptions x86 = Exemptions::parse(text, "list", "x86_64");
  EXPECT_EQ(mipsel.script_not_counted("slow"), "the slower guest");
  EXPECT_EQ(x86.script_not_counted("slow"), std::nullopt);
  EXPECT_EQ(mipsel.comparable("any", Lines{"only-x86"}), Lines{"only-x86"});
  EXPECT_EQ(x86.comparable("any", Lines{"only-x86"}), Lines{});
}

TEST(KernelExemptions, AMalformedEntryNamesItsLine) {
  struct Case {
    const char* text;
    // The expected start of the message, not all of it.
    const char* error;
  };
  // The second case puts a comment first and expects "list:2", so comment lines count towards the
  // line number.
  const Case cases[] = {
      {"line|*|x\n", "list:1: not KIND|SCRIPT|REGEX|WHY"},
      {"# c\nlines|*|x|why\n", "list:2: unknown kind \"lines\""},
      {"line|*||why\n", "list:1: a regular expression is needed"},
      {"script|s|x|why\n", "list:1: a script entry takes no regular expression"},
      {"line||x|why\n", "list:1: a script and a reason are needed"},
      {"line|*|(|why\n", "list:1: bad regular expression"},
  };
  for (const Case& c : cases) {
    try {
      Exemptions::parse(c.text, "list");
      // Reached when parse accepts the malformed text, as a throw skips to the handler.
      ADD_FAILURE() << c.text << " parsed";
    } catch (const Exemptions::Error& e) {
      // rfind from position 0 tests for a prefix and leaves open what follows, such as details
      // after "bad regular expression".
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

// The list every kernel guest reads: the record writes and the sampling
// reads of the scenarios are left to real time, tilt_link to virtual time.
TEST(KernelExemptions, TheSharedListCoversWhatRealTimeDecides) {
  // Reads the list from the source tree, so a change to its entries can fail the expectations
  // below.
  const Exemptions list = Exemptions::read(ORV_SOURCE_DIR "/kmod/rig/comparison-exemptions");
  // The sampling read disappears, while the record line stays with its write count masked, so its
  // flags are still compared.
  EXPECT_EQ(list.comparable("cached_position", {"i2c-0 0x64 w 14 21 38 r 00 00 8f c0 3b = 2",
                                                "record pt_speed writes=2 flags=0x00", "ioctl access ret=0"}),
            (Lines{"record pt_speed * flags=0x00", "ioctl access ret=0"}));
  // The position line is dropped whole for this script, whereas "cached_position" below keeps it
  // with a masked count: entries can differ by script.
  EXPECT_EQ(list.comparable("control_device", {"record position writes=1 panPos=48800 tiltPos=57574",
                                               "record move writes=2 flags=0xaa"}),
            Lines{"record move * flags=0xaa"})
      << "where the passes found the running tilt motor";
  EXPECT_EQ(list.comparable("cached_position", {"record position writes=4 panPos=400"}),
            Lines{"record position * panPos=400"});
  EXPECT_EQ(list.comparable("pan_move", {"record move writes=3 flags=0x45", "ioctl access ret=0"}),
            Lines{"ioctl access ret=0"})
      << "a pass between the speed write and the records step";
  // A check that mentions a write count is excused, but one on the ioctl's result still counts in
  // the same script.
  EXPECT_TRUE(list.check_not_counted("control_device", "^record move writes=2 flags=0xaa panSpeed=0$"));
  EXPECT_FALSE(list.check_not_counted("control_device", "^ioctl access ret=0"));
  EXPECT_TRUE(list.script_not_counted("tilt_link"));
  // Leaving out some of a script's lines doesn't exempt the script itself.
  EXPECT_FALSE(list.script_not_counted("pan_move"));
}

}  // namespace
}  // namespace orvtest

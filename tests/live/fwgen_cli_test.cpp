// fwgen BYTES VERSION [--crlf] [--address A] [-o FILE] as users run it: the
// image's text as docs/firmware.md lays it out, a file the driver's own
// record walk (orvhex) takes whole, and the command line's refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/live/served_head.h"

namespace orvtest {
namespace {

ShellResult fwgen(const std::string& args) { return shell(std::string(ORV_FWGEN_PATH) + " " + args + " 2>&1"); }
ShellResult fwgen_stdout(const std::string& args) {
  return shell(std::string(ORV_FWGEN_PATH) + " " + args + " 2>/dev/null");
}

TEST(FwgenCli, WritesTheImageOfTheDocumentedLayout) {
  const ShellResult small = fwgen_stdout("6 42");
  EXPECT_EQ(small.status, 0);
  EXPECT_EQ(small.out, ":060000002A0000009FC46D\n:00000001FF\n;00042\n");

  // Above 64 KiB an extended linear address record (upper word 0x0001) comes first.
  const ShellResult high = fwgen_stdout("--address 0x10000 6 42");
  EXPECT_EQ(high.out.substr(0, high.out.find('\n')), ":020000040001F9") << high.out;

  const ShellResult crlf = fwgen_stdout("6 42 --crlf");
  EXPECT_EQ(crlf.out, ":060000002A0000009FC46D\r\n:00000001FF\r\n;00042\r\n");
}

TEST(FwgenCli, AFileTheDriversWalkTakesWhole) {
  const ScratchDir dir("orv_fwgen");
  const std::string file = shell_quoted(dir.path() / "pan_mcu.hex");
  const ShellResult made = fwgen("4096 41 -o " + file);
  EXPECT_EQ(made.status, 0) << made.out;  // 256 records of 16 bytes and the end
  EXPECT_NE(made.out.find("version 41, 4096 bytes from 0x0, 257 record lines"), std::string::npos) << made.out;
  const ShellResult checked = shell(std::string(ORV_ORVHEX_PATH) + " " + file + " 2>&1");
  EXPECT_EQ(checked.status, 0) << checked.out;
}

TEST(FwgenCli, RefusesWhatIsNoImage) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"64 65536", "VERSION: not a version from 0 to 65535: 65536"},
      {"sixty 41", "BYTES: not a number of bytes: sixty"},
      {"64 -1", "VERSION"},
      {"16 41 --address 0xfffffff8", "does not fit the 32-bit address space"},
      {"64", "VERSION is required"},
  };
  for (const Case& c : cases) {
    const ShellResult r = fwgen(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
  }
  EXPECT_EQ(fwgen("16 41 -o /nonexistent/dir/x.hex").status, 1);
}

}  // namespace
}  // namespace orvtest

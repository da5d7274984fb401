// The tools' --help as a user reads it: the choices in plain words (`MCU
// pan|tilt`), none of CLI11's own notation (an option's type, a
// validator's description, a flag's default in braces).
#include <gtest/gtest.h>

#include <string>

#include "tests/live/served_head.h"

namespace orvtest {
namespace {

struct HelpCase {
  const char* command;
  const char* shows;  // a line of the help, as a user reads it
};

TEST(ToolHelp, ShowsPlainChoicesAndNoParserNotation) {
  const HelpCase cases[] = {
      {ORV_ORVCTL_PATH " --help", "--device PATH=/dev/pantilt"},
      {ORV_ORVCTL_PATH " read --help", "MCU pan|tilt REQUIRED"},
      {ORV_ORVCTL_PATH " write --help", "VALUE REQUIRED"},
      {ORV_ORVCTL_PATH " mode --help", "MODE target|positive|negative|N REQUIRED"},
      {ORV_ORVCTL_PATH " speedcomp --help", "FACTOR REQUIRED"},
      {ORV_ORVCTL_PATH " watch --help", "RECORD ..."},
      {ORV_ORVSIM_PATH " --help", "Usage: orvsim"},
      {ORV_ORVSIM_PATH " run --help", "SCRIPT ... REQUIRED"},
      {ORV_ORVSIM_PATH " serve --help", "--no-load "},
      {ORV_ORVSIM_PATH " demo --help", "--output-dir DIR=orvsim-demo"},
      {ORV_ORVHEX_PATH " --help", "FILE REQUIRED"},
      {ORV_FWGEN_PATH " --help", "BYTES REQUIRED"},
  };
  const char* notation[] = {"ENUM", " TEXT", " INT", " UINT", "{false}", "{true}", "->", " OR ", "(PATH", ":FILE"};
  for (const HelpCase& c : cases) {
    const ShellResult r = shell(std::string(c.command) + " 2>&1");
    EXPECT_EQ(r.status, 0) << c.command;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.command << ":\n" << r.out;
    for (const char* n : notation) EXPECT_EQ(r.out.find(n), std::string::npos) << c.command << " shows " << n << ":\n" << r.out;
  }
}

}  // namespace
}  // namespace orvtest

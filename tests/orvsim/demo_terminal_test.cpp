// The demo's output style: colour and an in-place progress bar only on an
// interactive terminal, plain lines when piped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/orvsim/demo/progress_bar.h"
#include "tools/orvsim/demo/terminal.h"

namespace {

using namespace std::chrono_literals;
using orvsim::demo::ProgressBar;
using orvsim::demo::TerminalStyle;

// One row of the style table: a made-up terminal flag and environment, and the style they must
// give. The environment is a map so that a name left out (unset) stays distinct from one set to
// the empty string, which the two NO_COLOR rows need.
struct StyleCase {
  const char* name;
  bool terminal;
  std::map<std::string, std::string> env;
  // Colour comes first, the in-place bar second: {false, true} redraws a bar without colour.
  TerminalStyle style;
};

class DemoStyle : public ::testing::TestWithParam<StyleCase> {};

TEST_P(DemoStyle, FollowsTheTerminalAndTheEnvironment) {
  const StyleCase& c = GetParam();
  // Stands in for the process environment, so the cases don't depend on the shell that runs the
  // tests. An unset name gives nullopt, an empty value gives "".
  const auto env = [&c](std::string_view name) -> std::optional<std::string> {
    auto it = c.env.find(std::string(name));
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(orvsim::demo::style_for(c.terminal, env), c.style);
}

// A TERM that is missing or "dumb" turns off both colour and the bar even on a terminal. A
// non-empty NO_COLOR takes the colour and leaves the bar; an empty one counts as unset. The name
// field becomes the test's name suffix, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoStyle,
    ::testing::Values(StyleCase{"Terminal", true, {{"TERM", "xterm-256color"}}, {true, true}},
                      StyleCase{"Piped", false, {{"TERM", "xterm-256color"}}, {false, false}},
                      StyleCase{"DumbTerminal", true, {{"TERM", "dumb"}}, {false, false}},
                      StyleCase{"NoTerm", true, {}, {false, false}},
                      StyleCase{"NoColor", true, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, {false, true}},
                      StyleCase{"EmptyNoColor", true, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, {true, true}}),
    [](const ::testing::TestParamInfo<StyleCase>& info) { return info.param.name; });

TEST(DemoStyleDetection, TellsAPseudoTerminalFromAPipe) {
  const auto env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "TERM") return "xterm";
    return std::nullopt;
  };
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal. The
  // other end can be opened once grantpt and unlockpt have succeeded on this one, hence the order.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int pts = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(pts, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Both descriptors get the same environment, so a difference in style can come from the kind of
  // descriptor alone.
  EXPECT_EQ(orvsim::demo::detect_style(pts, env), (TerminalStyle{true, true}));
  EXPECT_EQ(orvsim::demo::detect_style(pipe_fds[1], env), (TerminalStyle{false, false}));
  for (int fd : {pts, master, pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

TEST(DemoPaint, ColoursOnlyWithColour) {
  // Code 31 sets a red foreground and code 0 resets it after the text, so the colour doesn't run
  // on into what follows.
  EXPECT_EQ(orvsim::demo::paint({true, true}, orvsim::demo::Colour::Red, "x"), "\x1b[31mx\x1b[0m");
  EXPECT_EQ(orvsim::demo::paint({false, true}, orvsim::demo::Colour::Red, "x"), "x");
}

// 2049 records arriving one each 0.5 ms of virtual time from 5 s on.
std::string feed(TerminalStyle style, std::uint64_t records, std::uint64_t upto) {
  std::ostringstream out;
  ProgressBar bar(out, style, "upgrade", records);
  hw::Time t = 5s;
  // Update number `done` comes at 5 s + done * 0.5 ms, starting with 0 records, and `upto` is
  // included. The step after the last update means finish() gets a time 0.5 ms later than that
  // update.
  for (std::uint64_t done = 0; done <= upto; ++done, t += 500us) bar.update(done, t);
  bar.finish(t);
  return out.str();
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : s) {
    if (c == sep) {
      // Two separators in a row give an empty part, while text after the last separator is kept if
      // there is any.
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

TEST(DemoProgressBar, OnATerminalRedrawsOneLineOnlyWhenItChanges) {
  const std::string out = feed({false, true}, 2049, 2049);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line, ended once";
  ASSERT_EQ(out.front(), '\r');
  // Each draw starts with a carriage return. The first one is cut off here, as split() would
  // otherwise return an empty part ahead of the first draw.
  const std::vector<std::string> draws = split(out.substr(1), '\r');
  // Every percentage from 0 to 100 is drawn, the bar cells and the time in
  // tenths change in between.
  EXPECT_GE(draws.size(), 101u);
  // 101 percentages, 30 cells and the 11 tenths from 5.0 to 6.0 bound the redraws at 142, far
  // below the 2050 updates fed in.
  EXPECT_LE(draws.size(), 101u + 30u + 11u);  // + bar cells, + tenths: not one per record
  // The counts are padded to a fixed width, and the closing escape erases to the end of the line,
  // so nothing of a longer earlier draw stays visible.
  EXPECT_EQ(draws.front(), "upgrade [------------------------------]   0%      0/2049 records  t=5.0 s\x1b[K");
  EXPECT_EQ(draws.back(), "upgrade [##############################] 100%   2049/2049 records  t=6.0 s\x1b[K\n");
  // "\x1b[3" begins the foreground colour codes; the erase sequence "\x1b[K" doesn't match it.
  for (const std::string& d : draws) EXPECT_EQ(d.find("\x1b[3"), std::string::npos) << "no colour: " << d;
}

TEST(DemoProgressBar, ColoursTheBarOnlyWithColour) {
  const std::string out = feed({true, true}, 10, 10);
  // The reset stands before the closing bracket: the cells are green, the brackets are not.
  EXPECT_NE(out.find("\x1b[32m" + std::string(30, '#') + "\x1b[0m]"), std::string::npos) << out;
}

TEST(DemoProgressBar, PipedPrintsAPlainLineEachQuarter) {
  // A quarter of 2049 is 512.25, so 513 is the first count to reach 25%; likewise 1025 and 1537
  // for the next two. Record 513 comes at 5 + 513 * 0.0005 = 5.2565 s, shown as 5.256.
  EXPECT_EQ(feed({false, false}, 2049, 2049),
            "upgrade: 0/2049 records (0%) at t=5.000 s\n"
            "upgrade: 513/2049 records (25%) at t=5.256 s\n"
            "upgrade: 1025/2049 records (50%) at t=5.512 s\n"
            "upgrade: 1537/2049 records (75%) at t=5.768 s\n"
            "upgrade: 2049/2049 records (100%) at t=6.024 s\n");
}

TEST(DemoProgressBar, PipedTellsWhereAnUnfinishedTransferStopped) {
  // 700 records are past the first quarter and short of the second, so the last line comes from
  // the end of the transfer: 700/2049 is 34%, at 5.350 s.
  EXPECT_EQ(feed({false, false}, 2049, 700),
            "upgrade: 0/2049 records (0%) at t=5.000 s\n"
            "upgrade: 513/2049 records (25%) at t=5.256 s\n"
            "upgrade: 700/2049 records (34%) at t=5.350 s\n");
}

}  // namespace

// `orvsim run --kernel` on the host's side: the plan a script becomes for
// the guest runner, and the replay of what the guest told, which must judge
// checks, stop at a step that could not be carried out and fail on a kernel
// fault report exactly as the simulator does. The guest itself is tested by
// the kernel_scenarios test (kmod/rig/kernel-scenarios).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/orvsim/kernel/guest_output.h"
#include "tools/orvsim/kernel/guest_plan.h"
#include "tools/orvsim/kernel/replay.h"
#include "tools/orvsim/parser.h"

namespace orvtest {
namespace {

namespace fs = std::filesystem;
using orvsim::kernel_guest::GuestOutput;

orvsim::Script parsed(const std::string& source) {
  orvsim::ParsedScript p = orvsim::parse_script(source, "t.orv");
  EXPECT_TRUE(p.errors.empty()) << (p.errors.empty() ? "" : p.errors.front().text());
  return p.script;
}

GuestOutput guest_said(const std::string& frames) {
  std::istringstream in(frames);
  return orvsim::kernel_guest::read_guest_output(in);
}

class KernelPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvsim-kernel-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Steps become the guest runner's verbs with their arguments decoded as the
// parser decoded them; checks stay on the host.
TEST_F(KernelPlan, StepsBecomeGuestVerbsAndChecksStayBehind) {
  const auto plan = orvsim::kernel_guest::write_plan(parsed("hw pan firmware 41 nopec\n"
                                                            "hw pan reg 0x1421 -2000\n"
                                                            "hw tilt reg 0x20 1\n"
                                                            "hw pan reg 0x1001 5\n"
                                                            "fault pan record-nak 2 at 5\n"
                                                            "load\n"
                                                            "expect ^load ret=0$\n"
                                                            "ioctl access 0x00142183\n"
                                                            "sysfs write test 0x1234\\n\n"
                                                            "poll 20ms\n"
                                                            "advance 2s\n"
                                                            "expect-not spiSend\n"
                                                            "log\n"
                                                            "fault pan nak 2 after 3\n"),
                                                     0, dir_);
  EXPECT_EQ(plan.text,
            "1 responder hw pan firmware 41 nopec\n"
            "2 responder hw pan reg 5153 4294965296 position\n"
            "3 responder hw tilt reg 32 1 mode\n"
            "4 responder hw pan reg 4097 5 stored\n"
            "5 responder fault pan record-nak 2 5\n"
            "6 load\n"
            "8 ioctl-access 1319299 0 0\n"
            "9 sysfs-write test 3078313233340a\n"
            "10 poll 20000000\n"
            "11 advance 2000000000\n"
            "13 log\n"
            "14 responder fault pan nak 2 3\n");
  EXPECT_EQ(plan.waits, std::chrono::milliseconds(2020));
  EXPECT_TRUE(plan.files.empty());
}

// A generated image is made on the host and goes along to the guest path
// the plan names.
TEST_F(KernelPlan, GeneratedFirmwareGoesAlongAsAFile) {
  const auto plan = orvsim::kernel_guest::write_plan(parsed("fwfile pan_mcu.hex gen 64 41\nfwfile pan_mcu.hex none\n"), 3, dir_);
  ASSERT_EQ(plan.files.size(), 1u);
  EXPECT_EQ(plan.text, "1 fwfile pan_mcu.hex " + plan.files[0].guest_path + "\n2 fwfile-none pan_mcu.hex\n");
  EXPECT_EQ(plan.files[0].guest_path.rfind("/etc/orvsim/files/3-", 0), 0u);
  std::ifstream in(plan.files[0].source);
  std::string first, last;
  std::getline(in, first);
  for (std::string line; std::getline(in, line);) last = line;
  EXPECT_EQ(first.front(), ':');
  EXPECT_EQ(last, ";00041");
}

struct Replayed {
  orvsim::ScriptOutcome outcome;
  std::vector<std::string> lines;
  std::string err;
};

Replayed replay(const std::string& source, const std::string& frames, const std::string& failure = {},
                const orvsim::kernel_guest::Exemptions& exemptions = {}) {
  const orvsim::Script script = parsed(source);
  const GuestOutput out = guest_said(frames);
  orvsim::Transcript transcript;
  std::ostringstream err;
  Replayed r;
  r.outcome = orvsim::kernel_guest::replay(script, out.scripts.empty() ? nullptr : &out.scripts[0], failure,
                                           exemptions, transcript, err);
  r.lines = transcript.lines();
  r.err = err.str();
  return r;
}

TEST(KernelReplay, ChecksAreJudgedOnWhatTheGuestPrinted) {
  const Replayed r = replay("load\nexpect ^load ret=0$\nlog\nexpect-not ^<3>\nexpect Registered\n",
                            "@orvsim script 0\n@orvsim step 1\n@orvsim print load ret=0\n"
                            "@orvsim step 3\n@orvsim print <6>orv: start\n@orvsim print <3>orv: oops\n"
                            "@orvsim step 0\n@orvsim end 0\n");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"load ret=0", "<6>orv: start", "<3>orv: oops"}));
  EXPECT_EQ(r.outcome.checks, 3);
  EXPECT_EQ(r.outcome.failed_checks, 2);
  EXPECT_FALSE(r.outcome.stopped);
  EXPECT_NE(r.err.find("t.orv:4: expect-not failed: transcript line 3 matches /^<3>/: <3>orv: oops"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("t.orv:5: expect failed: no line matches /Registered/"), std::string::npos) << r.err;
}

// A record is shown in the simulator's form from its size, write count and
// last value; one never written shows zeros.
TEST(KernelReplay, RecordsInTheSimulatorsForm) {
  const Replayed r = replay("records\n",
                            "@orvsim script 0\n@orvsim step 1\n"
                            "@orvsim record move 1 20 1 45000000e80300000000000000000000483f0000\n"
                            "@orvsim record pt_speed 2 12 0 000000000000000000000000\n"
                            "@orvsim step 0\n@orvsim end 0\n");
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "record move writes=1 flags=0x45 panSpeed=1000 tiltSpeed=0 tiltTarget=0 panTarget=16200",
                         "record pt_speed writes=0 flags=0x00 panSpeed=0 tiltSpeed=0"}));
}

TEST(KernelReplay, AStepTheGuestCouldNotCarryOutStopsTheScript) {
  const Replayed r = replay("hw pan reg 0x1001 5\nload\nexpect ^load\n",
                            "@orvsim script 0\n@orvsim step 1\n@orvsim error the responder: no pan register 0x1001\n"
                            "@orvsim step 0\n@orvsim end 0\n");
  EXPECT_TRUE(r.outcome.stopped);
  EXPECT_EQ(r.outcome.checks, 0);
  EXPECT_NE(r.err.find("t.orv:1: hw pan reg: the responder: no pan register 0x1001"), std::string::npos) << r.err;
}

// A kernel fault report fails the script as a host report does, at its
// step or at the end (the module unloaded there).
TEST(KernelReplay, KernelFaultReportsFailTheScript) {
  const Replayed r = replay("load\n",
                            "@orvsim script 0\n@orvsim step 1\n@orvsim print load ret=0\n"
                            "@orvsim report warning WARNING: CPU: 0 PID: 70 at kernel/x.c:1\n"
                            "@orvsim step 0\n@orvsim report bug BUG: unable to handle page fault\n@orvsim end 0\n");
  EXPECT_EQ(r.outcome.host_reports, 2);
  EXPECT_FALSE(r.outcome.passed());
  EXPECT_NE(r.err.find("t.orv:1: kernel report (warning): WARNING: CPU: 0 PID: 70 at kernel/x.c:1"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("t.orv: at the end: kernel report (bug): BUG: unable to handle page fault"),
            std::string::npos) << r.err;
}

// A failed check that the exemptions leave to real time is shown and not
// counted; the others still fail the script.
TEST(KernelReplay, ChecksLeftToRealTimeAreNotCounted) {
  const auto exemptions =
      orvsim::kernel_guest::Exemptions::parse("check|t|writes=|a pass may run between steps\n", "list");
  const Replayed r = replay("records\nexpect ^record move writes=2\nexpect ^record move writes=\\d+ flags=0x01\n",
                            "@orvsim script 0\n@orvsim step 1\n"
                            "@orvsim record move 3 20 1 45000000e80300000000000000000000483f0000\n"
                            "@orvsim step 0\n@orvsim end 0\n",
                            {}, exemptions);
  EXPECT_EQ(r.outcome.checks, 2);
  EXPECT_EQ(r.outcome.uncounted_failures, 2);
  EXPECT_EQ(r.outcome.failed_checks, 0);
  EXPECT_TRUE(r.outcome.passed());
  EXPECT_NE(r.err.find("t.orv:2: expect failed, not counted (real time: a pass may run between steps): no line"),
            std::string::npos) << r.err;

  const Replayed counted = replay("records\nexpect ^record move flags\n",
                                  "@orvsim script 0\n@orvsim step 1\n@orvsim step 0\n@orvsim end 0\n", {},
                                  exemptions);
  EXPECT_EQ(counted.outcome.failed_checks, 1);
}

// A guest that ended early (or never ran) stops the script at the first
// step it did not tell of, saying why when the reason is known.
TEST(KernelReplay, StepsTheGuestNeverGotToStopTheScript) {
  const Replayed early = replay("load\nlog\n", "@orvsim script 0\n@orvsim step 1\n@orvsim print load ret=0\n");
  EXPECT_TRUE(early.outcome.stopped);
  EXPECT_EQ(early.lines, std::vector<std::string>{"load ret=0"});
  EXPECT_NE(early.err.find("t.orv:2: log: the guest did not get to this step"), std::string::npos) << early.err;

  const Replayed none = replay("load\n", "", "in the kernel guest: QEMU or the kernel packages cannot be had here");
  EXPECT_TRUE(none.outcome.stopped);
  EXPECT_NE(none.err.find("t.orv:1: load: in the kernel guest: QEMU or the kernel packages cannot be had here"),
            std::string::npos) << none.err;
}

}  // namespace
}  // namespace orvtest

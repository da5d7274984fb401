// `orvsim run --kernel` on the host's side: the plan a script becomes for
// the guest runner (the script's own steps), and the replay of what the guest told, which must judge
// checks, stop at a step that could not be carried out and fail on a kernel
// fault report exactly as the simulator does; and the verdicts told while
// the guest still runs, each as the guest ends its script. The guest itself
// is tested by the kernel_scenarios test (kmod/rig/kernel-scenarios).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/scratch_dir.h"
#include "tools/orvsim/kernel/guest_output.h"
#include "tools/orvsim/kernel/guest_plan.h"
#include "tools/orvsim/kernel/kernel_backend.h"
#include "tools/orvsim/kernel/replay.h"
#include "tools/orvsim/steps/parser.h"
#include "tools/orvsim/steps/script.h"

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

// The plan is the script's own steps at their own lines, checks left out;
// the guest parses it with the same parser into the same steps.
TEST_F(KernelPlan, ThePlanIsTheScriptsOwnStepsWithoutChecks) {
  const orvsim::Script script = parsed("hw pan firmware 41 nopec\n"
                                       "hw pan reg 0x1421 -2000   # placed\n"
                                       "hw tilt reg 0x20 1\n"
                                       "fault pan record-nak 2 at 5\n"
                                       "\n"
                                       "load\n"
                                       "expect ^load ret=0$\n"
                                       "ioctl access 0x00142183\n"
                                       "sysfs write test 0x1234\\n\n"
                                       "poll 20ms\n"
                                       "advance 2s\n"
                                       "expect-not spiSend\n"
                                       "log\n"
                                       "fault pan nak 2 after 3\n");
  const auto plan = orvsim::kernel_guest::write_plan(script, 0, dir_);
  EXPECT_EQ(plan.text,
            "hw pan firmware 41 nopec\n"
            "hw pan reg 0x1421 -2000\n"
            "hw tilt reg 0x20 1\n"
            "fault pan record-nak 2 at 5\n"
            "\n"
            "load\n"
            "\n"
            "ioctl access 0x00142183\n"
            "sysfs write test 0x1234\\n\n"
            "poll 20ms\n"
            "advance 2s\n"
            "\n"
            "log\n"
            "fault pan nak 2 after 3\n");
  EXPECT_EQ(plan.waits, std::chrono::milliseconds(2020));
  EXPECT_TRUE(plan.files.empty());

  const orvsim::Script in_guest = parsed(plan.text);
  std::vector<const orvsim::Step*> carried_out;
  for (const orvsim::Step& s : script.steps)
    if (!orvsim::is_check(s.action)) carried_out.push_back(&s);
  ASSERT_EQ(in_guest.steps.size(), carried_out.size());
  for (std::size_t i = 0; i < carried_out.size(); ++i) {
    EXPECT_EQ(in_guest.steps[i].line, carried_out[i]->line);
    EXPECT_EQ(in_guest.steps[i].action, carried_out[i]->action) << in_guest.steps[i].text;
  }
}

// A generated image is made on the host and goes along to the guest path
// the plan names; a copied file goes along as it is.
TEST_F(KernelPlan, FirmwareFilesGoAlongAsFiles) {
  const fs::path own = dir_ / "own.hex";
  std::ofstream(own) << ":00000001FF\n";
  const auto plan = orvsim::kernel_guest::write_plan(
      parsed("fwfile pan_mcu.hex gen 64 41\nfwfile pan_mcu.hex none\nfwfile x.hex " + own.string() + "\n"), 3, dir_);
  ASSERT_EQ(plan.files.size(), 2u);
  EXPECT_EQ(plan.text, "fwfile pan_mcu.hex " + plan.files[0].guest_path + "\nfwfile pan_mcu.hex none\nfwfile x.hex " +
                           plan.files[1].guest_path + "\n");
  EXPECT_EQ(plan.files[0].guest_path.rfind("/etc/orvsim/files/3-", 0), 0u);
  EXPECT_NE(plan.files[0].guest_path, plan.files[1].guest_path);
  EXPECT_EQ(plan.files[1].source, own);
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

// kmemleak names a leak only some seconds after the allocation: a leak
// frame goes to the script that allocated it, at the step running when it
// was found if that is the same script's, else at that script's end, even
// when it comes after the script's end frame or after the last script.
TEST(KernelReplay, LeaksGoToTheScriptThatAllocatedThem) {
  const GuestOutput out = guest_said(
      "@orvsim script 0\n@orvsim step 1\n@orvsim print load ret=0\n@orvsim step 2\n@orvsim print unload ret=0\n"
      "@orvsim leak 0 unreferenced object 0x1 (size 96)\n@orvsim step 0\n@orvsim end 0\n"
      "@orvsim script 1\n@orvsim step 1\n@orvsim leak 0 unreferenced object 0x2 (size 128)\n"
      "@orvsim step 0\n@orvsim end 1\n@orvsim leak 1 unreferenced object 0x3 (size 32)\n");
  ASSERT_EQ(out.scripts.size(), 2u);
  auto reports = [&](std::size_t script, std::size_t step) {
    std::vector<std::string> texts;
    for (const auto& e : out.scripts[script].steps.at(step).events)
      if (e.kind == orvsim::kernel_guest::GuestEvent::Kind::Report && e.report_kind == "leak") texts.push_back(e.text);
    return texts;
  };
  EXPECT_EQ(reports(0, 1), (std::vector<std::string>{"unreferenced object 0x1 (size 96)"}));
  EXPECT_EQ(reports(0, 2), (std::vector<std::string>{"unreferenced object 0x2 (size 128)"}));
  EXPECT_TRUE(reports(1, 0).empty());
  EXPECT_EQ(reports(1, 1), (std::vector<std::string>{"unreferenced object 0x3 (size 32)"}));

  const Replayed r = replay("load\nunload\n", "@orvsim script 0\n@orvsim step 1\n@orvsim print load ret=0\n"
                                               "@orvsim step 2\n@orvsim print unload ret=0\n@orvsim step 0\n"
                                               "@orvsim end 0\n@orvsim leak 0 unreferenced object 0x4 (size 64)\n");
  EXPECT_EQ(r.outcome.host_reports, 1);
  EXPECT_FALSE(r.outcome.passed());
  EXPECT_NE(r.err.find("t.orv: at the end: kernel report (leak): unreferenced object 0x4 (size 64)"),
            std::string::npos) << r.err;
}

// A failed check that the exemptions leave to real time is shown and not
// counted; the others still fail the script.
TEST(KernelReplay, ChecksLeftToRealTimeAreNotCounted) {
  const auto exemptions =
      orvsim::kernel_guest::Exemptions::parse("check|t|writes=|a pass may run between steps\n", "list");
  const Replayed r = replay("records\nexpect ^record move writes=2\nexpect ^record move writes=\\d+ flags=0x01\n",
                            "@orvsim script 0\n@orvsim step 1\n"
                            "@orvsim print record move writes=1 flags=0x45 panSpeed=1000 tiltSpeed=0 tiltTarget=0 panTarget=16200\n"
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

// Read line by line, the guest's output names each script as the guest
// ends it, and again when a leak of its allocations is found after its end;
// nothing else does.
TEST(GuestOutputReader, NamesAScriptAtItsEndAndAtALeakFoundLater) {
  orvsim::kernel_guest::GuestOutputReader reader;
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> lines = {
      {"@orvsim script 0", std::nullopt},
      {"@orvsim step 1", std::nullopt},
      {"@orvsim print load ret=0", std::nullopt},
      {"@orvsim leak 0 unreferenced object 0x1 (size 8)", std::nullopt},  // while it runs: its own step's
      {"@orvsim step 0", std::nullopt},
      {"@orvsim end 0", 0},
      {"stray output", std::nullopt},
      {"@orvsim script 1", std::nullopt},
      {"@orvsim step 1", std::nullopt},
      {"@orvsim leak 0 unreferenced object 0x2 (size 8)", 0},
      {"@orvsim step 0", std::nullopt},
      {"@orvsim end 1", 1},
      {"@orvsim leak 7 unreferenced object 0x3 (size 8)", std::nullopt},  // no such script
  };
  for (const auto& [line, named] : lines) EXPECT_EQ(reader.take(line), named) << line;
  const GuestOutput& out = reader.output();
  ASSERT_EQ(out.scripts.size(), 2u);
  EXPECT_TRUE(out.scripts[0].ended && out.scripts[1].ended);
  EXPECT_EQ(out.other, (std::vector<std::string>{"stray output", "leak of script 7: unreferenced object 0x3 (size 8)"}));
}

// A stream that runs `told` each time it is flushed, with all it holds.
class WatchedStream : public std::stringbuf {
 public:
  explicit WatchedStream(std::function<void(const std::string&)> told) : told_(std::move(told)) {}

 protected:
  int sync() override {
    told_(str());
    return 0;
  }

 private:
  std::function<void(const std::string&)> told_;
};

// Each script's verdict is told while the guest runs, as the guest ends the
// script: the stand-in rig tells the second script only once the first
// one's line has been told (or gives up after a minute, and the second
// script is not run), so a verdict told after the rig's end fails the test.
TEST(KernelProgress, EachScriptsVerdictIsToldAsTheGuestEndsIt) {
  const ScratchDir dir("orvsim_kernel_progress");
  ASSERT_FALSE(dir.path().empty());
  const fs::path go = dir.path() / "go";
  const fs::path rig = dir.path() / "rig";
  std::ofstream(dir.path() / "comparison-exemptions") << "";
  std::ofstream(rig) << "#!/bin/sh\n"
                        "echo 'orv-qemu: booting' >&2\n"
                        "printf '@orvsim script 0\\n@orvsim step 1\\n@orvsim print load ret=0\\n@orvsim step 0\\n"
                        "@orvsim end 0\\n'\n"
                        "for i in $(seq 600); do [ -e '" + go.string() + "' ] && break; sleep 0.1; done\n"
                        "[ -e '" + go.string() + "' ] || exit 1\n"
                        "printf '@orvsim script 1\\n@orvsim step 1\\n@orvsim print load ret=-17\\n@orvsim step 0\\n"
                        "@orvsim end 1\\n'\n";
  fs::permissions(rig, fs::perms::owner_all);
  std::vector<std::string> first_told;  // what progress held when the first verdict was told
  WatchedStream watched([&](const std::string& text) {
    if (first_told.empty() && text.find("kernel guest: t0.orv: ") != std::string::npos) {
      first_told.push_back(text);
      std::ofstream{go};
    }
  });
  std::ostream progress(&watched);

  orvsim::kernel_guest::GuestSetup setup;
  setup.rig = rig;
  setup.work_dir = dir.path() / "work";
  setup.arch = "x86_64";
  orvsim::kernel_guest::KernelBackend backend(setup, std::nullopt, &progress);
  const std::vector<orvsim::Script> scripts = {
      orvsim::parse_script("load\nexpect ^load ret=0$\n", "t0.orv").script,
      orvsim::parse_script("load\nexpect ^load ret=0$\n", "t1.orv").script};
  backend.prepare(scripts);

  ASSERT_EQ(first_told.size(), 1u) << watched.str();
  EXPECT_EQ(first_told[0].find("t1.orv"), std::string::npos) << "told before the guest got to the second script";
  const std::string told = watched.str();
  const std::size_t booting = told.find("orvsim: orv-qemu: booting\n");
  const std::size_t first = told.find("orvsim: kernel guest: t0.orv: passed (1 check)\n");
  const std::size_t second = told.find(
      "orvsim: kernel guest: t1.orv: failed (1 of 1 checks failed, 0 host reports)\n");
  EXPECT_NE(booting, std::string::npos) << told;
  EXPECT_NE(first, std::string::npos) << told;
  EXPECT_NE(second, std::string::npos) << told;
  EXPECT_LT(first, second);

  // The summary after the guest: the same verdicts.
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    orvsim::Transcript transcript;
    std::ostringstream err;
    const orvsim::ScriptOutcome outcome = backend.run(scripts[i], transcript, err);
    EXPECT_EQ(outcome.passed(), i == 0) << err.str();
    EXPECT_FALSE(outcome.stopped) << err.str();
  }
}

}  // namespace
}  // namespace orvtest

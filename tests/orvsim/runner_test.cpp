// The script runner on the simulated head: what the steps do to the models
// and the host, what a run prints and where, and its exit status. The
// scenarios in tests/scenarios show the transcripts themselves; these cases
// look at what a script cannot see.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "host/locking/report.h"
#include "tools/orvsim/steps/parser.h"
#include "tools/orvsim/runner.h"
#include "tools/orvsim/session.h"
#include "tools/orvsim/simulator_backend.h"
// Last: they bring in the kernel headers, whose macros clash with the C++ library.
#include "host/bus/i2c_core.h"
#include "tests/fixtures/scratch_dir.h"

extern "C" {
#include <linux/slab.h>
}
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/orv_internal.h"

namespace orvtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// A script parsed from text, run step by step on one session, so that a
// case can act on the head between steps.
class OrvsimSession : public ::testing::Test {
 protected:
  void start(const std::string& source) {
    auto parsed = orvsim::parse_script(source, "t.orv");
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().text();
    script_ = std::move(parsed.script);
    session_.emplace(script_, orvsim::SessionOptions{ORV_MODULE_PATH}, transcript_, err_);
    next_ = 0;
  }
  // Runs the next `n` steps.
  void steps(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) session_->run(script_.steps.at(next_++));
  }
  orvsim::Head& head() { return session_->head(); }
  host::Time now() { return head().host().now(); }
  const std::vector<std::string>& lines() const { return transcript_.lines(); }

  // A 4-byte register read of the pan MCU with the packet error code, as
  // the driver's link makes it: request, then the 5-byte reply.
  int read_pan(std::uint8_t hi, std::uint8_t lo, std::uint8_t pec) {
    std::uint8_t request[] = {hi, lo, pec};
    std::uint8_t reply[5] = {};
    i2c_msg msgs[] = {{0x64, 0, sizeof request, request}, {0x64, I2C_M_RD, sizeof reply, reply}};
    auto& i2c = head().host().service<host::I2cCore>();
    return i2c.transfer(&i2c.find(0)->adap, msgs, 2);
  }

  orvsim::Script script_;
  orvsim::Transcript transcript_;
  std::ostringstream err_;
  std::optional<orvsim::Session> session_;
  std::size_t next_ = 0;
};

TEST_F(OrvsimSession, DefaultHeadIsFirmware40WithPecOverBootloader7) {
  start("log\n");
  EXPECT_EQ(head().pan().firmware(), hw::PanFirmware::Application);
  EXPECT_EQ(head().pan().get_register("fw_version", now()), 40u);
  EXPECT_EQ(head().pan().get_register("bootloader_version", now()), 7u);
  EXPECT_EQ(head().pan().address(), 0x64);
}

// The tilt MCU sits on the SoC's SPI master that module start brings up,
// and answers there.
TEST_F(OrvsimSession, TiltMcuAnswersOnTheLinkTheModuleStarts) {
  start("hw tilt reg 0x21 115200\nload\n");
  steps(2);
  ASSERT_NE(head().module(), nullptr);
  std::uint32_t value = 0;
  std::uint8_t status = 0xff;
  EXPECT_EQ(ORV_FUNC(*head().module(), orv_send_spi)(
                1, 0x21, &value, &status),
            0);
  EXPECT_EQ(value, 115200u);
}

TEST_F(OrvsimSession, FirmwareStepsSetTheApplication) {
  start("hw pan firmware 41 nopec\nhw pan absent\nhw pan firmware 42\n");
  steps(1);
  EXPECT_EQ(head().pan().firmware(), hw::PanFirmware::ApplicationNoPec);
  EXPECT_EQ(head().pan().get_register("fw_version", now()), 41u);
  steps(1);
  EXPECT_EQ(head().pan().firmware(), hw::PanFirmware::Absent);
  steps(1);
  EXPECT_EQ(head().pan().firmware(), hw::PanFirmware::Application);
  EXPECT_EQ(head().pan().get_register("fw_version", now()), 42u);
}

// Command registers command the motor, the position register places it,
// other registers hold the value.
TEST_F(OrvsimSession, RegisterStepsReachTheMotorsAndRegisters) {
  start(
      "hw pan reg 0x1421 35200\n"
      "hw pan reg 0x1001 5\n"
      "hw tilt reg 0x20 1\n"
      "hw tilt reg 0x27 1600\n"
      "advance 1s\n");
  steps(5);
  EXPECT_EQ(head().pan().get_register(0x1421, now()), 35200u);
  EXPECT_EQ(head().pan().get_register(0x1001, now()), 5u);
  // 1600 speed units are 24000 counts a second.
  EXPECT_EQ(head().tilt().get_register(std::uint8_t{0x21}, now()), 24000u);
  EXPECT_EQ(head().tilt().get_register(std::uint8_t{0x22}, now()), 1600u);
}

// The pan faults act on the next transfers, and `bus` prints them in the
// notation of docs/orvsim.md, a message refused at its address as its letter.
TEST_F(OrvsimSession, PanFaultsShowOnTheBus) {
  start("hw pan reg 0x1421 -2000\nfault pan nak 2\nfault pan crc 1\nbus\n");
  steps(2);
  EXPECT_EQ(read_pan(0x14, 0x21, 0x38), -TARGET_ENXIO);
  EXPECT_EQ(read_pan(0x14, 0x21, 0x38), -TARGET_ENXIO);
  EXPECT_EQ(read_pan(0x14, 0x21, 0x38), 2);
  steps(1);
  EXPECT_EQ(read_pan(0x14, 0x21, 0x38), 2);
  steps(1);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "i2c-0 0x64 w = -6",
                         "i2c-0 0x64 w = -6",
                         "i2c-0 0x64 w 14 21 38 r ff ff f8 30 d6 = 2",
                         "i2c-0 0x64 w 14 21 38 r ff ff f8 30 29 = 2",  // check byte inverted
                     }));
}

// A read is a request frame and a reply frame, twice; the second frame
// fails, and `bus` shows it failed with nothing received.
TEST_F(OrvsimSession, TiltFrameFaultFailsTheNthFrame) {
  start("load\nbus\nfault tilt frame 2\nbus\n");
  steps(3);
  auto* send = ORV_FUNC(*head().module(), orv_send_spi);
  std::uint32_t value = 0;
  std::uint8_t status = 0;
  EXPECT_EQ(send(1, 0x21, &value, &status), -TARGET_EIO);
  EXPECT_EQ(head().tilt().counters().failed, 1u);
  const std::size_t before = lines().size();
  steps(1);
  EXPECT_EQ(std::vector<std::string>(lines().begin() + before, lines().end()),
            (std::vector<std::string>{"spi0.0 tx 21 00 00 00 00 = 0", "spi0.0 = -5"}));
  EXPECT_EQ(send(1, 0x21, &value, &status), 0);
}

// A poll on "pantilt" with the pan MCU bound waits out its timeout on the
// virtual clock, and a poll without one returns at once; the transcript
// shows only the mask.
TEST_F(OrvsimSession, PollWaitsItsTimeoutInVirtualTime) {
  start("load\npoll 20ms\npoll\n");
  steps(1);
  const host::Time before = now();
  steps(1);
  const host::Time waited = now() - before;
  EXPECT_GE(waited, 20ms);
  EXPECT_LT(waited, 30ms);
  steps(1);
  EXPECT_EQ(now(), before + waited);
  EXPECT_EQ(lines(), (std::vector<std::string>{"load ret=0", "poll mask=0x0", "poll mask=0x0"}));
}

TEST_F(OrvsimSession, HostReportFailsTheScriptNamingIt) {
  start("load\nlog\nadvance 1ms\n");
  steps(1);
  host::report(host::ReportKind::Usage, "planted by the test");
  steps(2);
  EXPECT_TRUE(contains(err_.str(), "t.orv:2: host report (usage): planted by the test")) << err_.str();
  const auto outcome = session_->finish();
  EXPECT_EQ(outcome.host_reports, 1);
  EXPECT_FALSE(outcome.passed());
}

// The end of a script unloads the module; what the host finds then fails
// the script as well.
TEST_F(OrvsimSession, ReportAtTheFinalUnloadFailsTheScript) {
  start("load\n");
  steps(1);
  void* leaked = kzalloc(24, GFP_KERNEL);  // as if the module had allocated it
  ASSERT_NE(leaked, nullptr);
  const auto outcome = session_->finish();
  EXPECT_EQ(outcome.host_reports, 1);
  EXPECT_TRUE(contains(err_.str(), "t.orv: at the end: host report (memory)")) << err_.str();
  host::clear_reports();
}

TEST_F(OrvsimSession, StepsAfterAFailedCheckStillRun) {
  start("load\nexpect ^nothing\nunload\nexpect ^unload ret=0$\n");
  steps(4);
  const auto outcome = session_->finish();
  EXPECT_EQ(outcome.checks, 2);
  EXPECT_EQ(outcome.failed_checks, 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{"load ret=0", "unload ret=0"}));
}

// Scripts as files, run the way `orvsim run` runs them.
class OrvsimRun : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  int run(std::vector<fs::path> scripts, std::optional<fs::path> expected = {},
          std::string module = ORV_MODULE_PATH) {
    orvsim::RunRequest r{std::move(scripts), std::move(expected)};
    orvsim::SimulatorBackend simulator(orvsim::SessionOptions{module});
    return orvsim::run_scripts(r, simulator, out_, err_);
  }

  ScratchDir scratch_{"orvsim_run"};
  fs::path dir_ = scratch_.path();
  std::ostringstream out_, err_;
};

TEST_F(OrvsimRun, ScriptErrorAnywhereRunsNothing) {
  const fs::path good = write("good.orv", "load\n");
  const fs::path bad = write("bad.orv", "load\nadvance 5\n");
  EXPECT_EQ(run({good, bad}), orvsim::kExitScriptError);
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(contains(err_.str(), bad.string() + ":2: error: DURATION: duration '5' needs a unit"))
      << err_.str();
}

// The second script's datacache has none of the records the first one's
// load created: each script has a head of its own.
TEST_F(OrvsimRun, EachScriptRunsOnAFreshHeadWithASummary) {
  const fs::path first = write("first.orv", "load\nrecords\nexpect record pt_speed\n");
  const fs::path second = write("second.orv", "records\nexpect-not record\n");
  EXPECT_EQ(run({first, second}), orvsim::kExitPassed);
  EXPECT_EQ(out_.str(),
            "load ret=0\n"
            "record position writes=0 panPos=0 tiltPos=0 panRevo=0 tiltRevo=0\n"
            "record move writes=0 flags=0x00 panSpeed=0 tiltSpeed=0 tiltTarget=0 panTarget=0\n"
            "record pt_speed writes=0 flags=0x00 panSpeed=0 tiltSpeed=0\n");
  EXPECT_TRUE(contains(err_.str(), "orvsim: " + first.string() + ": passed (1 check)")) << err_.str();
  EXPECT_TRUE(contains(err_.str(), "orvsim: 2 scripts, 2 passed, 0 failed")) << err_.str();
}

TEST_F(OrvsimRun, FailedExpectNamesTheLineAndThePattern) {
  const fs::path s = write("t.orv", "load\n\n# the module was loaded\nexpect ^unload\n");
  EXPECT_EQ(run({s}), orvsim::kExitFailed);
  EXPECT_EQ(out_.str(), "load ret=0\n");
  EXPECT_TRUE(contains(err_.str(), s.string() +
                                       ":4: expect failed: no line matches /^unload/ (searched "
                                       "transcript lines 1 to 1)"))
      << err_.str();
}

TEST_F(OrvsimRun, CheckComparesTheWholeTranscript) {
  const fs::path s = write("t.orv", "load\nunload\n");
  const fs::path same = write("same.txt", "load ret=0\nunload ret=0\n");
  EXPECT_EQ(run({s}, same), orvsim::kExitPassed);
  EXPECT_EQ(err_.str(), "orvsim: " + s.string() + ": passed (0 checks)\n") << "one script has its line too";

  const fs::path other = write("other.txt", "load ret=0\nunload ret=-2\n");
  EXPECT_EQ(run({s}, other), orvsim::kExitFailed);
  EXPECT_TRUE(contains(err_.str(), "@@ -1,2 +1,2 @@\n load ret=0\n-unload ret=-2\n+unload ret=0\n"))
      << err_.str();
}

TEST_F(OrvsimRun, MissingModuleStopsTheScriptAtLoad) {
  const fs::path s = write("t.orv", "log\nload\nlog\n");
  EXPECT_EQ(run({s}, {}, (dir_ / "no_such_module.so").string()), orvsim::kExitStepError);
  EXPECT_TRUE(contains(err_.str(), s.string() + ":2: load: no module at ")) << err_.str();
}

}  // namespace
}  // namespace orvtest

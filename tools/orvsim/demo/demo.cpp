#include "tools/orvsim/demo/demo.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "hw/pcap.h"
#include "host/datacache/datacache.h"
#include "host/locking/report.h"
#include "host/sched/service_thread.h"
#include "tools/orvsim/demo/display.h"
#include "tools/orvsim/demo/firmware_file.h"
#include "tools/orvsim/demo/motion_plot.h"
#include "tools/orvsim/demo/motion_trace.h"
#include "tools/orvsim/demo/record_counter.h"
#include "tools/orvsim/demo/text.h"
#include "tools/orvsim/firmware_folder.h"
#include "tools/orvsim/head.h"
#include "tools/orvsim/steps/transcript_lines.h"
#include "tools/orvsim/runner.h"

// Last: they bring in the kernel headers, whose macros clash with the C++ library.
#include "host/base/firmware_loader.h"
#include "tools/orvsim/user_space.h"

namespace orvsim::demo {
namespace {

using namespace std::chrono_literals;

// How often the demo looks at the head (the progress bar, the screen's
// catch-up): in virtual time a tick costs next to nothing, on the wall clock
// it is the bar's refresh.
constexpr hw::Time kTick = 50ms;

// A step that ran and did not do what the demo needs; the demo stops.
class DemoFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SIGINT or SIGTERM came (Ctrl-C): the demo ends as it would at its end.
struct Interrupted {
  int signal;
};

// The signals that end the demo early. Blocked in every thread (run_demo
// blocks them before the head's threads start), they wait as pending until
// a tick takes them.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

class Demo {
 public:
  Demo(const DemoOptions& options, const FirmwareSummary& firmware, TerminalStyle style, std::ostream& out,
       std::ostream& err)
      : options_(options),
        firmware_(firmware),
        err_(err),
        head_(options.module, host::HostOptions{options.realtime ? host::ClockMode::Real
                                                                   : host::ClockMode::Virtual}),
        observing_(head_.host().service<host::Datacache>().observe(trace_)),
        pcap_(options.output_dir / kCaptureFile),
        capturing_(head_.host().capture().attach(pcap_)),
        display_(out, style, head_.host().log(), trace_) {}

  DemoOutcome run() {
    int status = kExitPassed;
    try {
      banner();
      provide_firmware();
      load();
      move_pan_and_tilt();
      unload();
    } catch (const DemoFailure& e) {
      err_ << "orvsim demo: " << step_ << ": " << e.what() << std::endl;
      status = kExitFailed;
    } catch (const Interrupted& i) {
      display_.flush();
      display_.note(std::string("orvsim demo: interrupted (SIG") + sigabbrev_np(i.signal) + ") at " + step_ +
                    (head_.loaded() ? ": unloading, then the files" : ": the files"));
      if (head_.loaded()) display_.result(now(), "unload ret=" + std::to_string(head_.unload()));
      status = 128 + i.signal;
    }
    display_.flush();
    if (!collect_reports()) status = std::max<int>(status, kExitFailed);
    if (!write_files()) status = std::max<int>(status, kExitFailed);
    return {status, now()};
  }

 private:
  hw::Time now() { return head_.host().now(); }

  void banner() {
    step_ = "start";
    std::string version = firmware_.version ? std::to_string(*firmware_.version) : "unreadable";
    display_.note("orvsim demo: the default head (pan MCU: application firmware " +
                  std::to_string(hw::PanMcu::kDefaultFirmwareVersion) + " over bootloader " +
                  std::to_string(Head::kDefaultBootloaderVersion) + "; tilt MCU answering), " +
                  (options_.realtime ? "on the wall clock" : "in virtual time"));
    display_.note("firmware: " + options_.firmware.string() + " as pan_mcu.hex, version " + version + ", " +
                  counted(firmware_.size, "byte") + ", " + counted(firmware_.records, "record"));
  }

  // pan_mcu.hex on the firmware search path: a folder of the demo's own,
  // as a script has it, holding a copy of the file.
  void provide_firmware() {
    step_ = "firmware";
    try {
      firmware_folder_.emplace();
      firmware_folder_->copy("pan_mcu.hex", options_.firmware);
    } catch (const FirmwareFolder::Error& e) {
      throw DemoFailure(e.what());
    }
    head_.host().service<host::FirmwareLoader>().set_search_path({firmware_folder_->path().string()});
    display_.step(now(), "firmware search path: " + firmware_folder_->path().string());
  }

  // insmod, run by a task of its own while this one keeps the screen up to
  // date: module start probes the pan MCU, and the probe upgrades it.
  void load() {
    step_ = "load";
    display_.step(now(), "load");
    RecordCounter records;
    hw::PanMcu& pan = head_.pan();
    pan.observe_records(&records);
    std::atomic<bool> done{false};
    int ret = 0;
    hw::Time ended{};
    {
      host::ServiceThread insmod("insmod", [&](host::Task&) {
        ret = head_.load();
        ended = now();
        done.store(true, std::memory_order_release);
      });
      while (!done.load(std::memory_order_acquire)) {
        tick();
        show_progress(records);
      }
    }
    pan.observe_records(nullptr);
    if (records.writes() > 0) upgrade_ = TimeSpan{records.first(), records.latest()};
    show_progress(records);
    display_.finish_progress(records.latest());
    display_.flush();  // the log of the load, which ran for seconds, comes before its result
    display_.result(ended, "load ret=" + std::to_string(ret));
    stop_if_interrupted();  // insmod cannot be cut short: it has run to its end
    if (ret != 0 || !head_.loaded()) throw DemoFailure("the module did not load (" + std::to_string(ret) + ")");
    const hw::PanState state = pan.state();
    display_.result(now(), pan_state_line(state));
    if (records.taken() == 0) throw DemoFailure("no record reached the pan MCU's bootloader");
    if (state.mode != hw::PanMode::Application || !firmware_.version || state.version != *firmware_.version)
      throw DemoFailure("the pan MCU does not run the file's firmware after the upgrade");
  }

  void show_progress(const RecordCounter& records) {
    const std::uint64_t writes = records.writes();
    // A load that sends no record draws no bar. After the first write, progress_started_ prevents
    // another start, which would replace the bar.
    if (writes == 0) return;
    if (!progress_started_) {
      display_.start_progress(firmware_.records);
      progress_started_ = true;
    }
    display_.progress(records.taken(), records.latest());
  }

  // Pan and tilt through the control device, as a program commands them:
  // to a target, a sweep in continuous mode, a stop, and home again.
  void move_pan_and_tilt() {
    step_ = "move";
    // Local, so it is gone before unload() runs. The waits below add up to 86 s of the head's
    // time.
    UserSpace user;
    command(user, {"pan", ORV_DEVID_PAN, kToTarget, 1600, 150400});
    command(user, {"tilt", ORV_DEVID_TILT, kToTarget, 800, 28800});
    advance(8s);
    command(user, {"pan", ORV_DEVID_PAN, kNegative, 300, {}});
    command(user, {"tilt", ORV_DEVID_TILT, kPositive, 100, {}});
    advance(60s);
    command(user, {"pan", ORV_DEVID_PAN, kNegative, 0, {}});
    command(user, {"tilt", ORV_DEVID_TILT, kPositive, 0, {}});
    advance(3s);
    command(user, {"pan", ORV_DEVID_PAN, kToTarget, 1600, 35200});
    command(user, {"tilt", ORV_DEVID_TILT, kToTarget, 800, 0});
    advance(15s);
  }

  // One motor's command: its mode, its target speed and, in mode 0, its
  // target position, one register write each.
  struct MotorCommand {
    const char* motor;
    std::uint32_t devid;
    std::uint32_t mode;
    std::uint32_t speed;
    // Must be set for mode 0 with a nonzero speed, because command() reads it for its text. When
    // empty, the target register is not written.
    std::optional<std::int32_t> target;
  };
  static constexpr std::uint32_t kToTarget = 0, kPositive = 1, kNegative = 2;

  void command(UserSpace& user, const MotorCommand& c) {
    stop_if_interrupted();
    const std::string speed = " at speed " + std::to_string(c.speed);
    const std::string what =
        std::string(c.motor) + ": " +
        (c.speed == 0             ? "stop (target speed 0)"
         : c.mode == kToTarget    ? "mode 0, to raw position " + std::to_string(*c.target) + speed
         : c.mode == kPositive    ? "mode 1, on forwards" + speed
                                  : "mode 2, on backwards" + speed);
    display_.step(now(), what);
    write_register(user, c.devid, ORV_REG_MODE, c.mode);
    write_register(user, c.devid, ORV_REG_TARGET_SPEED, c.speed);
    if (c.target) write_register(user, c.devid, ORV_REG_TARGET_POSITION, static_cast<std::uint32_t>(*c.target));
  }

  void write_register(UserSpace& user, std::uint32_t devid, std::uint32_t reg, std::uint32_t value) {
    const std::uint32_t cmd = orv_cmd(ORV_CMD_WRITE, devid, 4, reg);
    // The longest text is 34 characters: 15 of fixed text, 8 hex digits, a space and up to 10
    // decimal digits.
    char step[64];
    std::snprintf(step, sizeof step, "ioctl access 0x%08x %u", cmd, value);
    display_.step(now(), step);
    const AccessOutcome outcome = user.access(cmd, value, 0);
    // Shown before the test, so a refused write still has its outcome on the screen.
    display_.result(now(), access_line(outcome));
    if (outcome.ret != 0) throw DemoFailure("the control device refused the write (" + std::to_string(outcome.ret) + ")");
  }

  void unload() {
    step_ = "unload";
    const int ret = head_.unload();
    display_.result(now(), "unload ret=" + std::to_string(ret));
    if (ret != 0) throw DemoFailure("the module did not unload (" + std::to_string(ret) + ")");
  }

  // Moves virtual (or wall) time on by `duration`, the screen catching up
  // at every tick.
  void advance(hw::Time duration) {
    const hw::Time end = now() + duration;
    while (now() < end) {
      tick(end);
      stop_if_interrupted();
    }
  }

  void tick(hw::Time limit = hw::Time::max()) {
    head_.host().advance_to(std::min(limit, now() + kTick));
    display_.catch_up(now());
    pcap_.flush();
    const sigset_t ending = ending_signals();
    const timespec now_only{0, 0};
    if (const int sig = sigtimedwait(&ending, nullptr, &now_only); sig > 0 && !interrupted_) interrupted_ = sig;
  }

  void stop_if_interrupted() const {
    if (interrupted_) throw Interrupted{interrupted_};
  }

  bool collect_reports() {
    const auto reports = host::reports();
    for (const host::Report& r : reports)
      err_ << "orvsim demo: host report (" << host::report_kind_name(r.kind) << "): " << r.text << '\n';
    return reports.empty();
  }

  bool write_files() {
    bool ok = true;
    const std::filesystem::path plot = options_.output_dir / kPlotFile;
    const auto positions = trace_.positions();
    const auto speeds = trace_.speeds();
    if (write_svg(plot, motion_figure(positions, speeds, now(), upgrade_))) {
      display_.note("plot: " + plot.string() + " (" + counted(positions.size(), "position record") +
                    ", " + counted(speeds.size(), "speed record") + ")");
    } else {
      err_ << "orvsim demo: cannot write " << plot.string() << '\n';
      ok = false;
    }
    const std::uint64_t packets = pcap_.packets();
    if (pcap_.close()) {
      display_.note("capture: " + pcap_.path().string() + " (" + counted(packets, "I2C packet") +
                    "; tshark -r " + pcap_.path().string() + ")");
    } else {
      err_ << "orvsim demo: cannot write " << pcap_.path().string() << '\n';
      ok = false;
    }
    return ok;
  }

  const DemoOptions& options_;
  const FirmwareSummary firmware_;
  std::ostream& err_;
  Head head_;
  MotionTrace trace_;
  host::Datacache::Observation observing_;
  hw::PcapFileSink pcap_;
  hw::Capture::SinkAttachment capturing_;
  Display display_;
  std::optional<FirmwareFolder> firmware_folder_;
  std::string step_;
  bool progress_started_ = false;
  int interrupted_ = 0;  // the signal that came, if one did
  std::optional<TimeSpan> upgrade_;  // when the records reached the bootloader
};

}  // namespace

DemoOutcome run_demo(const DemoOptions& options, TerminalStyle style, std::ostream& out, std::ostream& err) {
  const std::optional<FirmwareSummary> firmware = read_firmware_summary(options.firmware);
  if (!firmware) {
    err << "orvsim demo: cannot read the firmware file " << options.firmware.string() << '\n';
    return {kExitScriptError};
  }
  std::error_code ec;
  std::filesystem::create_directories(options.output_dir, ec);
  if (!std::filesystem::is_directory(options.output_dir)) {
    err << "orvsim demo: cannot create the output directory " << options.output_dir.string()
        << (ec ? ": " + ec.message() : "") << '\n';
    return {kExitScriptError};
  }
  // Blocked before the head's threads start, so that they inherit it; the
  // caller's mask comes back at the end.
  const sigset_t ending = ending_signals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  DemoOutcome outcome;
  {
    Demo demo(options, *firmware, style, out, err);
    outcome = demo.run();
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return outcome;
}

}  // namespace orvsim::demo

// One script run on one fresh head: each step carried out in order, its
// lines printed to the transcript, its checks judged, and every host report
// that fires turned into a failure of the script that names the report.
//
// Diagnostics go to `err`, never into the transcript:
//   PATH:LINE: expect failed: no line matches /REGEX/ (...)
//   PATH:LINE: expect-not failed: transcript line N matches /REGEX/: LINE
//   PATH:LINE: host report (KIND): TEXT
//   PATH:LINE: VERB: MESSAGE          a step that could not be carried out
// A step that cannot be carried out stops the script; failed checks and host
// reports do not.
#pragma once

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>

#include "hw/capture.h"
#include "host/printk/log.h"
#include "tools/orvsim/checks.h"
#include "tools/orvsim/firmware_folder.h"
#include "tools/orvsim/head.h"
#include "tools/orvsim/script.h"
#include "tools/orvsim/transcript.h"
#include "tools/orvsim/user_space.h"

namespace orvsim {

struct SessionOptions {
  std::filesystem::path module;  // the module object to load
};

struct ScriptOutcome {
  std::filesystem::path path;
  int checks = 0;         // expect and expect-not steps run
  int failed_checks = 0;
  int host_reports = 0;
  bool stopped = false;   // a step could not be carried out
  // In a kernel guest (tools/orvsim/kernel): checks whose failure real time
  // decides, failed and not counted; a transcript unlike the simulator's;
  // why the script is not counted at all, if it is not.
  int uncounted_failures = 0;
  bool transcript_differs = false;
  std::string not_counted;
  bool passed() const { return failed_checks == 0 && host_reports == 0 && !stopped && !transcript_differs; }
};

// A step that cannot be carried out: no module to load, a firmware file
// that cannot be put on the search path.
class StepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Session {
 public:
  Session(const Script& script, const SessionOptions& options, Transcript& transcript,
          std::ostream& err);

  // Carries out one step; false once the script has stopped.
  bool run(const Step& step);
  // Ends the script: unloads a module still loaded and collects the host
  // reports of that.
  ScriptOutcome finish();

  Head& head() { return head_; }
  // The firmware search path of this script.
  const FirmwareFolder& firmware() const { return firmware_; }

 private:
  void carry_out(const Action& action);
  void collect_reports(int line);
  void fail(int line, const std::string& message);
  void judge(const CheckResult& result, const std::string& verb);

  void on(const HwPanFirmware& s);
  void on(const HwPanBootloader& s);
  void on(const HwPanAbsent& s);
  void on(const HwPanPowerOn& s);
  void on(const HwPanShow& s);
  void on(const HwReg& s);
  void on(const FaultPanNak& s);
  void on(const FaultPanCrc& s);
  void on(const FaultTiltFrame& s);
  void on(const FaultPanRecordNak& s);
  void on(const FaultPanPowerLoss& s);
  void on(const FwFileCopy& s);
  void on(const FwFileGen& s);
  void on(const FwFileNone& s);
  void on(const Load& s);
  void on(const Unload& s);
  void on(const Advance& s);
  void on(const Log& s);
  void on(const Bus& s);
  void on(const Records& s);
  void on(const IoctlAccess& s);
  void on(const IoctlSpeedcomp& s);
  void on(const IoctlRaw& s);
  void on(const Poll& s);
  void on(const SysfsRead& s);
  void on(const SysfsWrite& s);
  void on(const Expect& s);
  void on(const ExpectNot& s);

  const Script& script_;
  Transcript& transcript_;
  std::ostream& err_;
  Head head_;
  FirmwareFolder firmware_;
  UserSpace user_;
  Checks checks_{transcript_};
  host::Log::Cursor log_cursor_;
  hw::Capture::Cursor bus_cursor_;
  const Step* current_ = nullptr;
  std::size_t reports_seen_ = 0;
  ScriptOutcome outcome_;
};

}  // namespace orvsim

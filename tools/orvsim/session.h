// One script run on one fresh simulated head: each step carried out in
// order, its lines printed to the transcript, its checks judged, and every
// host report that fires turned into a failure of the script that names the
// report (script_report.h has the diagnostics). A step that cannot be
// carried out stops the script; failed checks and host reports do not.
#pragma once

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>

#include "hw/capture.h"
#include "host/printk/log.h"
#include "tools/orvsim/firmware_folder.h"
#include "tools/orvsim/head.h"
#include "tools/orvsim/script_report.h"
#include "tools/orvsim/steps/script.h"
#include "tools/orvsim/transcript.h"
#include "tools/orvsim/user_space.h"

namespace orvsim {

struct SessionOptions {
  std::filesystem::path module;  // the module object to load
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
  void carry_out(const Step& step);
  void collect_reports(int line);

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

  Transcript& transcript_;
  Head head_;
  FirmwareFolder firmware_;
  UserSpace user_;
  ScriptReport report_;
  host::Log::Cursor log_cursor_;
  hw::Capture::Cursor bus_cursor_;
  const Step* current_ = nullptr;
  std::size_t reports_seen_ = 0;
};

}  // namespace orvsim

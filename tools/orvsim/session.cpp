/*
 * Carries out a script's steps on a simulated head. run() sends each step through carry_out(),
 * which judges a check, applies a model step or calls the on() overload for the action, and then
 * collects the host reports that the step caused. A StepError stops the script, after which run()
 * refuses further steps; finish() is still to be called, as it unloads the module and returns the
 * outcome.
 */
#include "tools/orvsim/session.h"

#include <filesystem>

#include "host/datacache/datacache.h"
#include "host/locking/report.h"
#include "tools/fwgen/fwgen.h"
#include "tools/orvsim/records.h"
#include "tools/orvsim/steps/model_steps.h"
#include "tools/orvsim/steps/transcript_lines.h"

// Last: they bring in the kernel headers, whose macros clash with the C++ library.
#include "host/base/firmware_loader.h"

namespace orvsim {

// Both cursors are read from head_, so head_ must stay declared before them: members are
// initialised in the order of their declaration.
Session::Session(const Script& script, const SessionOptions& options, Transcript& transcript,
                 std::ostream& err)
    : transcript_(transcript),
      head_(options.module),
      report_(script.path, transcript, err),
      log_cursor_(head_.host().log().start()),
      bus_cursor_(head_.host().capture().oldest()) {
  head_.host().service<host::FirmwareLoader>().set_search_path({firmware_.path().string()});
}

bool Session::run(const Step& step) {
  if (report_.stopped()) return false;
  current_ = &step;
  try {
    carry_out(step);
  } catch (const StepError& e) {
    report_.stop(step, e.what());
  }
  // Collected even when the step has just stopped the script, so that its reports carry its own
  // line number.
  collect_reports(step.line);
  return !report_.stopped();
}

ScriptOutcome Session::finish() {
  // The end of the script unloads the module as rmmod would; what the host
  // finds then (leaks, objects left registered) fails the script too.
  if (head_.loaded()) head_.unload();
  collect_reports(0);
  return report_.outcome();
}

void Session::carry_out(const Step& step) {
  if (is_check(step.action)) {
    report_.check(step);
  } else if (is_model_step(step.action)) {
    if (auto line = apply_model_step(step.action, head_.models(), head_.host().now())) transcript_.print(*line);
  } else {
    // The requires test lets the visit compile for the actions handled above, which have no on().
    // A new action needs an on() or a place among the checks or model steps, otherwise it does
    // nothing here.
    std::visit([this](const auto& a) {
      if constexpr (requires { on(a); }) on(a);
    }, step.action);
  }
}

void Session::collect_reports(int line) {
  const auto reports = host::reports();
  // reports_seen_ persists between calls, so each report counts once: with two seen and three in
  // the list, only index 2 is new.
  for (; reports_seen_ < reports.size(); ++reports_seen_) {
    const host::Report& r = reports[reports_seen_];
    report_.report(line, std::string("host report (") + host::report_kind_name(r.kind) + "): " + r.text);
  }
}

namespace {

// A firmware folder that cannot do what a step asks stops the script there.
template <class Change>
void change_folder(Change&& change) {
  // run() catches only StepError. An untranslated folder error would leave the session and reach
  // the handler in SimulatorBackend::run, losing the step's line and the checks so far.
  try {
    change();
  } catch (const FirmwareFolder::Error& e) {
    throw StepError(e.what());
  }
}

}  // namespace

void Session::on(const FwFileCopy& s) {
  change_folder([&] { firmware_.copy(s.name, s.path); });
}

void Session::on(const FwFileGen& s) {
  fwgen::ImageRequest request;
  request.data_bytes = s.bytes;
  request.version = s.version;
  request.line_end = s.crlf ? fwgen::LineEnd::CrLf : fwgen::LineEnd::Lf;
  change_folder([&] { firmware_.put(s.name, fwgen::generate(request).text); });
}

void Session::on(const FwFileNone& s) {
  change_folder([&] { firmware_.remove(s.name); });
}

void Session::on(const Load&) {
  // With an error code the test returns false instead of throwing a filesystem error, which run()
  // would not catch.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(head_.module_path(), ec))
    throw StepError("no module at " + head_.module_path().string());
  transcript_.print(load_line(head_.load()));
}

void Session::on(const Unload&) { transcript_.print(unload_line(head_.unload())); }

void Session::on(const Advance& s) { head_.host().advance(s.duration); }

void Session::on(const Log&) {
  for (const host::LogRecord& r : head_.host().log().read_new(log_cursor_))
    transcript_.print(log_line(r.level, r.text));
}

void Session::on(const Bus&) {
  const hw::CaptureBatch batch = head_.host().capture().read_new(bus_cursor_);
  // Dropped transfers are noted on the error stream without failing the script, and the transcript
  // shows just the records that remain.
  if (batch.missed > 0)
    report_.note(current_->line, "bus: " + std::to_string(batch.missed) +
                                     " transfers were dropped from the capture before this step");
  for (const hw::CaptureRecord& r : batch.records) transcript_.print(hw::to_text(r));
}

void Session::on(const Records&) {
  auto& datacache = head_.host().service<host::Datacache>();
  for (const std::string& name : datacache.names())
    if (auto record = datacache.find(name)) transcript_.print(record_line(*record));
}

// A call that fails is a result like any other: its return value is printed for a later expect to
// judge, and the script goes on.
void Session::on(const IoctlAccess& s) {
  transcript_.print(access_line(user_.access(s.cmd, s.value, s.status)));
}

void Session::on(const IoctlSpeedcomp& s) {
  transcript_.print(speedcomp_line(user_.speed_comp(s.devid, s.factor)));
}

void Session::on(const IoctlRaw& s) {
  transcript_.print(raw_ioctl_line(user_.raw_ioctl(s.number)));
}

void Session::on(const Poll& s) { transcript_.print(poll_line(user_.poll(s.timeout))); }

void Session::on(const SysfsRead& s) { transcript_.print(sysfs_read_line(s.name, user_.sysfs_read(s.name))); }

void Session::on(const SysfsWrite& s) {
  transcript_.print(sysfs_write_line(s.name, user_.sysfs_write(s.name, s.bytes)));
}

}  // namespace orvsim

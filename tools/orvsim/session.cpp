#include "tools/orvsim/session.h"

#include <filesystem>

#include "host/datacache/datacache.h"
#include "host/locking/report.h"
#include "tools/fwgen/fwgen.h"
#include "tools/orvsim/output_lines.h"
#include "tools/orvsim/records.h"

// Last: they bring in the kernel headers, whose macros clash with the C++ library.
#include "host/base/firmware_loader.h"

namespace orvsim {

Session::Session(const Script& script, const SessionOptions& options, Transcript& transcript,
                 std::ostream& err)
    : script_(script),
      transcript_(transcript),
      err_(err),
      head_(options.module),
      log_cursor_(head_.host().log().start()),
      bus_cursor_(head_.host().capture().oldest()) {
  outcome_.path = script.path;
  head_.host().service<host::FirmwareLoader>().set_search_path({firmware_.path().string()});
}

bool Session::run(const Step& step) {
  if (outcome_.stopped) return false;
  current_ = &step;
  try {
    carry_out(step.action);
  } catch (const StepError& e) {
    fail(step.line, step.verb + ": " + e.what());
    outcome_.stopped = true;
  }
  collect_reports(step.line);
  return !outcome_.stopped;
}

ScriptOutcome Session::finish() {
  // The end of the script unloads the module as rmmod would; what the host
  // finds then (leaks, objects left registered) fails the script too.
  if (head_.loaded()) head_.unload();
  collect_reports(0);
  return outcome_;
}

void Session::carry_out(const Action& action) {
  std::visit([this](const auto& a) { on(a); }, action);
}

void Session::collect_reports(int line) {
  const auto reports = host::reports();
  for (; reports_seen_ < reports.size(); ++reports_seen_) {
    const host::Report& r = reports[reports_seen_];
    fail(line, std::string("host report (") + host::report_kind_name(r.kind) + "): " + r.text);
    ++outcome_.host_reports;
  }
}

void Session::fail(int line, const std::string& message) {
  err_ << script_.path.string() << ':';
  if (line > 0) err_ << line << ':';
  else err_ << " at the end:";
  err_ << ' ' << message << std::endl;
}

void Session::on(const HwPanFirmware& s) { head_.pan().set_firmware(s.version, s.pec); }

void Session::on(const HwPanBootloader& s) { head_.pan().set_bootloader(s.version); }

void Session::on(const HwPanAbsent&) { head_.pan().set_absent(); }

void Session::on(const HwPanPowerOn&) { head_.pan().power_on(); }

void Session::on(const HwPanShow&) { transcript_.print(pan_state_line(head_.pan().state())); }

void Session::on(const HwReg& s) {
  const host::Time now = head_.host().now();
  hw::MotorAxis& axis = head_.axis(s.mcu);
  if (s.role == RegisterRole::Position) {
    axis.place(now, static_cast<std::int32_t>(s.value));
    return;
  }
  if (s.mcu == Mcu::Pan) head_.pan().set_register(s.reg, s.value);
  else head_.tilt().set_register(static_cast<std::uint8_t>(s.reg), s.value);
  switch (s.role) {
    case RegisterRole::Mode: axis.command_mode(now, s.value); break;
    case RegisterRole::TargetSpeed: axis.command_speed(now, s.value); break;
    case RegisterRole::TargetPosition: axis.command_target(now, static_cast<std::int32_t>(s.value)); break;
    case RegisterRole::Stored:
    case RegisterRole::Position: break;
  }
}

void Session::on(const FaultPanNak& s) { head_.pan().nak_next(s.transfers, s.after); }

void Session::on(const FaultPanCrc& s) { head_.pan().corrupt_next_replies(s.replies); }

void Session::on(const FaultTiltFrame& s) { head_.tilt().fail_frame(s.nth); }

void Session::on(const FaultPanRecordNak& s) { head_.pan().record_nak(s.count, s.at); }

void Session::on(const FaultPanPowerLoss& s) { head_.pan().power_loss_after(s.after_records); }

namespace {

// A firmware folder that cannot do what a step asks stops the script there.
template <class Change>
void change_folder(Change&& change) {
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
  std::error_code ec;
  if (!std::filesystem::is_regular_file(head_.module_path(), ec))
    throw StepError("no module at " + head_.module_path().string());
  transcript_.print("load ret=" + std::to_string(head_.load()));
}

void Session::on(const Unload&) { transcript_.print("unload ret=" + std::to_string(head_.unload())); }

void Session::on(const Advance& s) { head_.host().advance(s.duration); }

void Session::on(const Log&) {
  for (const host::LogRecord& r : head_.host().log().read_new(log_cursor_))
    transcript_.print(r.render());
}

void Session::on(const Bus&) {
  const hw::CaptureBatch batch = head_.host().capture().read_new(bus_cursor_);
  if (batch.missed > 0)
    err_ << script_.path.string() << ':' << current_->line << ": bus: " << batch.missed
         << " transfers were dropped from the capture before this step" << std::endl;
  for (const hw::CaptureRecord& r : batch.records) transcript_.print(hw::to_text(r));
}

void Session::on(const Records&) {
  auto& datacache = head_.host().service<host::Datacache>();
  for (const std::string& name : datacache.names())
    if (auto record = datacache.find(name)) transcript_.print(record_line(*record));
}

void Session::on(const IoctlAccess& s) {
  transcript_.print(access_line(user_.access(s.cmd, s.value, s.status)));
}

void Session::on(const IoctlSpeedcomp& s) {
  transcript_.print("ioctl speedcomp ret=" + std::to_string(user_.speed_comp(s.devid, s.factor)));
}

void Session::on(const IoctlRaw& s) {
  transcript_.print("ioctl raw ret=" + std::to_string(user_.raw_ioctl(s.number)));
}

void Session::on(const Poll& s) { transcript_.print(poll_line(user_.poll(s.timeout))); }

void Session::on(const SysfsRead& s) { transcript_.print(sysfs_read_line(s.name, user_.sysfs_read(s.name))); }

void Session::on(const SysfsWrite& s) {
  transcript_.print("sysfs write " + s.name + " ret=" + std::to_string(user_.sysfs_write(s.name, s.bytes)));
}

void Session::on(const Expect& s) { judge(checks_.expect(s.regex, s.pattern), "expect"); }

void Session::on(const ExpectNot& s) { judge(checks_.expect_not(s.regex, s.pattern), "expect-not"); }

void Session::judge(const CheckResult& result, const std::string& verb) {
  ++outcome_.checks;
  if (result.held) return;
  ++outcome_.failed_checks;
  fail(current_->line, verb + " failed: " + result.explanation);
}

}  // namespace orvsim

/*
 * Turns each step of a plan into calls on the guest and prints the outcome through the frames.
 * Checks are skipped, model steps go to the responder as text, and the rest reach an overload
 * chosen by the step's type. An error from the module or device is a result and is printed;
 * StepFailure means the step itself could not be carried out. collect_reports belongs after each
 * step and after finish, whose unload can log faults too.
 */
#include "step_runner.h"

#include <time.h>

#include <chrono>
#include <filesystem>

#include "datacache_records.h"
#include "modules.h"
#include "tools/orvsim/steps/model_steps.h"
#include "tools/orvsim/steps/transcript_lines.h"
#include "user_calls.h"

namespace guest {

using namespace orvsim;

void StepRunner::run(const Step& step) {
  if (is_check(step.action)) return;  // judged on the host
  if (is_model_step(step.action)) {
    // The responder parses the step's own text with the same parser.
    for (const std::string& line : head_.responder(step.text)) frames_.print(line);
    return;
  }
  // A step type without an overload compiles to nothing here and passes silently, so a new kind of
  // step needs its own.
  std::visit([this](const auto& a) {
    if constexpr (requires { on(a); }) on(a);
  }, step.action);
}

void StepRunner::on(const Load&) { frames_.print(load_line(insmod(module_))); }

void StepRunner::on(const Unload&) {
  frames_.print(unload_line(rmmod(module_)));
  // Scanned once the module's data is gone: pointers held there no longer count as references to
  // what it left allocated.
  leaks_.check();
}

// The guest's own clock: the wait lasts as long as it says (to a deadline,
// so that a signal cannot make it longer).
void StepRunner::on(const Advance& s) {
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Whole seconds are carried over, as clock_nanosleep refuses tv_nsec of 1000000000 or more and
  // the loop would never end. 900000000 plus a wait of 2300000000 gives 3 s and 200000000 ns.
  const long long ns = deadline.tv_nsec + s.duration.count();
  deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}

void StepRunner::on(const Log&) {
  for (const KernelMessage& m : log_.read_new()) frames_.print(log_line(m.level, m.text));
}

void StepRunner::on(const Bus&) {
  for (const std::string& line : head_.responder("bus")) {
    if (line.starts_with("missed "))
      frames_.note("bus: " + line.substr(7) + " transfers were dropped from the capture before this step");
    else
      frames_.print(line);
  }
}

void StepRunner::on(const Records&) {
  for (const DatacacheRecord& r : read_datacache_records())
    frames_.print(record_line(r.name, r.writes,
                              {reinterpret_cast<const std::uint8_t*>(r.value.data()), r.value.size()}));
}

void StepRunner::on(const FwFileCopy& s) {
  const std::filesystem::path target = std::filesystem::path(kFirmwareDir) / s.name;
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  // Replaces the error of create_directories; without the directory the copy fails as well.
  std::filesystem::copy_file(s.path, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw StepFailure("cannot put " + target.string() + ": " + ec.message());
}

// The plan names every firmware file by its path in the guest
// (tools/orvsim/kernel/guest_plan.h): the host generates the images.
void StepRunner::on(const FwFileGen&) { throw StepFailure("the plan holds a firmware image to generate"); }

void StepRunner::on(const FwFileNone& s) {
  std::error_code ec;
  // A file that is already absent is no error.
  std::filesystem::remove(std::filesystem::path(kFirmwareDir) / s.name, ec);
  if (ec) throw StepFailure("cannot remove " + s.name + ": " + ec.message());
}

void StepRunner::on(const IoctlAccess& s) { frames_.print(access_line(ioctl_access(s.cmd, s.value, s.status))); }

void StepRunner::on(const IoctlSpeedcomp& s) { frames_.print(speedcomp_line(ioctl_speed_comp(s.devid, s.factor))); }

void StepRunner::on(const IoctlRaw& s) { frames_.print(raw_ioctl_line(ioctl_raw(s.number))); }

void StepRunner::on(const Poll& s) { frames_.print(poll_line(poll_device(s.timeout))); }

void StepRunner::on(const SysfsRead& s) { frames_.print(sysfs_read_line(s.name, sysfs_read(s.name))); }

void StepRunner::on(const SysfsWrite& s) { frames_.print(sysfs_write_line(s.name, sysfs_write(s.name, s.bytes))); }

void StepRunner::finish() {
  // Prints no unload line, unlike the unload step; the scan runs even if the module was already
  // gone.
  if (loaded(module_)) rmmod(module_);
  leaks_.check();
}

void StepRunner::collect_reports() {
  // reports_ keeps its own place in the kernel log, so reading here takes no messages from the log
  // step.
  for (const KernelMessage& m : reports_.read_new())
    if (auto kind = m.report_kind()) frames_.report(*kind, m.text);
  for (const std::string& line : head_.responder_messages()) frames_.note("responder: " + line);
}

}  // namespace guest

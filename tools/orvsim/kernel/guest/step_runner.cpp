/*
 * Maps each step's verb to one handler, which works on the guest's module, device or files and
 * sends what came of it back as frames. What a driver call returns is printed as data, so a
 * failing call is still a result; StepFailure is for a step that cannot be carried out at all. The
 * log step and the fault reports each read through a KernelLog of their own, so neither takes
 * messages from the other.
 */
#include "step_runner.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "datacache_records.h"
#include "modules.h"
#include "tools/orvsim/kernel/hex_bytes.h"
#include "user_calls.h"

namespace orvsim_guest {
namespace {

using orvsim::kernel_guest::hex_bytes;

// `digits` is the least width, not the greatest: 0x1a with 8 digits gives 0x0000001a, and with 1
// digit it still gives 0x1a.
std::string hex(std::uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, value);
  return buf;
}

std::chrono::nanoseconds nanoseconds(const PlanStep& step) {
  return std::chrono::nanoseconds(static_cast<long long>(step.number(0)));
}

}  // namespace

void StepRunner::run(const PlanStep& step) {
  const std::string& v = step.verb;
  if (v == "responder") {
    // The reply comes back as whole lines, and each gets its own print frame, in the order the
    // responder gave them.
    for (const std::string& line : head_.responder(step.rest(0))) frames_.print(line);
  } else if (v == "load") {
    load();
  } else if (v == "unload") {
    unload();
  } else if (v == "advance") {
    advance(step);
  } else if (v == "log") {
    log();
  } else if (v == "bus") {
    bus();
  } else if (v == "records") {
    records();
  } else if (v == "fwfile") {
    fwfile(step);
  } else if (v == "fwfile-none") {
    fwfile_none(step);
  } else if (v == "ioctl-access") {
    ioctl_access(step);
  } else if (v == "ioctl-speedcomp") {
    frames_.print("ioctl speedcomp ret=" +
                  std::to_string(ioctl_speed_comp(static_cast<std::uint32_t>(step.number(0)),
                                                  static_cast<std::uint32_t>(step.number(1)))));
  } else if (v == "ioctl-raw") {
    frames_.print("ioctl raw ret=" + std::to_string(ioctl_raw(static_cast<std::uint32_t>(step.number(0)))));
  } else if (v == "poll") {
    poll(step);
  } else if (v == "sysfs-read") {
    sysfs_read(step);
  } else if (v == "sysfs-write") {
    sysfs_write(step);
  } else {
    // Checks have no branch above because write_plan leaves them out of the plan.
    throw StepFailure("the guest does not know the step " + v);
  }
}

void StepRunner::load() { frames_.print("load ret=" + std::to_string(insmod(module_))); }

// The leak check comes after rmmod, since memory that a loaded module still holds is not yet a
// leak. It runs whatever rmmod returned.
void StepRunner::unload() {
  frames_.print("unload ret=" + std::to_string(rmmod(module_)));
  leaks_.check();
}

// The guest's own clock: the wait lasts as long as it says (to a deadline,
// so that a signal cannot make it longer).
void StepRunner::advance(const PlanStep& step) {
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  // The sum is carried into seconds because tv_nsec has to stay below 1000000000: 900000000 plus a
  // wait of 1250000000 is 2150000000, which adds 2 s and leaves 150000000. It is a long long
  // because a 32-bit long would overflow here.
  const long long ns = deadline.tv_nsec + nanoseconds(step).count();
  deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}

void StepRunner::log() {
  for (const KernelMessage& m : log_.read_new()) frames_.print(m.rendered());
}

void StepRunner::bus() {
  // A line such as "missed 12" is cut after its first 7 characters, leaving the count. It goes out
  // as a note, which keeps it apart from the printed transfers.
  for (const std::string& line : head_.responder("bus")) {
    if (line.starts_with("missed "))
      frames_.note("bus: " + line.substr(7) + " transfers were dropped from the capture before this step");
    else
      frames_.print(line);
  }
}

// An empty value is written as "-" by hex_bytes, so the last field is there even when a record
// holds no bytes.
void StepRunner::records() {
  for (const DatacacheRecord& r : read_datacache_records())
    frames_.record(r.name + " " + std::to_string(r.handle) + " " + std::to_string(r.size) + " " +
                   std::to_string(r.writes) + " " + hex_bytes(r.value));
}

void StepRunner::fwfile(const PlanStep& step) {
  const std::filesystem::path target = std::filesystem::path(kFirmwareDir) / step.args.at(0);
  // Just the copy's error is looked at: copy_file sets `ec` anew, and a directory that could not
  // be made shows up as a failed copy.
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  std::filesystem::copy_file(step.args.at(1), target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw StepFailure("cannot put " + target.string() + ": " + ec.message());
}

void StepRunner::fwfile_none(const PlanStep& step) {
  std::error_code ec;
  // Removing a file that is not there sets no error, so the step also succeeds when the name was
  // already free.
  std::filesystem::remove(std::filesystem::path(kFirmwareDir) / step.args.at(0), ec);
  if (ec) throw StepFailure("cannot remove " + step.args.at(0) + ": " + ec.message());
}

void StepRunner::ioctl_access(const PlanStep& step) {
  // The namespace is spelled out because the plain name in here means the member function, which
  // hides the free one.
  const AccessResult r = orvsim_guest::ioctl_access(static_cast<std::uint32_t>(step.number(0)),
                                                     static_cast<std::uint32_t>(step.number(1)),
                                                     static_cast<std::uint8_t>(step.number(2)));
  frames_.print("ioctl access ret=" + std::to_string(r.ret) + " value=" + hex(r.record.value, 8) +
                " status=" + hex(r.record.status, 2));
}

void StepRunner::poll(const PlanStep& step) {
  // A negative ret is printed alone; otherwise just the mask is shown, without padding, so an
  // empty mask reads 0x0.
  const PollResult r = poll_device(nanoseconds(step));
  if (r.ret < 0) frames_.print("poll ret=" + std::to_string(r.ret));
  else frames_.print("poll mask=" + hex(static_cast<std::uint32_t>(r.mask), 1));
}

void StepRunner::sysfs_read(const PlanStep& step) {
  const std::string& name = step.args.at(0);
  SysfsReadResult r = orvsim_guest::sysfs_read(name);
  std::string line = "sysfs read " + name + " ret=" + std::to_string(r.ret);
  if (r.ret >= 0) {
    // One line end is dropped, so "1\n" prints as text=1; further ones stay in the text. A failed
    // read gets no text field at all.
    if (r.text.ends_with('\n')) r.text.pop_back();
    line += " text=" + r.text;
  }
  frames_.print(line);
}

void StepRunner::sysfs_write(const PlanStep& step) {
  const std::string& name = step.args.at(0);
  // The value travels as hex so that it can hold blanks and line ends: 310a writes "1" and a
  // newline, and "-" writes nothing.
  frames_.print("sysfs write " + name + " ret=" + std::to_string(orvsim_guest::sysfs_write(name, orvsim::kernel_guest::bytes_of_hex(step.args.at(1)))));
}

// This unload prints no frame, unlike the unload step, so a script that leaves the module loaded
// gets no extra line for it.
void StepRunner::finish() {
  if (loaded(module_)) rmmod(module_);
  leaks_.check();
}

void StepRunner::collect_reports() {
  // Messages that are no fault report are read and dropped here; the log step still sees them
  // through its own reader.
  for (const KernelMessage& m : reports_.read_new())
    if (auto kind = m.report_kind()) frames_.report(*kind, m.text);
  for (const std::string& line : head_.responder_messages()) frames_.note("responder: " + line);
}

}  // namespace orvsim_guest

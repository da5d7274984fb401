// One boot of the kernel guest through kmod/rig/orv-qemu, which installs
// what is missing (the kernel packages and QEMU, as root), builds what is
// out of date (the mipsel kernel, the modules with orv.ko, the guest's
// programs for the architecture) and the initramfs, boots Linux 6.1 under
// QEMU and runs a command there: here the guest runner on the plans of
// every script.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/orvsim/kernel/guest_plan.h"

namespace orvsim::kernel_guest {

// The guest's architectures: the camera's own (the default), and Debian's
// x86_64 kernel.
inline constexpr const char* kGuestArchitectures[] = {"mipsel", "x86_64"};

struct GuestSetup {
  std::filesystem::path rig;        // kmod/rig/orv-qemu
  std::filesystem::path work_dir;   // the rig's work directory (ORV_KMOD_WORK)
  std::vector<std::filesystem::path> programs;  // static programs for the guest's /bin
  std::string arch = kGuestArchitectures[0];
  // What the load and unload steps load (a .ko of the rig's), per script in
  // order; the last one also for the scripts after it; orv if empty.
  std::vector<std::string> modules;

  std::string module_of(std::size_t script) const {
    return modules.empty() ? "orv" : modules[std::min(script, modules.size() - 1)];
  }
  bool icount = false;              // guest time from QEMU's instruction counter

  // Where the plans and the guest's raw output go: beside the rig's own
  // folder for the architecture.
  std::filesystem::path plan_dir() const { return work_dir / arch / "orvsim"; }
};

// The set-up built into orvsim: the rig, its default work directory
// (ORV_KMOD_WORK overrides it), the guest's programs separated by ':' (the
// host build's; the rig takes the same programs cross-built for mipsel).
GuestSetup guest_setup(const char* rig, const char* work_dir, const char* programs, std::string arch,
                       bool icount);

struct GuestRun {
  int status = 0;      // the rig's: the runner's status, 77, 124 or 125
  std::string rig_messages;  // the rig's own (standard error)

  // Why the guest could not run the plans, or empty.
  std::string failure() const;
};

class QemuGuest {
 public:
  explicit QemuGuest(GuestSetup setup) : setup_(std::move(setup)) {}

  // A line of the guest runner's output; true when it told `progress`
  // something of it.
  using OutputLine = std::function<bool(const std::string& line)>;

  // Boots the guest once and runs every plan in order; `waits` is what the
  // scripts wait in all, which the guest's time limit allows for. The guest
  // runner's output goes to `on_line` as the guest prints it (the rig
  // streams it while QEMU runs). What the rig does meanwhile goes to
  // `progress` as it happens (its own lines, and a line now and then while
  // nothing is said).
  GuestRun run(const std::vector<GuestPlan>& plans, std::chrono::nanoseconds waits, const OutputLine& on_line,
               std::ostream* progress = nullptr) const;

 private:
  GuestSetup setup_;
};

}  // namespace orvsim::kernel_guest

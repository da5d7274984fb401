// `orvsim run --kernel`: the scripts run against the driver built as a real
// module (kmod/orv) in Linux 6.1 under QEMU (the camera's 32-bit MIPS with
// the kernel's checkers, or Debian's x86_64 kernel), the MCU models behind the
// bridge modules. One boot carries out every script's steps (the guest
// runner, kmod/guest/orvsim_guest.cpp), each script on a fresh head; the
// host then replays each script from what the guest told: the lines into the transcript, the
// checks judged on it as the simulator judges them, a step that could not
// be carried out stopping the script, and every fault report of the kernel
// (a WARN, a BUG, an oops, a corruption check, a lockdep or debug-objects
// report, a leak kmemleak suspects) failing the script as a host
// report does. The guest's time is real time unless `icount`.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "tools/orvsim/backend.h"
#include "tools/orvsim/kernel/exemptions.h"
#include "tools/orvsim/kernel/guest_output.h"
#include "tools/orvsim/kernel/qemu_guest.h"
#include "tools/orvsim/session.h"

namespace orvsim::kernel_guest {

// With `compare_with`, each script runs on the simulated head too (these
// options), and a transcript of the kernel's unlike the simulator's fails
// the script, its diff shown:
//   orvsim: PATH: the kernel's transcript differs from the simulator's: DIFF
// Both transcripts as kmod/rig/comparison-exemptions lets them be compared;
// its checks on what real time decides are not counted, nor its scripts
// that hold only in virtual time.
//
// While the guest runs, `progress` is told what the boot is doing and, as
// the guest ends each script, that script's verdict as the summary shows it
// (script_report.h), judged on what the guest has told so far:
//   orvsim: kernel guest: PATH: passed (N checks)
// A leak that kmemleak finds in a script's allocations after its end fails
// the script; its line is told again then. The runner's summary after the
// guest is the verdict.
class KernelBackend : public Backend {
 public:
  // `progress`: where the boot tells what it is doing meanwhile.
  explicit KernelBackend(GuestSetup setup, std::optional<SessionOptions> compare_with = std::nullopt,
                         std::ostream* progress = nullptr)
      : guest_(setup),
        work_dir_(setup.plan_dir()),
        exemptions_path_(setup.rig.parent_path() / "comparison-exemptions"),
        arch_(setup.arch),
        compare_with_(std::move(compare_with)),
        progress_(progress) {}

  void prepare(const std::vector<Script>& scripts) override;
  ScriptOutcome run(const Script& script, Transcript& transcript, std::ostream& err) override;

 private:
  // Script `index` judged on what the guest told of it.
  ScriptOutcome judge(const Script& script, std::size_t index, Transcript& transcript, std::ostream& err) const;
  void compare(const Script& script, const Transcript& kernel, ScriptOutcome& outcome, std::ostream& err) const;
  // Tells `progress` the verdict of script `index` so far.
  bool announce(const Script& script, std::size_t index) const;

  GuestOutputReader reader_;
  std::string failure_;   // why the guest could not run, if it could not
  std::string messages_;  // the rig's, shown with a failure
  std::size_t next_ = 0;  // the next script's index
  QemuGuest guest_;
  std::filesystem::path work_dir_;
  std::filesystem::path exemptions_path_;
  std::string arch_;
  Exemptions exemptions_;
  std::optional<SessionOptions> compare_with_;
  std::ostream* progress_;
};

}  // namespace orvsim::kernel_guest

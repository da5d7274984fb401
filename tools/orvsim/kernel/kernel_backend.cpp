/*
 * Runs a whole batch of scripts in one guest boot during prepare(), then gives out one verdict per
 * run() call. The guest's lines collect in reader_, and judge() works from them without changing
 * the backend, so a script can be judged early for progress and again for the final result. run()
 * counts its calls to find the script's index, so scripts must come in the order prepare() got
 * them.
 */
#include "tools/orvsim/kernel/kernel_backend.h"

#include <sstream>
#include <stdexcept>

#include "tools/orvsim/diff.h"
#include "tools/orvsim/kernel/replay.h"
#include "tools/orvsim/simulator_backend.h"

namespace orvsim::kernel_guest {

void KernelBackend::prepare(const std::vector<Script>& scripts) {
  std::vector<GuestPlan> plans;
  std::chrono::nanoseconds waits{0};
  try {
    exemptions_ = Exemptions::read(exemptions_path_, arch_);
    std::filesystem::create_directories(work_dir_);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      plans.push_back(write_plan(scripts[i], static_cast<int>(i), work_dir_));
      waits += plans.back().waits;
    }
    const auto on_line = [&](const std::string& line) {
      const std::optional<std::size_t> told = reader_.take(line);
      // True tells the relay that something was said, which restarts its wait for the "still at
      // work" line. The bound guards against the guest telling of more scripts than were planned.
      return told && *told < scripts.size() && announce(scripts[*told], *told);
    };
    const GuestRun run = guest_.run(plans, waits, on_line, progress_);
    failure_ = run.failure();
    messages_ = run.rig_messages;
  } catch (const std::exception& e) {
    // A failure to prepare is kept, not thrown, so it reaches the caller through each script's
    // replay.
    failure_ = e.what();
  }
  if (!failure_.empty() && reader_.output().scripts.empty()) failure_ = "in the kernel guest: " + failure_;
}

ScriptOutcome KernelBackend::run(const Script& script, Transcript& transcript, std::ostream& err) {
  const std::size_t index = next_++;
  // What belongs to no script is shown once, ahead of the first verdict.
  if (index == 0) {
    for (const std::string& line : reader_.output().other) err << "orvsim: guest: " << line << '\n';
    if (!failure_.empty() && !messages_.empty()) err << messages_;
  }
  return judge(script, index, transcript, err);
}

ScriptOutcome KernelBackend::judge(const Script& script, std::size_t index, Transcript& transcript,
                                   std::ostream& err) const {
  const GuestOutput& told = reader_.output();
  // Null when the guest never got as far as this script; replay() then has failure_ to go by, and
  // the comparison is skipped.
  const GuestScript* guest = index < told.scripts.size() ? &told.scripts[index] : nullptr;
  ScriptOutcome outcome = replay(script, guest, failure_, exemptions_, transcript, err);
  if (compare_with_ && guest) compare(script, transcript, outcome, err);
  if (const auto why = exemptions_.script_not_counted(script.path.stem().string()))
    outcome.not_counted = "holds only in virtual time (" + *why + ")";
  return outcome;
}

bool KernelBackend::announce(const Script& script, std::size_t index) const {
  // Judging happens inside the callback that takes the guest's output, so with a comparison the
  // simulator runs here too and further output waits until it is done. run() judges the script
  // afresh, as a leak told later may change the verdict.
  if (!progress_) return false;
  Transcript transcript;
  std::ostringstream diagnostics;  // shown with the summary after the guest
  *progress_ << "orvsim: kernel guest: " << summary(judge(script, index, transcript, diagnostics)) << std::endl;
  return true;
}

void KernelBackend::compare(const Script& script, const Transcript& kernel, ScriptOutcome& outcome,
                            std::ostream& err) const {
  const std::string name = script.path.stem().string();
  Transcript simulator;
  std::ostringstream sim_err;
  const ScriptOutcome sim = SimulatorBackend(*compare_with_).run(script, simulator, sim_err);
  if (!sim.passed()) {
    err << "orvsim: " << script.path.string() << ": fails in the simulator too, so it is not compared:\n"
        << sim_err.str();
    // Nothing was compared, but the flag is still set, so the script is not taken for one whose
    // transcripts matched.
    outcome.transcript_differs = true;
    return;
  }
  // Both sides pass through the same exemptions under the script's file stem, so an exempted
  // difference does not reach the diff.
  const std::string diff = unified_diff(exemptions_.comparable(name, simulator.lines()),
                                        exemptions_.comparable(name, kernel.lines()), "simulator", "kernel");
  if (diff.empty()) return;
  err << "orvsim: " << script.path.string() << ": the kernel's transcript differs from the simulator's:\n"
      << diff;
  outcome.transcript_differs = true;
}

}  // namespace orvsim::kernel_guest

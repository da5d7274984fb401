/*
 * Runs the whole batch in one guest, then hands out the outcomes script by script. prepare fills
 * the output, the failure and the rig's messages; run only reads them and counts its calls, so it
 * must be called once per script, in the order prepare got them.
 */
#include "tools/orvsim/kernel/kernel_backend.h"

#include <sstream>
#include <stdexcept>

#include "tools/orvsim/kernel/replay.h"

namespace orvsim::kernel_guest {

void KernelBackend::prepare(const std::vector<Script>& scripts) {
  std::vector<GuestPlan> plans;
  std::chrono::nanoseconds waits{0};
  try {
    std::filesystem::create_directories(work_dir_);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      plans.push_back(write_plan(scripts[i], static_cast<int>(i), work_dir_));
      waits += plans.back().waits;
    }
    const GuestRun run = guest_.run(plans, waits);
    std::istringstream out(run.output);
    output_ = read_guest_output(out);
    failure_ = run.failure();
    messages_ = run.rig_messages;
  } catch (const std::exception& e) {
    // Kept rather than thrown, so that run can give it as the reason at a step the guest did not
    // reach.
    failure_ = e.what();
  }
  if (!failure_.empty() && output_.scripts.empty()) failure_ = "in the kernel guest: " + failure_;
}

ScriptOutcome KernelBackend::run(const Script& script, Transcript& transcript, std::ostream& err) {
  const std::size_t index = next_++;
  // Null when the guest never opened this script.
  const GuestScript* guest = index < output_.scripts.size() ? &output_.scripts[index] : nullptr;
  if (index == 0) {
    for (const std::string& line : output_.other) err << "orvsim: guest: " << line << '\n';
    if (!failure_.empty() && !messages_.empty()) err << messages_;
  }
  return replay(script, guest, failure_, transcript, err);
}

}  // namespace orvsim::kernel_guest

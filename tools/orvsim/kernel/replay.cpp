/*
 * Steps through the script and the guest's recorded steps side by side, with one cursor that only
 * moves forward. Checks are judged here and use up no guest step; any other step needs the next
 * recorded one to carry its line number. Prints enter the transcript in script order, so a check
 * sees what came before it.
 */
#include "tools/orvsim/kernel/replay.h"

#include "tools/orvsim/script_report.h"

namespace orvsim::kernel_guest {
namespace {

// One script replayed from the guest's account of it.
class Replay {
 public:
  Replay(const Script& script, const GuestScript* guest, const Exemptions& exemptions, Transcript& transcript,
         std::ostream& err)
      : script_(script),
        guest_(guest),
        exemptions_(exemptions),
        transcript_(transcript),
        report_(script.path, transcript, err) {}

  ScriptOutcome run(const std::string& failure) {
    for (const Step& step : script_.steps) {
      if (is_check(step.action)) {
        judge(step);
        continue;
      }
      const GuestStep* done = next_step(step.line);
      if (!done) {
        report_.stop(step, failure.empty() ? "the guest did not get to this step" : failure);
        break;
      }
      take(step, *done);
      if (report_.stopped()) break;
    }
    if (const GuestStep* end = next_step(0)) take_reports(0, *end);
    return report_.outcome();
  }

 private:
  // A check whose failure the exemptions leave to real time is not counted.
  void judge(const Step& step) {
    const auto* expect = std::get_if<Expect>(&step.action);
    const std::string& pattern = expect ? expect->pattern : std::get<ExpectNot>(step.action).pattern;
    // Exemptions are looked up by the script's bare name: a/probe.txt asks for probe.
    report_.check(step, exemptions_.check_not_counted(script_.path.stem().string(), pattern));
  }

  const GuestStep* next_step(int line) {
    // A mismatch leaves the cursor where it is, so the same guest step is still there for a later
    // line.
    if (!guest_ || at_ >= guest_->steps.size() || guest_->steps[at_].line != line) return nullptr;
    return &guest_->steps[at_++];
  }

  void take(const Step& step, const GuestStep& done) {
    // An error does not end the loop: reports after it in the same step are still taken.
    for (const GuestEvent& e : done.events) {
      switch (e.kind) {
        case GuestEvent::Kind::Print: transcript_.print(e.text); break;
        case GuestEvent::Kind::Error: report_.stop(step, e.text); break;
        case GuestEvent::Kind::Report:
        case GuestEvent::Kind::Note: take_report(step.line, e); break;
      }
    }
  }

  void take_reports(int line, const GuestStep& done) {
    for (const GuestEvent& e : done.events) take_report(line, e);
  }

  void take_report(int line, const GuestEvent& e) {
    if (e.kind == GuestEvent::Kind::Report) report_.report(line, "kernel report (" + e.report_kind + "): " + e.text);
    else if (e.kind == GuestEvent::Kind::Note) report_.note(line, e.text);
  }

  const Script& script_;
  const GuestScript* guest_;
  const Exemptions& exemptions_;
  Transcript& transcript_;
  ScriptReport report_;
  std::size_t at_ = 0;
};

}  // namespace

ScriptOutcome replay(const Script& script, const GuestScript* guest, const std::string& failure,
                     const Exemptions& exemptions, Transcript& transcript, std::ostream& err) {
  return Replay(script, guest, exemptions, transcript, err).run(failure);
}

}  // namespace orvsim::kernel_guest

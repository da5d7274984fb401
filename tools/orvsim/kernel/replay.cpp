#include "tools/orvsim/kernel/replay.h"

#include "tools/orvsim/checks.h"
#include "tools/orvsim/records.h"

namespace orvsim::kernel_guest {
namespace {

// One script replayed from the guest's account of it.
class Replay {
 public:
  Replay(const Script& script, const GuestScript* guest, const Exemptions& exemptions,
         Transcript& transcript, std::ostream& err)
      : script_(script), guest_(guest), exemptions_(exemptions), transcript_(transcript), err_(err) {
    outcome_.path = script.path;
  }

  ScriptOutcome run(const std::string& failure) {
    for (const Step& step : script_.steps) {
      if (std::holds_alternative<Expect>(step.action) || std::holds_alternative<ExpectNot>(step.action)) {
        judge(step);
        continue;
      }
      const GuestStep* done = next_step(step.line);
      if (!done) {
        stop(step, failure.empty() ? "the guest did not get to this step" : failure);
        break;
      }
      take(step, *done);
      if (outcome_.stopped) break;
    }
    if (const GuestStep* end = next_step(0)) take_reports(0, *end);
    return outcome_;
  }

 private:
  const GuestStep* next_step(int line) {
    if (!guest_ || at_ >= guest_->steps.size() || guest_->steps[at_].line != line) return nullptr;
    return &guest_->steps[at_++];
  }

  void take(const Step& step, const GuestStep& done) {
    for (const GuestEvent& e : done.events) {
      switch (e.kind) {
        case GuestEvent::Kind::Print: transcript_.print(e.text); break;
        case GuestEvent::Kind::Record:
          if (e.record) transcript_.print(record_line(*e.record));
          break;
        case GuestEvent::Kind::Error: stop(step, e.text); break;
        case GuestEvent::Kind::Report: report(step.line, e); break;
        case GuestEvent::Kind::Note: fail(step.line, e.text); break;
      }
    }
  }

  void take_reports(int line, const GuestStep& done) {
    for (const GuestEvent& e : done.events)
      if (e.kind == GuestEvent::Kind::Report) report(line, e);
      else if (e.kind == GuestEvent::Kind::Note) fail(line, e.text);
  }

  void judge(const Step& step) {
    const bool expect = std::holds_alternative<Expect>(step.action);
    const std::string& pattern =
        expect ? std::get<Expect>(step.action).pattern : std::get<ExpectNot>(step.action).pattern;
    const CheckResult r = expect ? checks_.expect(std::get<Expect>(step.action).regex, pattern)
                                 : checks_.expect_not(std::get<ExpectNot>(step.action).regex, pattern);
    ++outcome_.checks;
    if (r.held) return;
    const std::string failed = std::string(expect ? "expect" : "expect-not") + " failed";
    if (const auto why = exemptions_.check_not_counted(script_name(), pattern)) {
      ++outcome_.uncounted_failures;
      fail(step.line, failed + ", not counted (real time: " + *why + "): " + r.explanation);
      return;
    }
    ++outcome_.failed_checks;
    fail(step.line, failed + ": " + r.explanation);
  }

  void report(int line, const GuestEvent& e) {
    fail(line, "kernel report (" + e.report_kind + "): " + e.text);
    ++outcome_.host_reports;
  }

  void stop(const Step& step, const std::string& why) {
    fail(step.line, step.verb + ": " + why);
    outcome_.stopped = true;
  }

  // The simulator's form: PATH:LINE: MESSAGE, or PATH: at the end: MESSAGE.
  void fail(int line, const std::string& message) {
    err_ << script_.path.string() << ':';
    if (line > 0) err_ << line << ':';
    else err_ << " at the end:";
    err_ << ' ' << message << std::endl;
  }

  std::string script_name() const { return script_.path.stem().string(); }

  const Script& script_;
  const GuestScript* guest_;
  const Exemptions& exemptions_;
  Transcript& transcript_;
  std::ostream& err_;
  Checks checks_{transcript_};
  std::size_t at_ = 0;
  ScriptOutcome outcome_;
};

}  // namespace

ScriptOutcome replay(const Script& script, const GuestScript* guest, const std::string& failure,
                     const Exemptions& exemptions, Transcript& transcript, std::ostream& err) {
  return Replay(script, guest, exemptions, transcript, err).run(failure);
}

}  // namespace orvsim::kernel_guest

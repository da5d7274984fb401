/*
 * Keeps one script's outcome up to date while it runs. check(), stop() and report() each write
 * their diagnostic through note() and change the counters or flags from which passed() and
 * summary() derive the verdict; note() itself changes nothing.
 */
#include "tools/orvsim/script_report.h"

#include <sstream>
#include <variant>

namespace orvsim {

std::string summary(const ScriptOutcome& o) {
  std::ostringstream s;
  s << o.path.string() << ": ";
  if (o.passed()) {
    s << "passed (" << o.checks << (o.checks == 1 ? " check" : " checks");
    if (o.uncounted_failures > 0) s << ", " << o.uncounted_failures << " failed and not counted";
    s << ")";
  } else {
    s << "failed (" << o.failed_checks << " of " << o.checks << " checks failed, " << o.host_reports
      << " host reports" << (o.stopped ? ", stopped at a step that could not be carried out" : "")
      << (o.transcript_differs ? ", the transcript differs from the simulator's" : "") << ")";
  }
  if (!o.not_counted.empty()) s << ", not counted: " << o.not_counted;
  return s.str();
}

ScriptReport::ScriptReport(const std::filesystem::path& path, const Transcript& transcript, std::ostream& err)
    : checks_(transcript), err_(err) {
  outcome_.path = path;
}

void ScriptReport::check(const Step& step, const std::optional<std::string>& left_to_real_time) {
  CheckResult result;
  if (const auto* e = std::get_if<Expect>(&step.action)) result = checks_.expect(e->regex, e->pattern);
  else if (const auto* n = std::get_if<ExpectNot>(&step.action)) result = checks_.expect_not(n->regex, n->pattern);
  else return;
  ++outcome_.checks;
  if (result.held) return;
  // The check has been counted but failed_checks stays as it was, so passed() can still hold: five
  // checks with one such failure read "passed (5 checks, 1 failed and not counted)".
  if (left_to_real_time) {
    ++outcome_.uncounted_failures;
    note(step.line, step.verb + " failed, not counted (real time: " + *left_to_real_time + "): " + result.explanation);
    return;
  }
  ++outcome_.failed_checks;
  note(step.line, step.verb + " failed: " + result.explanation);
}

void ScriptReport::stop(const Step& step, const std::string& why) {
  note(step.line, step.verb + ": " + why);
  outcome_.stopped = true;
}

void ScriptReport::report(int line, const std::string& text) {
  note(line, text);
  ++outcome_.host_reports;
}

void ScriptReport::note(int line, const std::string& message) {
  err_ << outcome_.path.string() << ':';
  if (line > 0) err_ << line << ':';
  else err_ << " at the end:";
  // std::endl flushes, so the message is out before the next step runs, even if that step ends the
  // process.
  err_ << ' ' << message << std::endl;
}

}  // namespace orvsim

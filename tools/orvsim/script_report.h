// How one script came out, on either backend (the simulated head or the
// kernel guest): the checks judged on its transcript, the steps that could
// not be carried out, the host's or the kernel's fault reports, and every
// diagnostic on `err` in one form, never in the transcript:
//   PATH:LINE: expect failed: no line matches /REGEX/ (...)
//   PATH:LINE: expect-not failed: transcript line N matches /REGEX/: LINE
//   PATH:LINE: host report (KIND): TEXT      (kernel report on the kernel path)
//   PATH:LINE: VERB: MESSAGE                 a step that could not be carried out
//   PATH: at the end: MESSAGE                what the script's end (the unload) found
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "tools/orvsim/checks.h"
#include "tools/orvsim/steps/script.h"
#include "tools/orvsim/transcript.h"

namespace orvsim {

struct ScriptOutcome {
  std::filesystem::path path;
  int checks = 0;         // expect and expect-not steps run
  int failed_checks = 0;
  int host_reports = 0;
  bool stopped = false;   // a step could not be carried out
  // In a kernel guest (tools/orvsim/kernel): checks whose failure real time
  // decides, failed and not counted; a transcript unlike the simulator's;
  // why the script is not counted at all, if it is not.
  int uncounted_failures = 0;
  bool transcript_differs = false;
  std::string not_counted;
  bool passed() const { return failed_checks == 0 && host_reports == 0 && !stopped && !transcript_differs; }
};

// The script's verdict in one line, the same wherever it is shown:
//   PATH: passed (N checks)
//   PATH: failed (F of N checks failed, R host reports[, ...])
std::string summary(const ScriptOutcome& outcome);

class ScriptReport {
 public:
  ScriptReport(const std::filesystem::path& path, const Transcript& transcript, std::ostream& err);

  // An expect or expect-not step, judged on the transcript printed so far.
  // With `left_to_real_time`, a failure is shown and not counted:
  //   PATH:LINE: expect failed, not counted (real time: WHY): ...
  void check(const Step& step, const std::optional<std::string>& left_to_real_time = std::nullopt);
  // A step that could not be carried out, and why: the script stops.
  void stop(const Step& step, const std::string& why);
  // A fault report of the host or the kernel ("host report (KIND): TEXT"):
  // fails the script. `line` 0: at the end.
  void report(int line, const std::string& text);
  // A diagnostic that fails nothing.
  void note(int line, const std::string& message);

  bool stopped() const { return outcome_.stopped; }
  const ScriptOutcome& outcome() const { return outcome_; }

 private:
  Checks checks_;
  std::ostream& err_;
  ScriptOutcome outcome_;
};

}  // namespace orvsim

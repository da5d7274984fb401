// `orvsim run`: parses every script first (any script error: nothing runs),
// then runs each on a fresh head, the transcripts one after the other on
// `out`, and, with several scripts, a summary on `err`. With an expected
// transcript it compares the whole output with it and shows a diff on `err`.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "tools/orvsim/session.h"

namespace orvsim {

// The exit status of orvsim.
enum ExitStatus : int {
  kExitPassed = 0,       // every check held, no host report, the transcript as expected
  kExitFailed = 1,       // a check failed, a host report fired, or the transcript differs
  kExitScriptError = 2,  // a script (or the command line) is wrong; nothing ran
  kExitStepError = 3,    // a step could not be carried out (e.g. no module to load); its script stopped there
};

struct RunRequest {
  std::vector<std::filesystem::path> scripts;
  std::optional<std::filesystem::path> expected;  // --check
  SessionOptions session;
};

// Where scripts run when not on the simulated head (a Session each): for
// example in a real kernel (tools/orvsim/kernel). prepare gets every parsed
// script before the first runs; run carries one out, printing its lines to
// the transcript and its diagnostics to err.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void prepare(const std::vector<Script>& scripts) = 0;
  virtual ScriptOutcome run(const Script& script, Transcript& transcript, std::ostream& err) = 0;
};

int run_scripts(const RunRequest& request, std::ostream& out, std::ostream& err,
                Backend* backend = nullptr);

// One script on a fresh simulated head.
ScriptOutcome run_on_head(const Script& script, const SessionOptions& options, Transcript& transcript,
                          std::ostream& err);

}  // namespace orvsim

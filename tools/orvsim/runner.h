// `orvsim run`: parses every script first (any script error: nothing runs),
// then runs each on `backend` (on a fresh head each), the transcripts one after the other on
// `out`, and, with several scripts, a summary on `err`. With an expected
// transcript it compares the whole output with it and shows a diff on `err`.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "tools/orvsim/backend.h"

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
};

int run_scripts(const RunRequest& request, Backend& backend, std::ostream& out, std::ostream& err);

}  // namespace orvsim

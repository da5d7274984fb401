// Where scripts run: on the simulated head (simulator_backend.h) or in a
// real kernel under QEMU (kernel/kernel_backend.h). The runner hands a
// backend every parsed script before the first runs, then each script in
// turn; the backend prints the script's lines to its transcript and its
// diagnostics to `err` (script_report.h), and says how it came out.
#pragma once

#include <ostream>
#include <vector>

#include "tools/orvsim/script_report.h"
#include "tools/orvsim/steps/script.h"
#include "tools/orvsim/transcript.h"

namespace orvsim {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual void prepare(const std::vector<Script>& scripts) = 0;
  virtual ScriptOutcome run(const Script& script, Transcript& transcript, std::ostream& err) = 0;
};

}  // namespace orvsim

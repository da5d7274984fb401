// The simulator as a backend: each script a Session on a fresh simulated
// head, in virtual time.
#pragma once

#include "tools/orvsim/backend.h"
#include "tools/orvsim/session.h"

namespace orvsim {

class SimulatorBackend : public Backend {
 public:
  explicit SimulatorBackend(SessionOptions options) : options_(std::move(options)) {}

  void prepare(const std::vector<Script>&) override {}
  ScriptOutcome run(const Script& script, Transcript& transcript, std::ostream& err) override;

 private:
  SessionOptions options_;
};

}  // namespace orvsim

#include "tools/orvsim/simulator_backend.h"

namespace orvsim {

ScriptOutcome SimulatorBackend::run(const Script& script, Transcript& transcript, std::ostream& err) {
  try {
    Session session(script, options_, transcript, err);
    for (const Step& step : script.steps)
      if (!session.run(step)) break;
    return session.finish();
  } catch (const FirmwareFolder::Error& e) {
    // No head for the script: it stops before its first step.
    err << "orvsim: " << script.path.string() << ": " << e.what() << '\n';
    ScriptOutcome stopped;
    stopped.path = script.path;
    stopped.stopped = true;
    return stopped;
  }
}

}  // namespace orvsim

/*
 * Parses every script and reads the expected transcript before the backend sees anything, then
 * runs the scripts in order and reduces their outcomes to one exit status. The lines of all
 * scripts gather in one list, since --check compares the output as a whole.
 */
#include "tools/orvsim/runner.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "tools/orvsim/diff.h"
#include "tools/orvsim/steps/parser.h"

namespace orvsim {

namespace {

// Each script has a transcript of its own: its checks see only its own lines.
ScriptOutcome run_one(const Script& script, Backend& backend, std::ostream& out, std::ostream& err,
                      std::vector<std::string>& all_lines) {
  Transcript transcript(&out);
  const ScriptOutcome outcome = backend.run(script, transcript, err);
  // The transcript ends with this function, so its lines are copied out for the comparison.
  all_lines.insert(all_lines.end(), transcript.lines().begin(), transcript.lines().end());
  return outcome;
}

int status_of(const ScriptOutcome& o) {
  // The order matters: a script that is not counted yields 0 even if it stopped, and a stopped one
  // must be caught before passed(), which is false for it too and would give 1 instead of 3.
  if (!o.not_counted.empty()) return kExitPassed;
  if (o.stopped) return kExitStepError;
  return o.passed() ? kExitPassed : kExitFailed;
}

std::vector<std::string> lines_of_file(const std::filesystem::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  // Taken before the loop, because reading to the end leaves the stream in a failed state.
  ok = static_cast<bool>(in);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

int run_scripts(const RunRequest& request, Backend& backend, std::ostream& out, std::ostream& err) {
  std::vector<Script> scripts;
  bool script_errors = false;
  for (const auto& path : request.scripts) {
    ParsedScript parsed = read_script(path);
    for (const ScriptError& e : parsed.errors) err << e.text() << '\n';
    // The loop goes on after a bad script, so one run shows the errors of them all.
    script_errors |= !parsed.errors.empty();
    scripts.push_back(std::move(parsed.script));
  }
  std::vector<std::string> expected;
  if (request.expected) {
    bool ok = false;
    expected = lines_of_file(*request.expected, ok);
    if (!ok) {
      err << "orvsim: cannot read the expected transcript " << request.expected->string() << '\n';
      script_errors = true;
    }
  }
  if (script_errors) {
    err << std::flush;
    return kExitScriptError;
  }

  std::vector<std::string> output;
  int status = kExitPassed;
  int passed = 0;
  int uncounted = 0;
  std::vector<ScriptOutcome> outcomes;
  backend.prepare(scripts);
  for (const Script& script : scripts) {
    outcomes.push_back(run_one(script, backend, out, err, output));
    // The maximum works because ExitStatus rises with severity: 0, 3 and 1 give 3.
    status = std::max(status, status_of(outcomes.back()));
    passed += outcomes.back().passed();
    uncounted += !outcomes.back().not_counted.empty();
  }
  for (const ScriptOutcome& o : outcomes) err << "orvsim: " << summary(o) << '\n';
  if (scripts.size() > 1) {
    err << "orvsim: " << scripts.size() << " scripts, " << passed << " passed, "
        << scripts.size() - passed << " failed";
    if (uncounted > 0) err << " (" << uncounted << " not counted)";
    err << '\n';
  }
  if (request.expected) {
    const std::string diff =
        unified_diff(expected, output, request.expected->string(), "transcript");
    if (!diff.empty()) {
      err << "orvsim: the transcript differs from " << request.expected->string() << ":\n" << diff;
      // The explicit int is needed because status and kExitFailed differ in type; the maximum
      // keeps a 3 from dropping to 1.
      status = std::max<int>(status, kExitFailed);
    }
  }
  err << std::flush;
  return status;
}

}  // namespace orvsim

// The scenario suite (tests/scenarios/*.orv) run as `orvsim run` runs it,
// each script on a fresh head, against the virtual time it covers: how many
// seconds of the head's time one second of wall time buys. The counter
// `simulated_over_wall` is that ratio; `simulated_s` the head's time of
// one run of the whole suite.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/orvsim/parser.h"
#include "tools/orvsim/session.h"

namespace {

std::vector<orvsim::Script> scenario_scripts(std::string& error) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(ORV_SCENARIO_DIR))
    if (entry.path().extension() == ".orv") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<orvsim::Script> scripts;
  for (const auto& path : paths) {
    orvsim::ParsedScript parsed = orvsim::read_script(path);
    if (!parsed.errors.empty()) error = parsed.errors.front().text();
    scripts.push_back(std::move(parsed.script));
  }
  return scripts;
}

void BM_ScenarioSuite(benchmark::State& state) {
  std::string error;
  const std::vector<orvsim::Script> scripts = scenario_scripts(error);
  if (!error.empty() || scripts.empty()) {
    state.SkipWithError(error.empty() ? "no scenarios" : error.c_str());
    return;
  }
  const orvsim::SessionOptions options{ORV_MODULE_PATH};
  double simulated = 0;  // seconds of the head's time, over all iterations
  for (auto _ : state) {
    for (const orvsim::Script& script : scripts) {
      orvsim::Transcript transcript;
      std::ostringstream err;
      orvsim::Session session(script, options, transcript, err);
      for (const orvsim::Step& step : script.steps)
        if (!session.run(step)) break;
      simulated += std::chrono::duration<double>(session.head().host().now()).count();
      if (!session.finish().passed()) {
        state.SkipWithError((script.path.filename().string() + " failed: " + err.str()).c_str());
        return;
      }
    }
  }
  state.counters["scripts"] = static_cast<double>(scripts.size());
  state.counters["simulated_s"] = simulated / static_cast<double>(state.iterations());
  state.counters["simulated_over_wall"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScenarioSuite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

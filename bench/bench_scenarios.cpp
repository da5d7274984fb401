// The scenario suite (tests/scenarios/*.orv) run as `orvsim run` runs it,
// each script on a fresh head, against the virtual time it covers: how many
// seconds of the head's time one second of wall time buys. The counter
// `simulated_over_wall` is that ratio; `simulated_s` the head's time of
// one run of the whole suite. BM_Demo does the same for `orvsim demo`
// (its output discarded, its files in a temporary folder), whose whole run
// is to take less than 2 s of wall time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/orvsim/demo/demo.h"
#include "tools/orvsim/steps/parser.h"
#include "tools/orvsim/runner.h"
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

void BM_Demo(benchmark::State& state) {
  orvsim::demo::DemoOptions options;
  options.module = ORV_MODULE_PATH;
  options.firmware = ORV_DEMO_FIRMWARE;
  options.output_dir = std::filesystem::temp_directory_path() / ("bench_demo_" + std::to_string(::getpid()));
  double simulated = 0;
  for (auto _ : state) {
    std::ostringstream out, err;
    const orvsim::demo::DemoOutcome outcome = orvsim::demo::run_demo(options, {}, out, err);
    if (outcome.status != orvsim::kExitPassed) {
      state.SkipWithError(("the demo ended with status " + std::to_string(outcome.status) + ": " + err.str()).c_str());
      break;
    }
    simulated += std::chrono::duration<double>(outcome.covered).count();
  }
  std::filesystem::remove_all(options.output_dir);
  state.counters["simulated_s"] = simulated / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["simulated_over_wall"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Demo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

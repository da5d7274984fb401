// The virtual clock's fast path: an uncontended msleep of the only running
// task jumps time and returns without a context switch.
#include <benchmark/benchmark.h>

#include "host/host.h"

extern "C" {
#include <linux/delay.h>
#include <linux/mutex.h>
}

namespace {

void BM_UncontendedMsleep(benchmark::State& state) {
  host::Host host;
  for (auto _ : state) msleep(1);
  state.counters["virtual_ms"] = double(host.now().count()) / 1e6;
}
BENCHMARK(BM_UncontendedMsleep);

void BM_UncontendedMutex(benchmark::State& state) {
  host::Host host;
  struct mutex m;
  mutex_init(&m);
  for (auto _ : state) {
    mutex_lock(&m);
    mutex_unlock(&m);
  }
}
BENCHMARK(BM_UncontendedMutex);

}  // namespace

BENCHMARK_MAIN();

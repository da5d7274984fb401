// CPU cost of one successful 4-byte register read with the packet error code
// (register 0x1421, the sampling pass's position read), through the module,
// the host's I2C core, the capture and the pan MCU model, against the bus
// time the host models for that transfer (93 bits at 400 kHz = 232.5 us).
// Goal: under 1 % of the bus time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

#include "bench_head.h"
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/orv_internal.h"

namespace {

void BM_PanPositionRead(benchmark::State& state) {
  orvbench::BenchHead head;
  if (!head.load()) {
    state.SkipWithError("module did not load");
    return;
  }
  host::Host& host = head.host;
  i2c_client* client = head.client;
  auto* read = ORV_FUNC(*head.mod, orv_i2c_read_val);
  head.pan.set_register(hw::pan_reg::kPosition, 0xFFFFF830u);

  auto thread_cpu_ns = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
  };
  u32 value = 0;
  host::Time start = host.now();
  double cpu_start = thread_cpu_ns();
  for (auto _ : state) {
    if (read(client, 0x1421, 4, &value, 1) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
  double n = double(state.iterations());
  double cpu_ns = (thread_cpu_ns() - cpu_start) / n;
  double bus_ns = double((host.now() - start).count()) / n;
  state.counters["bus_ns"] = bus_ns;
  state.counters["cpu_pct_of_bus"] = 100.0 * cpu_ns / bus_ns;
}
BENCHMARK(BM_PanPositionRead)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();

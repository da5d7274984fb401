// CPU cost of one successful 4-byte register read with the packet error code
// (register 0x1421, the sampling pass's position read), through the module,
// the host's I2C core, the capture and the pan MCU model, against the bus
// time the host models for that transfer (93 bits at 400 kHz = 232.5 us).
// Goal: under 1 % of the bus time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

#include "hw/pan_mcu.h"
#include "kernel/host.h"
#include "kernel/i2c_core.h"
#include "kernel/module_loader.h"

namespace {

using ReadVal = int(i2c_client*, u16, u8, u32*, u8);

void BM_PanPositionRead(benchmark::State& state) {
  kernel::Host host;
  hw::PanMcu pan;
  auto& i2c = host.service<kernel::I2cCore>();
  i2c_adapter* adapter = i2c.add_adapter(0);
  i2c.attach(0, hw::PanMcu::kDefaultAddress, pan);
  i2c_board_info info{};
  std::snprintf(info.type, sizeof info.type, "pan_mcu");
  info.addr = hw::PanMcu::kDefaultAddress;
  i2c_client* client = i2c.new_client(adapter, info);
  int ret = 0;
  auto mod = kernel::Module::load(ORV_MODULE_PATH, ret);
  if (!mod) {
    state.SkipWithError("module did not load");
    return;
  }
  auto* read = mod->func<ReadVal>("orv_i2c_read_val");
  pan.set_register(hw::pan_reg::kPosition, 0xFFFFF830u);

  auto thread_cpu_ns = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
  };
  u32 value = 0;
  kernel::Time start = host.now();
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
  mod->unload();
}
BENCHMARK(BM_PanPositionRead)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();

// CPU cost of one pan register read through the control device: the
// program's record copied in, the 4-byte read with the packet error code
// (register 0x1421), the record copied out and the movement tracker, through
// the host's misc device, user memory, I2C core, capture and pan MCU model.
// Measured as process CPU time, every thread included (the clock hands work
// between tasks, and the timer thread keeps ticking), against the bus time
// the host models for the transfer (93 bits at 400 kHz = 232.5 us).
// Goal: under 1 % of the bus time.
#include <benchmark/benchmark.h>

#include <ctime>

#include "bench_head.h"
#include "include/orv.h"
#include "host/fs/process.h"

namespace {

double process_cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

void BM_PanReadThroughControlDevice(benchmark::State& state) {
  orvbench::BenchHead head;
  if (!head.load()) {
    state.SkipWithError("module did not load");
    return;
  }
  head.pan_motion.axis().place(head.host.now(), -2000);  // reads 0xFFFFF830
  host::Process user("bench");
  const orv_access_reg_req req{orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, ORV_REG_POSITION), 0, 0, {}};
  const unsigned long rec = user.memory().put(req);
  const int fd = user.open("pantilt");
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }

  const host::Time start = head.host.now();
  const double cpu_start = process_cpu_ns();
  for (auto _ : state) {
    if (user.ioctl(fd, ORV_IOC_ACCESS_REG, rec) != 0) state.SkipWithError("ioctl failed");
  }
  const double n = double(state.iterations());
  const double cpu_ns = (process_cpu_ns() - cpu_start) / n;
  const double bus_ns = double((head.host.now() - start).count()) / n;
  if (user.memory().get<orv_access_reg_req>(rec)->value != 0xFFFFF830u)
    state.SkipWithError("wrong value read");
  user.close(fd);
  state.counters["bus_ns"] = bus_ns;
  state.counters["process_cpu_ns"] = cpu_ns;
  state.counters["cpu_pct_of_bus"] = 100.0 * cpu_ns / bus_ns;
}
BENCHMARK(BM_PanReadThroughControlDevice)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();

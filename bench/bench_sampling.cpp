// CPU cost of the sampling cycle on the virtual clock.
//
// BM_SamplingPass: one pass (the work function) with both motors moving,
// run directly in the calling task: two 4-byte I2C reads with the packet
// error code through the host's I2C core, capture and pan MCU model, two
// tilt register reads (eight 5-byte SPI frames) through the SPI core (which
// checks every frame's buffer for DMA safety) and the tilt MCU model, the
// tracker and the "position" write. Its CPU time is set
// against the bus time the host models for it: 2 x 232.5 us at 400 kHz plus
// 8 x 8 us at 5 MHz = 529 us. Goal: at most 0.4 % (2.1 us), every check kept.
//
// BM_TimerToWorkerDispatch: one period of a bare 60 Hz hrtimer whose
// callback takes a semaphore and queues a work item that gives it back: the
// hand-offs timer thread -> worker -> advancing task, without any pass.
//
// BM_SamplingTick: one period of the module's own cycle, timer, dispatch and
// pass together, as it runs while the motors move. Goal: over 500 times
// faster than real time (x_real_time; 16.7 ms in under 33 us of wall time),
// read beside BM_TimerToWorkerDispatch's figure, the bare clock's, of the
// same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "bench_head.h"

extern "C" {
#include <linux/hrtimer.h>
#include <linux/mutex.h>
#include <linux/semaphore.h>
#include <linux/workqueue.h>
}
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/orv_internal.h"

namespace {

using namespace std::chrono_literals;

constexpr ktime_t kPeriod = 16666667;

double thread_cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

double wall_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// The head with the module loaded and both motors running.
struct Head : orvbench::BenchHead {
  bool up() {
    if (!load()) return false;
    run_both_motors();
    return true;
  }
};

void BM_SamplingPass(benchmark::State& state) {
  Head head;
  if (!head.up()) {
    state.SkipWithError("module did not load");
    return;
  }
  // The pass alone: no ticks in between.
  hrtimer_cancel(&head.mod->var<hrtimer>("hr_timer"));
  auto* pass = ORV_FUNC(*head.mod, orv_datacache_write_position);
  work_struct* work = &head.mod->var<work_struct>("position_work");
  struct semaphore* lock = &head.mod->var<struct semaphore>("position_lock");

  const host::Time start = head.host.now();
  const double cpu_start = thread_cpu_ns();
  for (auto _ : state) {
    if (down_trylock(lock)) state.SkipWithError("a pass is in flight");
    pass(work);  // ends with up(lock), as every pass does
  }
  const double n = double(state.iterations());
  const double cpu_ns = (thread_cpu_ns() - cpu_start) / n;
  const double bus_ns = double((head.host.now() - start).count()) / n;
  state.counters["bus_us"] = bus_ns / 1e3;
  state.counters["cpu_us"] = cpu_ns / 1e3;
  state.counters["cpu_pct_of_bus"] = 100.0 * cpu_ns / bus_ns;
}
BENCHMARK(BM_SamplingPass)->Unit(benchmark::kMicrosecond);

struct Dispatch {
  hrtimer timer{};
  work_struct work{};
  struct semaphore lock {};
};
Dispatch* dispatch;

void BM_TimerToWorkerDispatch(benchmark::State& state) {
  host::Host host;
  Dispatch d;
  dispatch = &d;
  sema_init(&d.lock, 1);
  INIT_WORK(&d.work, [](work_struct*) { up(&dispatch->lock); });
  hrtimer_init(&d.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
  d.timer.function = [](hrtimer* t) {
    if (!down_trylock(&dispatch->lock)) queue_work(system_wq, &dispatch->work);
    hrtimer_forward_now(t, kPeriod);
    return HRTIMER_RESTART;
  };
  hrtimer_start_range_ns(&d.timer, kPeriod, 0, HRTIMER_MODE_REL);
  const double wall_start = wall_ns();
  for (auto _ : state) host.advance(host::Time(kPeriod));
  const double n = double(state.iterations());
  state.counters["wall_us_per_tick"] = (wall_ns() - wall_start) / n / 1e3;
  state.counters["x_real_time"] = double(kPeriod) * n / (wall_ns() - wall_start);
  hrtimer_cancel(&d.timer);
  flush_work(&d.work);
}
BENCHMARK(BM_TimerToWorkerDispatch)->Unit(benchmark::kMicrosecond);

void BM_SamplingTick(benchmark::State& state) {
  Head head;
  if (!head.up()) {
    state.SkipWithError("module did not load");
    return;
  }
  const double wall_start = wall_ns();
  const host::Time start = head.host.now();
  for (auto _ : state) head.host.advance(host::Time(kPeriod));
  const double n = double(state.iterations());
  const double wall = wall_ns() - wall_start;
  state.counters["wall_us_per_tick"] = wall / n / 1e3;
  state.counters["virtual_ms"] = double((head.host.now() - start).count()) / 1e6;
  state.counters["x_real_time"] = double((head.host.now() - start).count()) / wall;
}
BENCHMARK(BM_SamplingTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

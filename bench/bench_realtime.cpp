// The sampling cycle on the real clock, under a background load: the pass
// rate it achieves and how late each pass starts against its tick, side by
// side, in the same run, with a bare clock_nanosleep loop at the same period
// (what the machine itself gives a periodic thread).
//
//   bench_realtime [--seconds N] [--load THREADS] [--no-rt] [--no-pin] [--spin-margin-us US]
//
// The host runs on the real clock with the module loaded and both motors
// moving in continuous mode, so every tick queues a pass. A pass's start is
// the start of its first transfer (the pan position read) in the bus
// capture; its tick is the latest expiry of the module's timer before it
// (expiries lie on first + k * 16666667 ns). The bare loop sleeps to
// absolute deadlines on CLOCK_MONOTONIC and records how late it wakes.
//
// With real-time priority granted (and without --no-pin), the timer thread
// and the workers run on CPU 1, as the kernel runs work queued from a CPU on
// that CPU, and the bare loop on CPU 2.
//
// Both the host's timer thread and the bare loop run with a timer slack of
// 1 ns. The host's timer thread wakes --spin-margin-us before an expiry
// (default: the host's own margin) and spins the rest; 0 makes it sleep
// to the expiry like the bare loop. With --rt (the default) the timer thread, the work queue's workers
// and the bare loop ask for SCHED_FIFO priority 50; where that is refused,
// both run at normal priority and the report says so.
//
// The background load is THREADS spinning threads (default: one per CPU)
// at normal priority, started before and stopped after the measurement.
// Goals: 60.00 Hz, p99 lateness within 1.2x the bare loop's, max under 1 ms
// where real-time priority is permitted. The maxima of the pass and of the
// bare loop are printed side by side: on a shared machine a single stall
// hits both alike, so only a pass maximum well above the bare loop's in the
// same run points at the host (docs/host.md, "Real-time runs").
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_head.h"
#include "hw/capture.h"
#include "host/time/hrtimer.h"
#include "host/sched/work_queue.h"

extern "C" {
#include <linux/hrtimer.h>
#include <linux/ktime.h>
#include <linux/mutex.h>
#include <linux/workqueue.h>
}

namespace {

constexpr std::int64_t kPeriodNs = 16666667;
constexpr int kRtPriority = 50;

std::int64_t mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

struct Stats {
  std::size_t n = 0;
  double median_us = 0, p99_us = 0, max_us = 0;
};

Stats stats(std::vector<std::int64_t> late_ns) {
  Stats s;
  s.n = late_ns.size();
  if (late_ns.empty()) return s;
  std::sort(late_ns.begin(), late_ns.end());
  auto at = [&](double q) {
    const std::size_t i = std::min(late_ns.size() - 1, static_cast<std::size_t>(std::ceil(q * double(late_ns.size())) - 1));
    return double(late_ns[i]) / 1e3;
  };
  s.median_us = at(0.5);
  s.p99_us = at(0.99);
  s.max_us = double(late_ns.back()) / 1e3;
  return s;
}

// The bare periodic loop: sleeps to absolute deadlines, records lateness.
struct BareLoop {
  std::atomic<bool> stop{false};
  std::vector<std::int64_t> late;
  int sched_error = 0;
  bool rt = false;
  std::thread thread;

  void start(bool want_rt, int cpu, std::int64_t first) {
    thread = std::thread([this, want_rt, cpu, first] {
      prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
      if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
      }
      if (want_rt) {
        sched_param p{};
        p.sched_priority = kRtPriority;
        sched_error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
        rt = sched_error == 0;
      }
      std::int64_t next = first;
      while (!stop.load(std::memory_order_relaxed)) {
        timespec ts{static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        const std::int64_t now = mono_ns();
        late.push_back(now - next);
        // Missed periods are skipped, as the module's timer does.
        next += kPeriodNs * ((now - next) / kPeriodNs + 1);
      }
    });
  }
  void finish() {
    stop = true;
    thread.join();
  }
};

struct Load {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  void start(int n) {
    for (int i = 0; i < n; ++i)
      threads.emplace_back([this] {
        volatile std::uint64_t x = 1;
        while (!stop.load(std::memory_order_relaxed))
          for (int k = 0; k < 10000; ++k) x = x * 6364136223846793005ull + 1442695040888963407ull;
      });
  }
  void finish() {
    stop = true;
    for (auto& t : threads) t.join();
  }
};

// A second periodic timer on the host's timer thread, half a period off the
// module's: how late the thread runs a callback, without any dispatch.
// Its callback queues a work item that notes when it starts: the
// timer-to-worker dispatch on this machine.
struct CallbackProbe {
  hrtimer timer{};
  work_struct work{};
  std::int64_t queued_at = 0;       // handed from the callback to the item
  std::vector<std::int64_t> late;   // written by the timer thread only
  std::vector<std::int64_t> dispatch;  // written by the item only
  static CallbackProbe* self;
  static hrtimer_restart fire(hrtimer* t) {
    CallbackProbe& p = *self;
    const std::int64_t now = hrtimer_cb_get_time(t);
    p.late.push_back(now - t->expires);
    if (!work_busy(&p.work)) {
      __atomic_store_n(&p.queued_at, now, __ATOMIC_RELEASE);
      queue_work(system_wq, &p.work);
    }
    hrtimer_forward_now(t, kPeriodNs);
    return HRTIMER_RESTART;
  }
  static void run(work_struct*) {
    self->dispatch.push_back(ktime_get() - __atomic_load_n(&self->queued_at, __ATOMIC_ACQUIRE));
  }
  static bool work_busy(const work_struct* w) { return host::WorkQueue::get().busy(w); }
  void start(std::int64_t first) {
    self = this;
    INIT_WORK(&work, run);
    hrtimer_init(&timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
    timer.function = fire;
    hrtimer_start_range_ns(&timer, first, 0, HRTIMER_MODE_ABS);
  }
  void stop() {
    hrtimer_cancel(&timer);
    flush_work(&work);
  }
};
CallbackProbe* CallbackProbe::self = nullptr;

bool is_position_read(const hw::CaptureRecord& r) {
  if (r.kind != hw::BusKind::I2c || r.message_count() == 0) return false;
  const hw::CapturedMessage m = r.message(0);
  return m.dir == hw::Direction::Write && m.bytes.size() >= 2 && m.bytes[0] == 0x14 && m.bytes[1] == 0x21;
}

int run(int seconds, int load_threads, bool want_rt, std::int64_t spin_margin_ns, bool pin) {
  orvbench::BenchHead head(host::ClockMode::Real);
  host::Host& host = head.host;
  if (!head.load()) {
    std::fprintf(stderr, "module did not load: %d\n", head.ret);
    return 1;
  }
  host::Module* mod = head.mod.get();

  host::TimerBase::get().set_spin_margin(spin_margin_ns);
  int timer_err = 0, worker_err = 0;
  if (want_rt) {
    timer_err = host::TimerBase::get().set_scheduling(SCHED_FIFO, kRtPriority);
    worker_err = host::WorkQueue::get().set_scheduling(SCHED_FIFO, kRtPriority);
  }
  // The kernel runs work queued from a CPU on that CPU: with real-time
  // priority, the timer thread and the workers share one CPU and the bare
  // loop has another. (Without it, a pinned thread would wait for the time
  // slice of the load on its CPU.)
  const unsigned cpus = std::thread::hardware_concurrency();
  const bool host_rt = want_rt && timer_err == 0 && worker_err == 0;
  const int host_cpu = pin && host_rt && cpus > 2 ? 1 : -1;
  const int bare_cpu = host_cpu >= 0 ? 2 : -1;
  if (host_cpu >= 0) {
    host::TimerBase::get().set_affinity(host_cpu);
    host::WorkQueue::get().set_affinity(host_cpu);
  }
  const std::int64_t first_expiry = host::TimerBase::get().expiry(&mod->var<hrtimer>("hr_timer"));
  // The host's clock counts from its boot on the same monotonic clock.
  const std::int64_t host_to_mono = mono_ns() - host.now().count();

  Load load;
  load.start(load_threads);
  BareLoop bare;
  const std::int64_t bare_first = mono_ns() + 2 * kPeriodNs;
  bare.start(want_rt, bare_cpu, bare_first);

  head.run_both_motors();

  CallbackProbe probe;
  probe.start(first_expiry + 100 * kPeriodNs + kPeriodNs / 2);

  auto cursor = host.capture().cursor();
  std::vector<std::int64_t> starts;
  std::uint64_t missed_records = 0;
  const host::Time end = host.now() + std::chrono::seconds(seconds);
  while (host.now() < end) {
    host::sleep_until(std::min(end, host.now() + std::chrono::seconds(1)), "bench");
    auto batch = host.capture().read_new(cursor);
    missed_records += batch.missed;
    for (const auto& r : batch.records)
      if (is_position_read(r)) starts.push_back(r.time.count());
  }
  probe.stop();
  bare.finish();
  load.finish();
  const std::uint64_t expiries_at_end = host::TimerBase::get().expiries();
  mod->unload();

  // Passes against their ticks. The first pass may come from the tick
  // before the motors were commanded; count from the first one seen.
  std::vector<std::int64_t> pass_late;
  std::int64_t last_tick = -1;
  std::uint64_t skipped = 0;
  for (std::int64_t s : starts) {
    const std::int64_t k = (s - first_expiry) / kPeriodNs;
    pass_late.push_back(s - (first_expiry + k * kPeriodNs));
    if (last_tick >= 0 && k > last_tick + 1) skipped += static_cast<std::uint64_t>(k - last_tick - 1);
    last_tick = k;
  }
  const double span_s =
      starts.size() > 1 ? double(starts.back() - starts.front()) / 1e9 : 0.0;
  const double pass_hz = span_s > 0 ? double(starts.size() - 1) / span_s : 0.0;
  const double bare_hz = double(bare.late.size()) / double(seconds);
  const Stats ps = stats(pass_late), bs = stats(bare.late), cs = stats(probe.late),
              ds = stats(probe.dispatch);

  const bool rt = want_rt && timer_err == 0 && worker_err == 0 && bare.rt;
  std::printf("real clock, %d s, background load %d spinning threads, %u CPUs, timer spin margin %lld us\n",
              seconds, load_threads, cpus, static_cast<long long>(spin_margin_ns / 1000));
  if (host_cpu >= 0)
    std::printf("timer thread and workers on CPU %d, bare loop on CPU %d\n", host_cpu, bare_cpu);
  else
    std::printf("threads not pinned\n");
  if (!want_rt)
    std::printf("priority: normal (real-time not asked for)\n");
  else if (rt)
    std::printf("priority: SCHED_FIFO %d for the timer thread, the workers and the bare loop\n", kRtPriority);
  else
    std::printf("priority: normal; SCHED_FIFO refused (%s)\n",
                std::strerror(timer_err ? timer_err : worker_err ? worker_err : bare.sched_error));
  std::printf("%-16s %8s %10s %10s %10s %10s %8s\n", "", "samples", "rate Hz", "median us", "p99 us",
              "max us", "skipped");
  std::printf("%-16s %8zu %10.2f %10.1f %10.1f %10.1f %8llu\n", "sampling pass", ps.n, pass_hz, ps.median_us,
              ps.p99_us, ps.max_us, static_cast<unsigned long long>(skipped));
  std::printf("%-16s %8zu %10.2f %10.1f %10.1f %10.1f %8s\n", "bare loop", bs.n, bare_hz, bs.median_us,
              bs.p99_us, bs.max_us, "-");
  std::printf("%-16s %8zu %10s %10.1f %10.1f %10.1f %8s   (timer thread alone)\n", "timer callback", cs.n, "",
              cs.median_us, cs.p99_us, cs.max_us, "-");
  std::printf("%-16s %8zu %10s %10.1f %10.1f %10.1f %8s   (queue_work to the item's start)\n", "dispatch", ds.n,
              "", ds.median_us, ds.p99_us, ds.max_us, "-");
  std::printf("p99 ratio pass/bare: %.2f (goal <= 1.2)\n", bs.p99_us > 0 ? ps.p99_us / bs.p99_us : 0.0);
  std::printf("max lateness: pass %.1f us, bare loop %.1f us (goal for the pass: < 1000 with real-time priority)\n",
              ps.max_us, bs.max_us);
  std::printf("timer expiries: %llu   capture records missed: %llu   host-to-monotonic offset: %lld ns\n",
              static_cast<unsigned long long>(expiries_at_end), static_cast<unsigned long long>(missed_records),
              static_cast<long long>(host_to_mono));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int load_threads = static_cast<int>(std::thread::hardware_concurrency());
  bool rt = true;
  bool pin = true;
  std::int64_t spin_margin_ns = host::TimerBase::kDefaultSpinMarginNs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (a == "--load" && i + 1 < argc) load_threads = std::atoi(argv[++i]);
    else if (a == "--no-rt") rt = false;
    else if (a == "--no-pin") pin = false;
    else if (a == "--spin-margin-us" && i + 1 < argc) spin_margin_ns = std::atoll(argv[++i]) * 1000;
    else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--load THREADS] [--no-rt] [--no-pin] [--spin-margin-us US]\n", argv[0]);
      return 2;
    }
  }
  return run(seconds, load_threads, rt, spin_margin_ns, pin);
}

// High-resolution timers of the host: one base on the host's clock (it is
// CLOCK_MONOTONIC, the only clock the module asks for) and one timer thread,
// "hrtimer", that runs the expired callbacks one at a time in order of
// expiry, in atomic context.
//
// - Armed timers wait in a queue ordered by expiry, then by the order in
//   which they were armed, so equal expiries fire the same way in every run.
// - The thread sleeps on the clock until the first expiry; arming a timer
//   that becomes the first wakes it. In virtual time a timer fires exactly at
//   its expiry. In real time the thread (with the smallest timer slack: the
//   module asks for none) wakes a margin before the expiry and spins the
//   rest, as a hardware timer fires on time; see set_spin_margin.
// - A callback runs without the clock's lock (it calls down_trylock,
//   queue_work, ...) and inside AtomicContext: a sleeping call in it is
//   reported. While it runs the timer is neither queued nor cancellable;
//   hrtimer_cancel waits for it, as the kernel's does. If it returns
//   HRTIMER_RESTART and nobody re-armed the timer meanwhile, the timer is
//   queued again at the expiry the callback left (hrtimer_forward). So a
//   cancel that waited for a callback returns 1 only when the callback
//   re-armed the timer, 0 when it returned HRTIMER_NORESTART.
// - Checked always (reported): arming or forwarding a timer that was never
//   initialised, hrtimer_init or hrtimer_forward on a queued timer, a timer
//   queued twice, a restart whose expiry is not in the future (in a kernel
//   the callback would run again at once), hrtimer_cancel from the timer's
//   own callback (it would wait for itself), and a module that unloads with
//   a timer of its own still armed or running.
// - kfree of memory that holds an armed timer (debug objects' "free
//   active"): reported with the timer's function, and the timer is taken
//   off the queue before the memory goes. A timer whose callback runs and
//   has not re-armed it is inactive, as in the kernel.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/time/clock.h"
#include "host/module/module_loader.h"
#include "host/sched/service_thread.h"

// The kernel headers stay out of this one (their macros, such as __init,
// clash with the C++ library's names): the module's types are declared here.
struct hrtimer;
struct module;

namespace host {

class TimerBase {
 public:
  TimerBase();
  ~TimerBase();
  TimerBase(const TimerBase&) = delete;
  TimerBase& operator=(const TimerBase&) = delete;

  // The host's timer base, created on first use.
  static TimerBase& get();

  using ktime = std::int64_t;  // ktime_t: nanoseconds

  // `mode` is an enum hrtimer_mode.
  void init(hrtimer* timer, int clock_id, int mode);
  void start(hrtimer* timer, ktime tim, int mode);
  int cancel(hrtimer* timer);
  // kfree of [begin, begin + size): reports and dequeues each armed timer
  // in it. Looks at the armed timers only, not at the memory.
  static void check_free(const void* begin, std::size_t size);
  std::uint64_t forward(hrtimer* timer, ktime now, ktime interval);
  ktime now() const;

  // Observers for tests and tools.
  std::size_t armed() const;                 // timers queued now
  std::uint64_t expiries() const;            // callbacks run so far
  bool active(const hrtimer* timer) const;   // queued or running its callback
  ktime expiry(const hrtimer* timer) const;  // its expiry as it stands

  // Real clock only: the thread wakes this long before an expiry and spins
  // the rest, so that callbacks run on time rather than when a sleeping
  // thread gets woken (0: no spinning). Costs margin / period of one CPU
  // while a periodic timer is armed.
  static constexpr ktime kDefaultSpinMarginNs = 100000;
  void set_spin_margin(ktime ns) {
    spin_margin_ns_.store(ns < 0 ? 0 : ns, std::memory_order_relaxed);
  }

  // Scheduling of the timer thread (real-time runs): 0 or an errno.
  int set_scheduling(int policy, int priority) { return thread_.set_scheduling(policy, priority); }
  int set_affinity(int cpu) { return thread_.set_affinity(cpu); }

 private:
  struct Entry {
    ktime expires;
    std::uint64_t seq;
    hrtimer* timer;
    bool operator<(const Entry& o) const {
      return expires != o.expires ? expires < o.expires : seq < o.seq;
    }
  };

  void run(Task& self);
  void expire_first(std::unique_lock<std::mutex>& lk);
  void enqueue(hrtimer* timer);
  void dequeue(hrtimer* timer);
  void check_unload(const module* owner, const std::string& name);

  Clock& clock_;
  bool stopping_ = false;  // guarded by clock_.lock(), as is everything below
  std::set<Entry> queue_;
  std::uint64_t next_seq_ = 0;
  hrtimer* running_ = nullptr;         // the timer whose callback runs now
  bool running_freed_ = false;         // kfree'd by its callback: not to be touched again
  std::vector<Task*> cancel_waiters_;  // hrtimer_cancel callers waiting for running_
  std::atomic<std::uint64_t> expiries_{0};
  UnloadChecks::Registration unload_check_;
  std::atomic<ktime> spin_margin_ns_{kDefaultSpinMarginNs};
  ServiceThread thread_;  // last: starts once the state above exists
};

}  // namespace host

// One clock for the whole host, virtual or real, behind one interface.
//
// Every blocking primitive of the host (mutexes, semaphores, completions,
// waiting for work, msleep, bus time, the timer thread) waits through
// Clock::block and is released by Clock::wake, all under the scheduler lock
// `Clock::lock()`. That lock also guards the state of those primitives, so a
// check of a condition and the decision to block are one atomic step.
//
// Virtual clock: time moves only when no task is running, that is when every
// task known to the clock is blocked or sleeping, and then jumps to the
// earliest deadline. A wake-up marks the woken task running before it is
// signalled, so time cannot jump past a wake-up still on its way. Events with
// equal time run in order of their `Order` class, then first come first
// served. If every task is blocked and none has a deadline, the clock reports
// a deadlock naming where each task waits, instead of hanging.
//
// Serial virtual clock (HostOptions::serial): as the virtual clock, but only
// one task runs at a time, as on one CPU without preemption. A task that
// becomes running (woken, attached, its deadline come) waits for the CPU in
// the order in which that happened, and the CPU passes on only when the task
// holding it blocks or leaves. So nothing is left to the machine's thread
// scheduler, and a run with several tasks replays exactly.
//
// Real clock: deadlines are steady_clock instants; nothing is counted.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/sched/task.h"

namespace host {

using hw::Time;

enum class ClockMode { Virtual, Real };

// Among events of the same instant, Normal ones run first; Settle events run
// only once everything due at that instant has run and blocked again.
enum class Order : std::uint8_t { Normal = 0, Settle = 1 };

class Clock {
 public:
  virtual ~Clock() = default;

  virtual ClockMode mode() const = 0;
  virtual Time now() const = 0;

  // The scheduler lock; held around every call below.
  std::mutex& lock() { return lock_; }

  // Makes the calling thread a task of the clock, counted as running.
  virtual void attach(std::unique_lock<std::mutex>& lk, Task& task) = 0;
  // The calling thread begins to run as `task`, attached before: on the
  // serial clock it waits for its turn.
  virtual void start(std::unique_lock<std::mutex>&, Task&) {}
  virtual void detach(std::unique_lock<std::mutex>& lk, Task& task) = 0;

  // Blocks `self` (the calling thread's task) until `wake` is called for it
  // or, with a deadline, until the clock reaches the deadline. Returns true
  // when woken, false on the deadline.
  virtual bool block(std::unique_lock<std::mutex>& lk, Task& self, const char* where,
                     std::optional<Time> deadline, Order order = Order::Normal) = 0;

  // Makes a blocked or sleeping task running again; no effect on a running one.
  virtual void wake(Task& task) = 0;

  // Number of tasks known to the clock (for tests and reports).
  virtual int tasks() const = 0;

 protected:
  std::mutex lock_;
};

std::unique_ptr<Clock> make_clock(ClockMode mode, bool serial = false);

// `at + after`, or the end of time when that overflows: a deadline this far
// off never comes, as ktime_add_safe makes it in Linux.
constexpr Time time_add_safe(Time at, Time after) {
  return after > Time::max() - at ? Time::max() : at + after;
}

// Sleeps the calling task until `deadline` on the host clock.
void sleep_until(Time deadline, const char* where, Order order = Order::Normal);

// RAII membership of the calling thread in the host clock, for a thread the
// host did not start (a FUSE thread, the thread that boots the host). It can
// only attach itself, so whoever waits for it may block before it has
// joined; a thread the host or a test starts is a ServiceThread
// (host/sched/service_thread.h), which its creator attaches.
class ClockThread {
 public:
  explicit ClockThread(std::string name);
  ~ClockThread();
  ClockThread(const ClockThread&) = delete;
  ClockThread& operator=(const ClockThread&) = delete;
  Task& task() { return task_; }

 private:
  Task task_;
  Task* previous_;
};

}  // namespace host

// A thread known to the host's clock. The module sees only the opaque
// `struct task_struct *`; the host keeps each thread's scheduling state,
// execution context and held locks here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/sim_time.h"

struct mutex;

struct task_struct {
  enum class State : std::uint8_t { Running, Blocked, Sleeping };

  explicit task_struct(std::string n) : name(std::move(n)) {}
  task_struct(const task_struct&) = delete;
  task_struct& operator=(const task_struct&) = delete;

  std::string name;
  std::uint64_t id = 0;  // order of joining the clock; breaks ties between equal deadlines
  std::condition_variable cv;
  State state = State::Running;
  // Set by the waker under the clock's lock, consumed by the waiter; atomic
  // so that a waiter may watch it for a moment without the lock.
  std::atomic<bool> woken = false;
  bool timed_out = false;  // the wake-up came from the deadline
  const char* where = "";  // what the task waits for, for deadlock reports
  hw::Time deadline{};     // valid while Sleeping
  std::uint64_t wait_seq = 0;  // identifies the task's live clock event

  int atomic_depth = 0;                // > 0: atomic context (timer callbacks)
  bool holds_work = false;             // queued work in atomic context: released at its end
  std::vector<const mutex*> held;      // module mutexes held, for the lock checker
};

namespace host {
using Task = task_struct;

// The calling thread's task, or nullptr when the thread is not known to the clock.
Task* current_task();
void set_current_task(Task* task);
}  // namespace host

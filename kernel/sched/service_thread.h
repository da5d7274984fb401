// A thread of a host service (the timer base, the work queue's workers)
// that takes part in the clock from the moment it is created.
//
// The creating thread attaches the new task to the clock, so it counts as
// running before the thread exists: virtual time cannot jump past a service
// that is still starting up. The thread detaches itself when its body
// returns; the destructor joins it. The owner tells the body to return (a
// flag under the clock's lock and a wake of task()) before destroying this.
#pragma once

#include <pthread.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "kernel/time/clock.h"
#include "kernel/host.h"

namespace kernel {

class ServiceThread {
 public:
  ServiceThread(std::string name, std::function<void(Task&)> body) : task_(std::move(name)) {
    Clock& clock = host_clock();
    {
      std::unique_lock lk(clock.lock());
      clock.attach(lk, task_);
    }
    thread_ = std::thread([this, &clock, body = std::move(body)] {
      set_current_task(&task_);
      body(task_);
      std::unique_lock lk(clock.lock());
      clock.detach(lk, task_);
      set_current_task(nullptr);
    });
  }
  ~ServiceThread() { thread_.join(); }
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;

  Task& task() { return task_; }

  // pthread_setschedparam on the thread: 0 or an errno (EPERM without the
  // privilege for a real-time policy).
  int set_scheduling(int policy, int priority) {
    sched_param p{};
    p.sched_priority = priority;
    return pthread_setschedparam(thread_.native_handle(), policy, &p);
  }
  // Runs the thread on `cpu` only: 0 or an errno.
  int set_affinity(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(thread_.native_handle(), sizeof set, &set);
  }

 private:
  Task task_;
  std::thread thread_;
};

}  // namespace kernel

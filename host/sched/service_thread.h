// A thread that takes part in the clock from the moment it is created: the
// threads of the host's services (the timer base, the work queue's workers)
// and the helper tasks of tests.
//
// The creating thread attaches the new task to the clock, so it counts as
// running before the thread exists: nobody can block, and virtual time
// cannot jump, while a task is still on its way in. The thread detaches
// itself when its body returns.
//
// join() (and the destructor) waits through the clock: a joiner that is a
// task blocks on the clock until the body has returned, so time goes on for
// the thread it waits for (a plain join would hold time still, and a body
// that sleeps would never wake). Everyone blocked and nobody waiting for
// time is a deadlock, reported as such. The owner of a service tells the
// body to return (a flag under the clock's lock and a wake of task()) before
// joining.
#pragma once

#include <pthread.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "host/time/clock.h"

namespace host {

class ServiceThread {
 public:
  ServiceThread(std::string name, std::function<void(Task&)> body);
  ~ServiceThread() { join(); }
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;

  Task& task() { return task_; }

  // Waits until the body has returned (through the clock when the caller
  // is a task) and joins the thread. Idempotent.
  void join();

  // pthread_setschedparam on the thread: 0 or an errno (EPERM without the
  // privilege for a real-time policy).
  int set_scheduling(int policy, int priority);
  // Runs the thread on `cpu` only: 0 or an errno.
  int set_affinity(int cpu);

 private:
  Clock& clock_;
  Task task_;
  std::string join_where_;   // what a joiner waits in, for deadlock reports
  bool finished_ = false;    // guarded by clock_.lock()
  Task* joiner_ = nullptr;   // guarded by clock_.lock()
  std::thread thread_;
};

}  // namespace host

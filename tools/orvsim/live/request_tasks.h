// The host tasks that carry out the live mount's requests.
//
// libfuse hands requests to a thread the host's clock does not know, and the
// driver may only run in a task of the clock (its mutexes, sleeps and bus
// transfers block through the clock). So each request becomes a job for one
// of these tasks. A task that is busy with a job that blocks (a probe that
// upgrades firmware, a slow bus) holds up nothing else: when no task is
// idle, a new one starts, up to `max_tasks`; only beyond that do jobs wait
// in line. Idle tasks wait for jobs through the clock; one that has had no
// job for `kIdleTimeout` ends, so that once a burst of requests is over the
// server is back to the threads it had before (the next request starts a
// task again). Ended tasks are joined by the next submit() or at
// destruction.
//
// submit() may be called from any thread, known to the clock or not.
// Destruction runs the jobs already queued, then stops and joins the tasks.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/sched/service_thread.h"
#include "host/time/clock.h"

namespace orvsim::live {

class RequestTasks {
 public:
  static constexpr std::size_t kDefaultMaxTasks = 64;
  // Long enough that a program polling a file a few times a second keeps
  // its task; short enough that the threads of a burst go soon after it.
  static constexpr std::chrono::milliseconds kIdleTimeout{250};

  explicit RequestTasks(std::size_t max_tasks = kDefaultMaxTasks);
  ~RequestTasks();
  RequestTasks(const RequestTasks&) = delete;
  RequestTasks& operator=(const RequestTasks&) = delete;

  void submit(std::function<void()> job);

  // Tasks running now (busy or idle).
  std::size_t tasks() const;

 private:
  void serve(host::Task& self);
  // Whether idle `self` ends now, on its timeout: it leaves the idle list.
  bool retire(host::Task& self);
  // Joins the threads of ended tasks.
  void reap();

  host::Clock& clock_;
  const std::size_t max_tasks_;
  // Guarded by clock_.lock(), the lock every wait and wake of the clock takes.
  std::deque<std::function<void()>> queue_;
  std::vector<host::Task*> idle_;
  std::vector<host::Task*> ended_;  // their bodies have returned, or are about to
  std::size_t running_ = 0;         // tasks started and not ended
  std::size_t named_ = 0;           // tasks ever started, for their names
  bool stopping_ = false;
  // The threads; only submit() and the destructor touch the list.
  std::mutex threads_lock_;
  std::vector<std::unique_ptr<host::ServiceThread>> threads_;
};

}  // namespace orvsim::live

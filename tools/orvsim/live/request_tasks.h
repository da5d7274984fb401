// The host tasks that carry out the live mount's requests.
//
// libfuse hands requests to a thread the host's clock does not know, and the
// driver may only run in a task of the clock (its mutexes, sleeps and bus
// transfers block through the clock). So each request becomes a job for one
// of these tasks. A task that is busy with a job that blocks (a probe that
// upgrades firmware, a slow bus) holds up nothing else: when no task is
// idle, a new one starts, up to `max_tasks`; only beyond that do jobs wait
// in line. Tasks stay once started and wait for jobs through the clock.
//
// submit() may be called from any thread, known to the clock or not.
// Destruction runs the jobs already queued, then stops and joins the tasks.
#pragma once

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

  explicit RequestTasks(std::size_t max_tasks = kDefaultMaxTasks);
  ~RequestTasks();
  RequestTasks(const RequestTasks&) = delete;
  RequestTasks& operator=(const RequestTasks&) = delete;

  void submit(std::function<void()> job);

  // Tasks started so far.
  std::size_t tasks() const;

 private:
  void serve(host::Task& self);

  host::Clock& clock_;
  const std::size_t max_tasks_;
  // Guarded by clock_.lock(), the lock every wait and wake of the clock takes.
  std::deque<std::function<void()>> queue_;
  std::vector<host::Task*> idle_;
  std::size_t started_ = 0;
  bool stopping_ = false;
  // The threads; only submit() and the destructor touch the list.
  mutable std::mutex threads_lock_;
  std::vector<std::unique_ptr<host::ServiceThread>> threads_;
};

}  // namespace orvsim::live

/*
 * Runs a body on its own thread as a task of the clock, from attach in the constructor to detach
 * after the body. A joining task and the thread meet through finished_ and joiner_ under the
 * clock's lock; the real thread join comes last.
 */
#include "host/sched/service_thread.h"

#include "host/host.h"

namespace host {

ServiceThread::ServiceThread(std::string name, std::function<void(Task&)> body)
    : clock_(host_clock()), task_(std::move(name)), join_where_("join " + task_.name) {
  {
    std::unique_lock lk(clock_.lock());
    clock_.attach(lk, task_);
  }
  thread_ = std::thread([this, body = std::move(body)] {
    set_current_task(&task_);
    {
      std::unique_lock lk(clock_.lock());
      clock_.start(lk, task_);
    }
    body(task_);
    std::unique_lock lk(clock_.lock());
    finished_ = true;
    // The joiner runs again before this task leaves: the clock never sees
    // an instant at which neither counts.
    if (joiner_) clock_.wake(*joiner_);
    clock_.detach(lk, task_);
    set_current_task(nullptr);
  });
}

void ServiceThread::join() {
  if (!thread_.joinable()) return;
  Task* self = current_task();
  if (self && self != &task_) {
    std::unique_lock lk(clock_.lock());
    // Set under the same lock as the test of finished_: either the body has already finished, or
    // the thread finds joiner_ and wakes it. No wake-up can be lost between the two.
    joiner_ = self;
    while (!finished_) clock_.block(lk, *self, join_where_.c_str(), std::nullopt);
    joiner_ = nullptr;
  }
  thread_.join();
}

int ServiceThread::set_scheduling(int policy, int priority) {
  sched_param p{};
  p.sched_priority = priority;
  return pthread_setschedparam(thread_.native_handle(), policy, &p);
}

int ServiceThread::set_affinity(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(thread_.native_handle(), sizeof set, &set);
}

}  // namespace host

#include "tools/orvsim/live/request_tasks.h"

#include <algorithm>
#include <string>
#include <utility>

#include "host/host.h"

namespace orvsim::live {

RequestTasks::RequestTasks(std::size_t max_tasks)
    : clock_(host::host_clock()), max_tasks_(max_tasks == 0 ? 1 : max_tasks) {}

RequestTasks::~RequestTasks() {
  {
    std::unique_lock lk(clock_.lock());
    stopping_ = true;
    for (host::Task* t : idle_) clock_.wake(*t);
    idle_.clear();
  }
  std::lock_guard g(threads_lock_);
  threads_.clear();  // each task runs what is queued, then returns; joined here
}

void RequestTasks::submit(std::function<void()> job) {
  std::size_t number = 0;
  {
    std::unique_lock lk(clock_.lock());
    queue_.push_back(std::move(job));
    if (!idle_.empty()) {
      host::Task* t = idle_.back();
      idle_.pop_back();
      clock_.wake(*t);
      return;
    }
    if (running_ == max_tasks_) return;  // it waits for the first task to come free
    ++running_;
    number = ++named_;
  }
  reap();
  // Made and listed under the list's lock, so that reap() finds every
  // ended task's thread in the list.
  std::lock_guard g(threads_lock_);
  threads_.push_back(std::make_unique<host::ServiceThread>(
      "live request " + std::to_string(number), [this](host::Task& self) { serve(self); }));
}

std::size_t RequestTasks::tasks() const {
  std::unique_lock lk(clock_.lock());
  return running_;
}

void RequestTasks::serve(host::Task& self) {
  std::unique_lock lk(clock_.lock());
  for (;;) {
    while (queue_.empty() && !stopping_) {
      // submit() or the destructor takes this task off the idle list
      // before it wakes it.
      idle_.push_back(&self);
      const bool woken = clock_.block(lk, self, "live mount: waiting for a request",
                                      host::time_add_safe(clock_.now(), kIdleTimeout));
      if (!woken && retire(self)) return;
    }
    if (queue_.empty()) return;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    job();
    job = nullptr;  // what the job holds goes outside the clock's lock
    lk.lock();
  }
}

bool RequestTasks::retire(host::Task& self) {
  const auto it = std::find(idle_.begin(), idle_.end(), &self);
  if (it == idle_.end()) return false;  // taken for a job (or stopped) as its time ran out
  idle_.erase(it);
  --running_;
  ended_.push_back(&self);
  return true;
}

void RequestTasks::reap() {
  std::vector<std::unique_ptr<host::ServiceThread>> done;
  {
    std::lock_guard g(threads_lock_);
    std::vector<host::Task*> ended;
    {
      std::unique_lock lk(clock_.lock());
      ended.swap(ended_);
    }
    for (auto& thread : threads_)
      if (std::find(ended.begin(), ended.end(), &thread->task()) != ended.end()) done.push_back(std::move(thread));
    std::erase(threads_, nullptr);
  }
  // ~ServiceThread joins each, outside the list's lock.
}

}  // namespace orvsim::live

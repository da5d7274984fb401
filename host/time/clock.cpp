#include "host/time/clock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <queue>
#include <set>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/locking/report.h"

namespace host {
namespace {

thread_local Task* this_task = nullptr;

// A pending wake-up of a sleeping task. Events are never removed early: a
// task woken before its deadline bumps its wait_seq, and the stale event is
// dropped when it comes up (lazy deletion keeps scheduling O(log n)).
// Events of one instant run by order class, then by the task's join order,
// never by which thread happened to queue first: equal deadlines resolve the
// same way in every run.
struct Event {
  Time time;
  Order order;
  std::uint64_t task_id;
  std::uint64_t seq;
  Task* task;
  bool operator>(const Event& o) const {
    if (time != o.time) return time > o.time;
    if (order != o.order) return order > o.order;
    if (task_id != o.task_id) return task_id > o.task_id;
    return seq > o.seq;
  }
};

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(bool serial) : serial_(serial) {}

  ClockMode mode() const override { return ClockMode::Virtual; }

  Time now() const override { return Time(now_ns_.load(std::memory_order_acquire)); }

  void attach(std::unique_lock<std::mutex>&, Task& task) override {
    task.state = Task::State::Running;
    task.id = ++joined_;
    tasks_.insert(&task);
    ++running_;
    ready(task);
  }

  void start(std::unique_lock<std::mutex>& lk, Task& self) override {
    while (serial_ && cpu_ != &self) self.cv.wait(lk);
  }

  void detach(std::unique_lock<std::mutex>& lk, Task& task) override {
    tasks_.erase(&task);
    if (task.state == Task::State::Running) --running_;
    task.wait_seq = 0;
    if (serial_) {
      std::erase(ready_, &task);
      if (cpu_ == &task) cpu_ = nullptr;
      dispatch();
    }
    if (running_ == 0 && !tasks_.empty()) advance(lk, nullptr);
  }

  bool block(std::unique_lock<std::mutex>& lk, Task& self, const char* where,
             std::optional<Time> deadline, Order order) override {
    if (self.state != Task::State::Running)
      report(ReportKind::Clock, "task " + self.name + " blocks while not running");
    self.woken = false;
    self.timed_out = false;
    self.where = where;
    if (deadline) {
      Time t = *deadline;
      if (t < now()) {
        report(ReportKind::Clock, "event in the past: " + self.name + " at " +
                                      std::to_string(t.count()) + " ns, now " +
                                      std::to_string(now().count()) + " ns");
        t = now();
      }
      self.state = Task::State::Sleeping;
      self.deadline = t;
      self.wait_seq = ++seq_;
      events_.push(Event{t, order, self.id, self.wait_seq, &self});
    } else {
      self.state = Task::State::Blocked;
    }
    --running_;
    if (serial_) {
      cpu_ = nullptr;
      dispatch();
    }
    if (running_ == 0) advance(lk, &self);
    if (!self.woken && !serial_) await_hand_off(lk, self);
    while (!self.woken || (serial_ && cpu_ != &self)) self.cv.wait(lk);
    return !self.timed_out;
  }

  void wake(Task& task) override {
    if (task.state == Task::State::Running) return;
    task.state = Task::State::Running;
    task.wait_seq = 0;  // its deadline event, if any, is now stale
    task.woken = true;
    task.timed_out = false;
    ++running_;
    if (serial_)
      ready(task);
    else
      task.cv.notify_one();
  }

  int tasks() const override { return static_cast<int>(tasks_.size()); }

 private:
  // In virtual time a task is mostly woken a few microseconds after it
  // blocks (the timer thread hands a tick to a worker, the worker's pass
  // ends and the advancing task goes on); waking a thread asleep in the
  // kernel costs more than that. So the task watches its flag for a while
  // before it sleeps, yielding the CPU on each look so that the task it
  // waits for runs first on a machine short of CPUs.
  static void await_hand_off(std::unique_lock<std::mutex>& lk, Task& self) {
    constexpr auto kWatch = std::chrono::microseconds(50);
    lk.unlock();
    const auto until = std::chrono::steady_clock::now() + kWatch;
    while (!self.woken.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    lk.lock();
  }

  // No task runs: jump to the earliest live deadline and wake its task.
  void advance(std::unique_lock<std::mutex>&, Task* self) {
    while (!events_.empty()) {
      Event ev = events_.top();
      events_.pop();
      Task& t = *ev.task;
      if (t.state != Task::State::Sleeping || t.wait_seq != ev.seq) continue;
      if (ev.time < now()) report(ReportKind::Clock, "clock event lies in the past");
      now_ns_.store(ev.time.count(), std::memory_order_release);
      t.state = Task::State::Running;
      t.wait_seq = 0;
      t.woken = true;
      t.timed_out = true;
      ++running_;
      if (serial_)
        ready(t);
      else if (&t != self)
        t.cv.notify_one();
      return;
    }
    deadlock();
  }

  // One task at a time (serial): a task that becomes running waits for the
  // CPU in the order it became running; the CPU passes on when its holder
  // blocks or leaves.
  void ready(Task& task) {
    if (!serial_) return;
    ready_.push_back(&task);
    dispatch();
  }
  void dispatch() {
    if (cpu_ || ready_.empty()) return;
    cpu_ = ready_.front();
    ready_.pop_front();
    cpu_->cv.notify_one();
  }

  [[noreturn]] void deadlock() {
    std::string msg = "deadlock: every task is blocked and none waits for time at " +
                      std::to_string(now().count()) + " ns:";
    for (Task* t : tasks_) msg += "\n  " + t->name + " waits in " + t->where;
    std::fprintf(stderr, "%s\n", msg.c_str());
    std::fflush(stderr);
    std::abort();
  }

  const bool serial_;
  Task* cpu_ = nullptr;       // serial: the task that runs
  std::deque<Task*> ready_;   // serial: running tasks waiting for the CPU, in order
  std::atomic<std::int64_t> now_ns_{0};
  int running_ = 0;
  std::uint64_t seq_ = 0;
  std::uint64_t joined_ = 0;
  std::set<Task*> tasks_;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
};

class RealClock final : public Clock {
 public:
  RealClock() : boot_(std::chrono::steady_clock::now()) {}

  ClockMode mode() const override { return ClockMode::Real; }

  Time now() const override {
    return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now() - boot_);
  }

  void attach(std::unique_lock<std::mutex>&, Task& task) override {
    task.state = Task::State::Running;
    ++tasks_;
  }
  void detach(std::unique_lock<std::mutex>&, Task&) override { --tasks_; }

  bool block(std::unique_lock<std::mutex>& lk, Task& self, const char* where,
             std::optional<Time> deadline, Order) override {
    self.woken = false;
    self.where = where;
    self.state = deadline ? Task::State::Sleeping : Task::State::Blocked;
    while (!self.woken) {
      if (!deadline) {
        self.cv.wait(lk);
      } else if (self.cv.wait_until(lk, boot_ + *deadline) == std::cv_status::timeout &&
                 !self.woken) {
        self.state = Task::State::Running;
        return false;
      }
    }
    return true;
  }

  void wake(Task& task) override {
    if (task.state == Task::State::Running) return;
    task.state = Task::State::Running;
    task.woken = true;
    task.cv.notify_one();
  }

  int tasks() const override { return tasks_; }

 private:
  std::chrono::steady_clock::time_point boot_;
  int tasks_ = 0;
};

}  // namespace

Task* current_task() { return this_task; }
void set_current_task(Task* task) { this_task = task; }

std::unique_ptr<Clock> make_clock(ClockMode mode, bool serial) {
  if (mode == ClockMode::Real) return std::make_unique<RealClock>();
  return std::make_unique<VirtualClock>(serial);
}

void sleep_until(Time deadline, const char* where, Order order) {
  Clock& clock = host_clock();
  Task& self = require_task("sleep");
  std::unique_lock lk(clock.lock());
  while (clock.block(lk, self, where, deadline, order)) {
    // Woken early by someone who had no business with this sleep: sleep on.
  }
}

ClockThread::ClockThread(std::string name) : task_(std::move(name)), previous_(this_task) {
  Clock& clock = host_clock();
  std::unique_lock lk(clock.lock());
  clock.attach(lk, task_);
  clock.start(lk, task_);
  this_task = &task_;
}

ClockThread::~ClockThread() {
  Clock& clock = host_clock();
  std::unique_lock lk(clock.lock());
  clock.detach(lk, task_);
  this_task = previous_;
}

}  // namespace host

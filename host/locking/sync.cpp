// Mutexes, semaphores, completions and sleeps. Their state is guarded by the
#pragma GCC diagnostic ignored "-Wdangling-pointer"  // waiters unlink before they return
// clock's scheduler lock, and a task waits on one through Clock::block, so
// that virtual time knows who is blocked. Ownership passes directly to the
// first waiter (FIFO hand-off): the order in which waiters get a lock is
// fixed by the order in which they queued, not by thread timing.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>

#include "host/locking/context.h"
#include "host/host.h"
#include "host/locking/report.h"

extern "C" {
#include <linux/completion.h>
#include <linux/delay.h>
#include <linux/ktime.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/semaphore.h>
}

namespace host {
namespace {

// A task queued on a primitive; lives on the waiting task's stack.
struct Waiter {
  list_head node;
  Task* task;
  bool granted = false;
};

Waiter* pop_waiter(list_head* head) {
  if (list_empty(head)) return nullptr;
  list_head* n = head->next;
  list_del_init(n);
  return reinterpret_cast<Waiter*>(reinterpret_cast<char*>(n) - offsetof(Waiter, node));
}

// Queues the calling task on `head` and blocks until a waker grants it.
void wait_granted(std::unique_lock<std::mutex>& lk, Clock& clock, Task& self, list_head* head,
                  const char* where) {
  Waiter w{{nullptr, nullptr}, &self};
  list_add_tail(&w.node, head);
  while (!w.granted) clock.block(lk, self, where, std::nullopt);
}

void grant(Clock& clock, Waiter* w) {
  w->granted = true;
  clock.wake(*w->task);
}

void ensure_list(list_head* head) {
  if (!head->next) INIT_LIST_HEAD(head);
}

std::string lock_name(const mutex* m) { return m->name ? m->name : "(unnamed mutex)"; }

}  // namespace

}  // namespace host

using host::Clock;
using host::host_clock;
using host::report;
using host::ReportKind;
using host::Task;

extern "C" {

void __mutex_init(struct mutex* lock, const char* name) {
  lock->owner = nullptr;
  INIT_LIST_HEAD(&lock->wait_list);
  lock->name = name;
  lock->magic = MUTEX_MAGIC;
}

void mutex_lock(struct mutex* lock) {
  host::might_sleep("mutex_lock");
  Clock& clock = host_clock();
  Task& self = host::require_task("mutex_lock");
  std::unique_lock lk(clock.lock());
  if (lock->magic != MUTEX_MAGIC) report(ReportKind::Lock, "mutex_lock on a mutex that was never initialised");
  host::ensure_list(&lock->wait_list);
  if (lock->owner == &self) {
    report(ReportKind::Lock, "recursive locking of " + host::lock_name(lock) + " by " + self.name);
  }
  for (const mutex* held : self.held)
    report(ReportKind::Lock, "lock checker: " + self.name + " takes " + host::lock_name(lock) +
                                 " while holding " + host::lock_name(held));
  if (lock->owner) host::wait_granted(lk, clock, self, &lock->wait_list, lock->name ? lock->name : "mutex");
  else lock->owner = &self;
  self.held.push_back(lock);
}

int mutex_trylock(struct mutex* lock) {
  Clock& clock = host_clock();
  Task& self = host::require_task("mutex_trylock");
  std::unique_lock lk(clock.lock());
  host::ensure_list(&lock->wait_list);
  if (lock->owner) return 0;
  for (const mutex* held : self.held)
    report(ReportKind::Lock, "lock checker: " + self.name + " takes " + host::lock_name(lock) +
                                 " while holding " + host::lock_name(held));
  lock->owner = &self;
  self.held.push_back(lock);
  return 1;
}

void mutex_unlock(struct mutex* lock) {
  Clock& clock = host_clock();
  Task& self = host::require_task("mutex_unlock");
  std::unique_lock lk(clock.lock());
  if (lock->owner != &self) {
    report(ReportKind::Lock, "mutex " + host::lock_name(lock) + " released by " + self.name +
                                 ", which does not hold it");
    return;
  }
  self.held.erase(std::find(self.held.begin(), self.held.end(), lock));
  host::ensure_list(&lock->wait_list);
  if (host::Waiter* w = host::pop_waiter(&lock->wait_list)) {
    lock->owner = w->task;
    host::grant(clock, w);
  } else {
    lock->owner = nullptr;
  }
}

int mutex_is_locked(struct mutex* lock) {
  std::unique_lock lk(host_clock().lock());
  return lock->owner != nullptr;
}

void sema_init(struct semaphore* sem, int val) {
  sem->count = static_cast<unsigned>(val);
  INIT_LIST_HEAD(&sem->wait_list);
}

void down(struct semaphore* sem) {
  host::might_sleep("down");
  Clock& clock = host_clock();
  Task& self = host::require_task("down");
  std::unique_lock lk(clock.lock());
  host::ensure_list(&sem->wait_list);
  if (sem->count > 0) {
    --sem->count;
    return;
  }
  host::wait_granted(lk, clock, self, &sem->wait_list, "semaphore");
}

int down_interruptible(struct semaphore* sem) {
  down(sem);  // the host delivers no signals
  return 0;
}

int down_trylock(struct semaphore* sem) {
  std::unique_lock lk(host_clock().lock());
  if (sem->count == 0) return 1;
  --sem->count;
  return 0;
}

void up(struct semaphore* sem) {
  Clock& clock = host_clock();
  std::unique_lock lk(clock.lock());
  host::ensure_list(&sem->wait_list);
  if (host::Waiter* w = host::pop_waiter(&sem->wait_list)) host::grant(clock, w);
  else ++sem->count;
}

void init_completion(struct completion* x) {
  x->done = 0;
  INIT_LIST_HEAD(&x->wait);
}

void wait_for_completion(struct completion* x) {
  host::might_sleep("wait_for_completion");
  Clock& clock = host_clock();
  Task& self = host::require_task("wait_for_completion");
  std::unique_lock lk(clock.lock());
  if (x->done > 0) {
    if (x->done != UINT_MAX) --x->done;
    return;
  }
  host::wait_granted(lk, clock, self, &x->wait, "completion");
}

// Waits as schedule_timeout does: until the tick boundary `timeout` jiffies
// after the current jiffy, or without limit for MAX_SCHEDULE_TIMEOUT. A
// completion that arrives with the expiry still counts.
unsigned long wait_for_completion_timeout(struct completion* x, unsigned long timeout) {
  host::might_sleep("wait_for_completion_timeout");
  Clock& clock = host_clock();
  Task& self = host::require_task("wait_for_completion_timeout");
  if (static_cast<long>(timeout) < 0) {
    // The kernel logs "schedule_timeout: wrong timeout value" and times out.
    report(ReportKind::Usage, "wait_for_completion_timeout: wrong timeout value " + std::to_string(timeout));
    return 0;
  }
  const host::Jiffies& jiffies = host::host_jiffies();
  std::unique_lock lk(clock.lock());
  if (x->done > 0) {
    if (x->done != UINT_MAX) --x->done;
    return timeout ? timeout : 1;
  }
  const std::optional<host::Time> expiry = jiffies.timeout_expiry(clock.now(), timeout);
  host::Waiter w{{nullptr, nullptr}, &self};
  list_add_tail(&w.node, &x->wait);
  while (!w.granted) {
    if (!clock.block(lk, self, "completion (timeout)", expiry) && !w.granted) {
      list_del_init(&w.node);
      return 0;
    }
  }
  if (!expiry) return timeout;
  const std::uint64_t now = jiffies.at(clock.now()), end = jiffies.at(*expiry);
  return now < end ? static_cast<unsigned long>(end - now) : 1;
}

void complete(struct completion* x) {
  Clock& clock = host_clock();
  std::unique_lock lk(clock.lock());
  if (host::Waiter* w = host::pop_waiter(&x->wait)) host::grant(clock, w);
  else if (x->done != UINT_MAX) ++x->done;
}

void complete_all(struct completion* x) {
  Clock& clock = host_clock();
  std::unique_lock lk(clock.lock());
  x->done = UINT_MAX;
  while (host::Waiter* w = host::pop_waiter(&x->wait)) host::grant(clock, w);
}

// On jiffies, as the kernel's: msecs_to_jiffies(msecs) + 1 ticks from the
// current jiffy, so at least msecs (host/time/jiffies.h).
void msleep(unsigned int msecs) {
  host::might_sleep("msleep");
  host::sleep_until(host::msleep_wakeup(host_clock().now(), msecs), "msleep");
}

void usleep_range(unsigned long min, unsigned long) {
  host::might_sleep("usleep_range");
  host::sleep_until(host_clock().now() + std::chrono::microseconds(min), "usleep_range");
}

ktime_t ktime_get(void) { return host_clock().now().count(); }

}  // extern "C"

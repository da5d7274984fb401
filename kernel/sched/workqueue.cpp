// The shared work queue and the module-facing calls.

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "kernel/locking/context.h"
#include "kernel/host.h"
#include "kernel/module/module_loader.h"
#include "kernel/locking/report.h"
#include "kernel/sched/work_queue.h"

extern "C" {
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/workqueue.h>
}

// The only queue the host has; its identity is all that matters.
struct workqueue_struct {
  const char* name;
};

namespace kernel {
namespace {

// work_struct.data: an initialisation mark in the upper bits, flags below.
constexpr unsigned long kInitMark = 0x776b0000ul;  // "wk"
constexpr unsigned long kMarkMask = 0xffff0000ul;
// Set from queueing until a worker takes the item. Both flags are set together when an item is
// queued again during its own run.
constexpr unsigned long kPending = 0x1ul;
constexpr unsigned long kRunning = 0x2ul;

// Lets the C calls reach the queue without a service lookup; get() falls back to the lookup while
// this is null.
std::atomic<WorkQueue*> instance{nullptr};

// Compares only the mark, so the flags in the low bits do not matter.
bool initialised(const work_struct* w) { return (w->data & kMarkMask) == kInitMark; }

std::string describe(const work_struct* w) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "work %p", static_cast<const void*>(w));
  return buf;
}

// Steps back from the list node embedded in a work item to the item itself.
work_struct* work_of(list_head* node) {
  return reinterpret_cast<work_struct*>(reinterpret_cast<char*>(node) -
                                        offsetof(work_struct, entry));
}

}  // namespace

WorkQueue::WorkQueue()
    : clock_(host_clock()),
      pending_(std::make_unique<list_head>()),
      unload_check_(Host::current().service<UnloadChecks>().add(
          [this](const module* owner, const std::string& name) { check_unload(owner, name); })) {
  // Must come before the workers start, since they walk this list as soon as they run.
  INIT_LIST_HEAD(pending_.get());
  for (int i = 0; i < kWorkers; ++i)
    workers_[i].thread = std::make_unique<ServiceThread>("kworker/" + std::to_string(i),
                                                         [this, i](Task& self) { run(i, self); });
  instance.store(this, std::memory_order_release);
}

WorkQueue::~WorkQueue() {
  instance.store(nullptr, std::memory_order_release);
  {
    std::unique_lock lk(clock_.lock());
    // Set under the clock's lock, which a worker holds from testing the flag until it blocks, so
    // the wake cannot be missed. Items still queued are not run.
    stopping_ = true;
    for (Worker& w : workers_) clock_.wake(w.thread->task());
  }
  // Joins the threads after the lock is released, because each worker needs it to leave its loop.
  for (Worker& w : workers_) w.thread.reset();
}

WorkQueue& WorkQueue::get() {
  if (WorkQueue* wq = instance.load(std::memory_order_acquire)) return *wq;
  return Host::current().service<WorkQueue>();
}

// Body of one worker: takes an item under the clock's lock, runs it unlocked, then records its end
// and wakes the waiters.
void WorkQueue::run(int index, Task& self) {
  Worker& me = workers_[index];
  std::unique_lock lk(clock_.lock());
  while (!stopping_) {
    work_struct* w = next_runnable();
    if (!w) {
      me.idle = true;
      clock_.block(lk, self, "workqueue: idle", std::nullopt);
      me.idle = false;
      // Looks at the list again after waking, as another worker may have taken the item meanwhile.
      continue;
    }
    list_del_init(&w->entry);
    // Pending is cleared before the call, so the function can queue its own item again.
    w->data = (w->data & ~kPending) | kRunning;
    me.current = w;
    work_func_t fn = w->func;
    // The function runs without the clock's lock, since it may queue, flush or sleep, which take
    // that lock.
    lk.unlock();

    fn(w);
    // A work function must leave the worker as it found it; otherwise the atomic depth or a held
    // mutex would carry over into the next item.
    if (self.atomic_depth != 0)
      report(ReportKind::Context, describe(w) + " returned in atomic context");
    for (const mutex* m : self.held)
      report(ReportKind::Lock, describe(w) + " returned holding " +
                                   std::string(m->name ? m->name : "(unnamed mutex)"));

    lk.lock();
    me.current = nullptr;
    // The item is touched again after its function has returned, so the function must not free it.
    w->data &= ~kRunning;
    ++completed_;
    // Wakes the waiters of all items; each checks its own item and waits again if that is not
    // done.
    for (Task* t : waiters_) clock_.wake(*t);
    waiters_.clear();
  }
}

// The first pending item that no other worker runs at the moment.
work_struct* WorkQueue::next_runnable() {
  for (list_head* n = pending_->next; n != pending_.get(); n = n->next) {
    work_struct* w = work_of(n);
    // Skipping an item that is still running keeps it from running on two workers at once; later
    // items may overtake it.
    if (!running(w)) return w;
  }
  return nullptr;
}

bool WorkQueue::running(const work_struct* w) const {
  return std::any_of(workers_.begin(), workers_.end(),
                     [w](const Worker& k) { return k.current == w; });
}

// With no idle worker nothing needs waking: a busy one searches the list again before it goes
// idle.
void WorkQueue::wake_idle_worker() {
  for (Worker& k : workers_)
    if (k.idle) {
      k.idle = false;  // taken: the next queue_work wakes another one
      clock_.wake(k.thread->task());
      return;
    }
}

void WorkQueue::init(work_struct* w, work_func_t func) {
  std::unique_lock lk(clock_.lock());
  // The mark is tested first, because the flag bits of memory never initialised mean nothing.
  if (initialised(w) && (w->data & (kPending | kRunning)))
    report(ReportKind::Usage, "INIT_WORK on " + describe(w) + " while it is pending or running");
  w->data = kInitMark;
  INIT_LIST_HEAD(&w->entry);
  w->func = func;
}

bool WorkQueue::queue(work_struct* w) {
  std::unique_lock lk(clock_.lock());
  if (!initialised(w) || !w->func) {
    report(ReportKind::Usage, "queue_work of " + describe(w) + ", which was never initialised");
    return false;
  }
  // An item is on the list at most once, so queueing it twice before it starts gives one run.
  if (w->data & kPending) return false;
  w->data |= kPending;
  list_add_tail(&w->entry, pending_.get());
  // If the item is running, its worker finds it again when that run ends; a worker woken now would
  // have to skip it.
  if (!running(w)) wake_idle_worker();
  return true;
}

// Waits until the item is neither queued nor running, so a run queued in the meantime is waited
// for too. The caller holds the clock's lock through lk.
void WorkQueue::wait_idle(std::unique_lock<std::mutex>& lk, work_struct* w, const char* what) {
  Task& self = require_task(what);
  while (w->data & (kPending | kRunning)) {
    // Registers anew on each turn, since a finishing worker empties the waiter list.
    waiters_.push_back(&self);
    clock_.block(lk, self, what, std::nullopt);
  }
}

bool WorkQueue::flush(work_struct* w) {
  might_sleep("flush_work");
  std::unique_lock lk(clock_.lock());
  if (!initialised(w)) return false;
  for (const Worker& k : workers_)
    if (k.current == w && current_task() == &k.thread->task()) {
      report(ReportKind::Usage,
             "flush_work of " + describe(w) + " from its own run: it would wait for itself");
      return false;
    }
  // Returns true only if there was something to wait for.
  if (!(w->data & (kPending | kRunning))) return false;
  wait_idle(lk, w, "flush_work");
  return true;
}

bool WorkQueue::cancel_sync(work_struct* w) {
  might_sleep("cancel_work_sync");
  std::unique_lock lk(clock_.lock());
  if (!initialised(w)) return false;
  for (const Worker& k : workers_)
    if (k.current == w && current_task() == &k.thread->task()) {
      report(ReportKind::Usage,
             "cancel_work_sync of " + describe(w) + " from its own run: it would wait for itself");
      return false;
    }
  // Tells whether a queued run was taken back. An item that was only running gives false, though
  // its end is still waited for below.
  bool was_pending = w->data & kPending;
  if (was_pending) {
    list_del_init(&w->entry);
    w->data &= ~kPending;
  }
  wait_idle(lk, w, "cancel_work_sync");
  return was_pending;
}

std::uint64_t WorkQueue::completed() const {
  std::unique_lock lk(clock_.lock());
  return completed_;
}

// Counts the queued items only, not those being run.
std::size_t WorkQueue::pending() const {
  std::unique_lock lk(clock_.lock());
  std::size_t n = 0;
  for (const list_head* p = pending_->next; p != pending_.get(); p = p->next) ++n;
  return n;
}

bool WorkQueue::busy(const work_struct* w) const {
  std::unique_lock lk(clock_.lock());
  return initialised(w) && (w->data & (kPending | kRunning));
}

int WorkQueue::set_scheduling(int policy, int priority) {
  int first = 0;
  for (Worker& k : workers_)
    if (int err = k.thread->set_scheduling(policy, priority); err && !first) first = err;
  return first;
}

int WorkQueue::set_affinity(int cpu) {
  int first = 0;
  for (Worker& k : workers_)
    if (int err = k.thread->set_affinity(cpu); err && !first) first = err;
  return first;
}

void WorkQueue::check_unload(const module* owner, const std::string& name) {
  const Origin mod = origin_of_module(owner);
  if (!mod) return;
  std::unique_lock lk(clock_.lock());
  auto in_module = [&](const work_struct* w) {
    // An item belongs to the module if either its structure or its function lies there; the second
    // test catches items allocated on the heap.
    return origin_of_code(w) == mod || origin_of_code(reinterpret_cast<const void*>(w->func)) == mod;
  };
  for (const Worker& k : workers_)
    if (k.current && in_module(k.current))
      report(ReportKind::Module,
             "module " + name + " unloaded while its " + describe(k.current) + " runs");
  for (list_head* n = pending_->next; n != pending_.get();) {
    work_struct* w = work_of(n);
    // Steps on before the item is unlinked, because list_del_init() points the node at itself.
    n = n->next;
    if (!in_module(w)) continue;
    report(ReportKind::Module, "module " + name + " unloaded with its " + describe(w) +
                                   " queued: it would run freed code");
    // Taken off the list after the report, so that no worker calls into the unloaded module.
    list_del_init(&w->entry);
    w->data &= ~kPending;
  }
}

}  // namespace kernel

using kernel::WorkQueue;

namespace {
workqueue_struct system_queue{"events"};
}

extern "C" {

struct workqueue_struct* system_wq = &system_queue;

void __init_work(struct work_struct* work, work_func_t func) { WorkQueue::get().init(work, func); }

bool queue_work(struct workqueue_struct* wq, struct work_struct* work) {
  // The queue is known by its address alone; all work goes to the one shared WorkQueue.
  if (wq != &system_queue) {
    kernel::report(kernel::ReportKind::Usage, "queue_work on a queue other than system_wq");
    return false;
  }
  return WorkQueue::get().queue(work);
}

bool flush_work(struct work_struct* work) { return WorkQueue::get().flush(work); }

bool cancel_work_sync(struct work_struct* work) { return WorkQueue::get().cancel_sync(work); }

}  // extern "C"

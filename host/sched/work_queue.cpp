// The shared work queue and the module-facing calls.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>

#include "host/locking/context.h"
#include "host/host.h"
#include "host/module/module_loader.h"
#include "host/locking/report.h"
#include "host/sched/work_queue.h"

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

namespace host {
namespace {

// work_struct.data: an initialisation mark in the upper bits, flags below.
constexpr unsigned long kInitMark = 0x776b0000ul;  // "wk"
constexpr unsigned long kMarkMask = 0xffff0000ul;
constexpr unsigned long kPending = 0x1ul;
constexpr unsigned long kRunning = 0x2ul;
constexpr unsigned long kCanceling = 0x4ul;  // cancel_work_sync holds the item: queueing fails
constexpr unsigned long kHeld = 0x8ul;       // queued in atomic context that has not ended

// Published at the end of the constructor and cleared at the end of the destructor. The release
// store pairs with the acquire loads, so a thread that sees the pointer also sees the finished
// queue. Static calls take null to mean there is nothing to do.
std::atomic<WorkQueue*> instance{nullptr};

// Flags do not disturb the mark: a pending item holds 0x776b0001, and masking gives 0x776b0000
// again.
bool initialised(const work_struct* w) { return (w->data & kMarkMask) == kInitMark; }

std::string describe(const work_struct* w) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "work %p", static_cast<const void*>(w));
  return buf;
}

// Steps back from the embedded list node to its item. The list head lies in no work_struct, so
// callers compare a node with pending_.get(), or test for an empty list, before they convert it.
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
  // The head must be linked to itself before the first worker starts, because a worker walks the
  // list as soon as it gets the lock.
  INIT_LIST_HEAD(pending_.get());
  for (int i = 0; i < kWorkers; ++i)
    workers_[i].thread = std::make_unique<ServiceThread>("kworker/" + std::to_string(i),
                                                         [this, i](Task& self) { run(i, self); });
  instance.store(this, std::memory_order_release);
}

// Host teardown: an item still running is reported and waited for (through
// the clock, so that it may sleep to its end); an item still queued, also
// one queued by a run during teardown, is reported and never runs. The
// queue stays the host's until then, so that such a run finds it.
WorkQueue::~WorkQueue() {
  {
    std::unique_lock lk(clock_.lock());
    stopping_ = true;
    for (const Worker& k : workers_)
      if (k.current)
        report(ReportKind::Usage,
               "host teardown while " + describe(k.current) + " runs: waiting for it to return");
    for (Worker& k : workers_)
      if (!k.current) clock_.wake(k.thread->task());
  }
  // Joined without the lock, which the workers need to finish their run and see stopping_.
  for (Worker& k : workers_) k.thread->join();
  std::unique_lock lk(clock_.lock());
  while (!list_empty(pending_.get())) {
    work_struct* w = work_of(pending_->next);
    report(ReportKind::Usage, "host teardown with " + describe(w) + " queued: dropped without running");
    drop_pending(w);
  }
  instance.store(nullptr, std::memory_order_release);
}

WorkQueue& WorkQueue::get() {
  if (WorkQueue* wq = instance.load(std::memory_order_acquire)) return *wq;
  return Host::current().service<WorkQueue>();
}

void WorkQueue::run(int index, Task& self) {
  Worker& me = workers_[index];
  std::unique_lock lk(clock_.lock());
  while (!stopping_) {
    work_struct* w = next_runnable();
    if (!w) {
      me.idle = true;
      clock_.block(lk, self, "workqueue: idle", std::nullopt);
      me.idle = false;
      continue;
    }
    list_del_init(&w->entry);
    // Pending is cleared before the function runs, so the item can be queued again meanwhile:
    // 0x776b0001 becomes 0x776b0002 here, and a requeue during the run makes it 0x776b0003.
    w->data = (w->data & ~kPending) | kRunning;
    me.current = w;
    // Flushes waiting for this instance now wait for this run.
    for (Barrier* b : barriers_)
      if (b->work == w && b->worker == kBehindPending) b->worker = index;
    work_func_t fn = w->func;
    // The function runs without the clock's lock, so it may itself queue, flush or sleep. From
    // here on the item may be freed by its own function; the reports below use only its address.
    lk.unlock();

    fn(w);
    if (self.atomic_depth != 0)
      report(ReportKind::Context, describe(w) + " returned in atomic context");
    for (const mutex* m : self.held)
      report(ReportKind::Lock, describe(w) + " returned holding " +
                                   std::string(m->name ? m->name : "(unnamed mutex)"));

    lk.lock();
    me.current = nullptr;
    // check_free sets current_freed when the run frees its own item; writing the flag back would
    // then touch freed memory.
    if (!me.current_freed) w->data &= ~kRunning;
    me.current_freed = false;
    ++completed_;
    release_barriers(w, index);
  }
}

// The first pending item that no other worker runs at the moment.
work_struct* WorkQueue::next_runnable() {
  // Items passed over keep their place. With A running on another worker, B held and C free, C is
  // returned, and A and B are found by a later scan.
  for (list_head* n = pending_->next; n != pending_.get(); n = n->next) {
    work_struct* w = work_of(n);
    if (!(w->data & kHeld) && !running(w)) return w;
  }
  return nullptr;
}

bool WorkQueue::running(const work_struct* w) const { return running_on(w) != kNoWorker; }

int WorkQueue::running_on(const work_struct* w) const {
  for (int i = 0; i < kWorkers; ++i)
    if (workers_[i].current == w) return i;
  return kNoWorker;
}

void WorkQueue::release_barriers(const work_struct* w, int worker) {
  // Matches the worker as well as the item, so the end of one run leaves alone the barriers that
  // wait for a pending requeue. Only pointers are compared; the item may already be freed.
  auto done = [&](Barrier* b) { return b->work == w && b->worker == worker; };
  for (Barrier* b : barriers_)
    if (done(b)) {
      b->released = true;
      clock_.wake(*b->task);
    }
  // The barriers live on their waiters' stacks. They leave the vector under the same hold of the
  // lock that released them, before a waiter can return and end its frame.
  barriers_.erase(std::remove_if(barriers_.begin(), barriers_.end(), done), barriers_.end());
}

// Expects the clock's lock held and the item pending. Removing the held_ entry matters as much as
// unlinking: release_held would otherwise write to an item whose memory may be gone. A running
// flag is left as it is.
void WorkQueue::drop_pending(work_struct* w) {
  list_del_init(&w->entry);
  w->data &= ~(kPending | kHeld);
  std::erase_if(held_, [w](const auto& h) { return h.second == w; });
  // A flush waiting for the dropped instance has nothing left to wait for.
  release_barriers(w, kBehindPending);
}

void WorkQueue::wait_for_run(std::unique_lock<std::mutex>& lk, work_struct* w, int worker,
                             const char* what) {
  Task& self = require_task(what);
  // The caller must have found, under this same hold of the lock, that the item is pending or runs
  // on that worker; otherwise nothing would ever release the barrier.
  Barrier b{w, worker, &self};
  barriers_.push_back(&b);
  while (!b.released) clock_.block(lk, self, what, std::nullopt);
}

// Refuses only the worker task that is executing the item. Any other task, another worker
// included, may wait for that run.
bool WorkQueue::own_run(const work_struct* w, const char* what) const {
  const int k = running_on(w);
  if (k == kNoWorker || current_task() != &workers_[k].thread->task()) return false;
  report(ReportKind::Usage,
         std::string(what) + " of " + describe(w) + " from its own run: it would wait for itself");
  return true;
}

// With no idle worker nothing is woken, and nothing is lost: a busy worker scans the list again
// after its run before it goes idle.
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
  // The flag bits count only behind the mark, since memory given to INIT_WORK for the first time
  // can hold any bits.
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
  if (w->data & (kPending | kCanceling)) return false;
  w->data |= kPending;
  list_add_tail(&w->entry, pending_.get());
  // In atomic context the item is linked, which keeps its place in the order, but no worker is
  // woken. next_runnable passes over it until release_held clears kHeld.
  if (Task* self = current_task(); self && self->atomic_depth > 0) {
    w->data |= kHeld;
    held_.emplace_back(self, w);
    self->holds_work = true;
    return true;
  }
  // A running item needs no second worker: the one that runs it scans the list again afterwards
  // and can take it then.
  if (!running(w)) wake_idle_worker();
  return true;
}

void WorkQueue::release_held(Task& task) {
  WorkQueue* wq = instance.load(std::memory_order_acquire);
  if (!wq) return;
  std::unique_lock lk(wq->clock_.lock());
  auto& held = wq->held_;
  for (auto it = held.begin(); it != held.end();) {
    if (it->first != &task) {
      ++it;
      continue;
    }
    it->second->data &= ~kHeld;
    // One wake for each released item. Since wake_idle_worker marks its choice as taken, two items
    // released together wake two different idle workers.
    if (!wq->running(it->second)) wq->wake_idle_worker();
    it = held.erase(it);
  }
}

// As the kernel's: a barrier behind the instance pending or running now. A
// requeue made later is not waited for.
bool WorkQueue::flush(work_struct* w) {
  might_sleep("flush_work");
  std::unique_lock lk(clock_.lock());
  if (!initialised(w) || own_run(w, "flush_work")) return false;
  int worker = kBehindPending;
  // Pending wins over running. If the item runs on worker 0 and is queued again, the barrier gets
  // kBehindPending, so the end of the current run does not release it; when worker 2, say, takes
  // the requeued item, run() changes the barrier to 2, and the end of that run releases it. An
  // item neither pending nor running gives false at once.
  if (!(w->data & kPending) && (worker = running_on(w)) == kNoWorker) return false;
  wait_for_run(lk, w, worker, "flush_work");
  return true;
}

// Takes a pending item off the queue and waits for a run in progress; while
// it waits, queueing the item fails, as the kernel's canceller holds the
// item's pending bit. True when the item was pending.
bool WorkQueue::cancel_sync(work_struct* w) {
  might_sleep("cancel_work_sync");
  std::unique_lock lk(clock_.lock());
  if (!initialised(w) || own_run(w, "cancel_work_sync")) return false;
  const bool was_pending = w->data & kPending;
  if (was_pending) drop_pending(w);
  if (const int worker = running_on(w); worker != kNoWorker) {
    // Set under the same hold of the lock that dropped the pending instance, so no requeue can
    // slip in between; queue() returns false until the flag is cleared.
    w->data |= kCanceling;
    wait_for_run(lk, w, worker, "cancel_work_sync");
    w->data &= ~kCanceling;
  }
  return was_pending;
}

void WorkQueue::check_free(const void* begin, std::size_t size) {
  WorkQueue* wq = instance.load(std::memory_order_acquire);
  if (!wq) return;
  const auto lo = reinterpret_cast<std::uintptr_t>(begin);
  std::unique_lock lk(wq->clock_.lock());
  // The unsigned subtraction checks both bounds at once: with lo 0x1000 and size 0x40, an item at
  // 0x1020 gives 0x20 and is inside, while one at 0xff0 wraps to a huge value and is outside.
  for (Worker& k : wq->workers_)
    if (k.current && reinterpret_cast<std::uintptr_t>(k.current) - lo < size) k.current_freed = true;
  for (list_head* n = wq->pending_->next; n != wq->pending_.get();) {
    work_struct* w = work_of(n);
    // Advance before the drop: list_del_init links the removed node to itself, and following it
    // would never reach the head.
    n = n->next;
    const auto a = reinterpret_cast<std::uintptr_t>(w);
    if (a < lo || a - lo >= size) continue;
    report(ReportKind::Memory,
           "ODEBUG: free active (active state 0) object type: work_struct hint: " +
               Module::describe_address(reinterpret_cast<const void*>(w->func)));
    wq->drop_pending(w);
  }
}

std::uint64_t WorkQueue::completed() const {
  std::unique_lock lk(clock_.lock());
  return completed_;
}

std::size_t WorkQueue::pending() const {
  std::unique_lock lk(clock_.lock());
  // Held items are counted too; an item that only runs has left the list and is not.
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
  // A failure does not stop the loop, so the remaining workers are still set; the first error is
  // the one returned.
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
  // A null origin stands for the host itself. Going on with it would match the host's own items
  // and drop them.
  if (!mod) return;
  std::unique_lock lk(clock_.lock());
  // Either the item's storage or its function ties it to the module, so an item on the heap still
  // counts when its function is module code.
  auto in_module = [&](const work_struct* w) {
    return origin_of_code(w) == mod || origin_of_code(reinterpret_cast<const void*>(w->func)) == mod;
  };
  for (const Worker& k : workers_)
    if (k.current && in_module(k.current))
      report(ReportKind::Module,
             "module " + name + " unloaded while its " + describe(k.current) + " runs");
  for (list_head* n = pending_->next; n != pending_.get();) {
    work_struct* w = work_of(n);
    n = n->next;
    if (!in_module(w)) continue;
    report(ReportKind::Module, "module " + name + " unloaded with its " + describe(w) +
                                   " queued: it would run freed code");
    drop_pending(w);
  }
}

}  // namespace host

using host::WorkQueue;

namespace {
workqueue_struct system_queue{"events"};
}

extern "C" {

struct workqueue_struct* system_wq = &system_queue;

void __init_work(struct work_struct* work, work_func_t func) { WorkQueue::get().init(work, func); }

bool queue_work(struct workqueue_struct* wq, struct work_struct* work) {
  // Queues are told apart by address alone, so a null pointer is reported and refused here as
  // well.
  if (wq != &system_queue) {
    host::report(host::ReportKind::Usage, "queue_work on a queue other than system_wq");
    return false;
  }
  return WorkQueue::get().queue(work);
}

bool flush_work(struct work_struct* work) { return WorkQueue::get().flush(work); }

bool cancel_work_sync(struct work_struct* work) { return WorkQueue::get().cancel_sync(work); }

}  // extern "C"

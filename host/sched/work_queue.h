// The kernel's shared work queue (system_wq) on the host: a pool of worker
// tasks, "kworker/0" to "kworker/3", that run queued work items in process
// context.
//
// - Items run in the order they were queued. An item is pending from
//   queue_work until a worker takes it; queueing a pending item does
//   nothing and returns false. An item queued again while it runs becomes
//   pending again and runs once more afterwards, never on two workers at
//   once (the kernel's non-reentrancy).
// - queue_work may be called from atomic context (a timer callback): it only
//   links the item and wakes an idle worker, which counts as running from
//   that moment, so virtual time cannot pass before the item has run.
// - An item queued in atomic context (a timer callback, an interrupt's
//   primary handler) is held until that context ends: the kernel queues it
//   on the CPU's own pool, whose workers cannot run before the callback
//   returns. So a callback that frees what it queued always frees it
//   pending.
// - flush_work waits for the instance pending or running when it is called
//   (a barrier behind it, as the kernel queues one), not for a requeue made
//   later. cancel_work_sync takes a pending item off the queue and waits for
//   a run in progress, during which queueing the item fails. Both wait
//   through the clock.
// - Host teardown waits, through the clock, for the items still running and
//   reports each; items still queued are reported and never run.
// - Checked always (reported): queueing an item that was never initialised,
//   a queue other than system_wq, a work function that returns in atomic
//   context or holding a mutex, flushing or cancelling an item from its own
//   run (it would wait for itself), and a module that unloads with an item
//   of its own pending or running.
// - kfree of memory that holds a pending item (debug objects' "free
//   active"): reported with the item's function, and the item is taken off
//   the queue before the memory goes, so no worker touches it afterwards.
//   A running item that is not pending again is inactive, as in the
//   kernel, and may free itself.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/time/clock.h"
#include "host/module/module_loader.h"
#include "host/sched/service_thread.h"

// The kernel headers stay out of this one (their macros, such as __init,
// clash with the C++ library's names): the module's types are declared here.
struct list_head;
struct module;
struct work_struct;

namespace host {

class WorkQueue {
 public:
  static constexpr int kWorkers = 4;

  WorkQueue();
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // The host's shared work queue, created on first use.
  static WorkQueue& get();

  void init(work_struct* work, void (*func)(work_struct*));
  bool queue(work_struct* work);
  bool flush(work_struct* work);
  bool cancel_sync(work_struct* work);
  // kfree of [begin, begin + size): reports and drops each pending item in
  // it. Looks at the pending items only, not at the memory.
  static void check_free(const void* begin, std::size_t size);
  // The end of `task`'s atomic context: the items it queued may run.
  static void release_held(Task& task);

  // Observers for tests and tools.
  std::uint64_t completed() const;           // work function runs finished so far
  std::size_t pending() const;               // items queued and not yet taken
  bool busy(const work_struct* work) const;  // pending or running

  // Scheduling of every worker thread (real-time runs): 0 or the first errno.
  int set_scheduling(int policy, int priority);
  // Runs every worker on `cpu` (the kernel runs work queued from a CPU on
  // that CPU's pool): 0 or the first errno.
  int set_affinity(int cpu);

 private:
  struct Worker {
    std::unique_ptr<ServiceThread> thread;
    work_struct* current = nullptr;  // the item it runs now
    bool current_freed = false;      // kfree'd by its run: not to be touched again
    bool idle = false;
  };

  // A flush_work or cancel_work_sync caller waiting for one run of an item;
  // lives on the caller's stack.
  static constexpr int kNoWorker = -1;
  static constexpr int kBehindPending = -2;
  struct Barrier {
    const work_struct* work;
    int worker;  // whose run it waits for; kBehindPending: the pending instance's
    Task* task;
    bool released = false;
  };

  void run(int index, Task& self);
  work_struct* next_runnable();
  bool running(const work_struct* work) const;
  int running_on(const work_struct* work) const;  // worker index, or kNoWorker
  void wake_idle_worker();
  void release_barriers(const work_struct* work, int worker);
  void drop_pending(work_struct* work);
  void wait_for_run(std::unique_lock<std::mutex>& lk, work_struct* work, int worker,
                    const char* what);
  bool own_run(const work_struct* work, const char* what) const;  // reported
  void check_unload(const module* owner, const std::string& name);

  Clock& clock_;
  bool stopping_ = false;               // guarded by clock_.lock(), as is everything below
  std::unique_ptr<list_head> pending_;  // of work_struct.entry
  std::array<Worker, kWorkers> workers_;
  std::vector<Barrier*> barriers_;
  std::vector<std::pair<const Task*, work_struct*>> held_;  // queued in atomic context
  std::uint64_t completed_ = 0;
  UnloadChecks::Registration unload_check_;
};

}  // namespace host

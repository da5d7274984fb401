// The board's interrupt controller and the kernel's threaded interrupts
// (request_threaded_irq, free_irq), with lines that hardware models raise.
//
// Lines 1 to kLines - 1 exist; line 0 stands for "no interrupt" and cannot
// be requested (-EINVAL), nor can a number beyond the last line.
//
// Requesting, as the kernel's genirq does:
// - At least one handler; a request with only a thread function needs
//   IRQF_ONESHOT ("genirq: Threaded irq requested with handler=NULL and
//   !ONESHOT for irq N", -EINVAL), and runs the default primary handler,
//   which wakes the thread. IRQF_SHARED needs a dev_id (-EINVAL).
// - A line with an action already takes another only when both are
//   IRQF_SHARED with the same trigger type; otherwise "genirq: Flags
//   mismatch irq N. FLAGS (NAME) vs. FLAGS (NAME)" and -EBUSY.
// - The trigger bits of the flags set the line's trigger type; a request
//   without trigger bits takes the line's (__setup_irq) before the flags
//   are compared, so it shares a line with one that gave them.
// - An action with a thread function gets its thread "irq/N-NAME", a task
//   of the clock attached by its creator before it starts.
//
// Raising (raise(irq), by a model): the line's primary handlers run at
// once, on the raising task, in atomic context, as an interrupt runs on the
// CPU it arrives at. A raise while the handlers run on another task is
// latched and runs them once more afterwards (an edge is not lost). A
// handler that returns IRQ_WAKE_THREAD wakes its action's thread: the thread
// function then runs in that thread, in process context; wakes that come
// while a run is due or running coalesce into one more run. A raise that no
// handler claims counts as unhandled. IRQ_WAKE_THREAD from an action without
// a thread function is reported, and logged once, as the kernel warns. A thread
// function that returns in atomic context or holding a mutex is reported.
// The line is not masked while a thread runs (IRQF_ONESHOT): an edge that
// comes meanwhile makes the thread run once more, as the masked line's
// replay would.
//
// free_irq takes the dev_id's action off the line, waits until no primary
// handler of the line runs and no thread run of it is due or running, and
// ends the thread. Freeing a line without such an action logs "Trying to
// free already-free IRQ N" and is reported. free_irq may sleep.
//
// Ownership: an action belongs to the code that requested it. At a module's
// unload every action it left is reported and freed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/module/module_loader.h"
#include "host/sched/service_thread.h"
#include "host/time/clock.h"

extern "C" {
#include <linux/interrupt.h>
}

namespace host {

class IrqController {
 public:
  static constexpr unsigned kLines = 64;

  IrqController();
  ~IrqController();
  IrqController(const IrqController&) = delete;
  IrqController& operator=(const IrqController&) = delete;

  int request(unsigned irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long flags,
              const char* name, void* dev_id, Origin origin);
  void free(unsigned irq, void* dev_id);

  // One interrupt on the line, as the device's edge would bring it.
  void raise(unsigned irq);

  // Observers for tests and tools.
  bool requested(unsigned irq) const;
  unsigned long trigger(unsigned irq) const;     // IRQF_TRIGGER_* of the line
  std::uint64_t handled(unsigned irq) const;     // raises some handler claimed
  std::uint64_t unhandled(unsigned irq) const;   // raises none claimed
  std::uint64_t thread_runs(unsigned irq) const; // thread function runs finished
  // The thread names of the line's actions ("irq/5-pan_mcu").
  std::vector<std::string> threads(unsigned irq) const;

 private:
  struct Action {
    irq_handler_t handler = nullptr;
    irq_handler_t thread_fn = nullptr;
    unsigned long flags = 0;
    std::string name;
    void* dev_id = nullptr;
    Origin origin = nullptr;
    bool run_thread = false;  // a thread run is due
    bool stop = false;
    bool warned = false;  // IRQ_WAKE_THREAD without a thread function, logged once
    std::unique_ptr<ServiceThread> thread;
  };
  struct Line {
    std::vector<std::shared_ptr<Action>> actions;
    unsigned long trigger = 0;
    bool in_progress = false;  // primary handlers running
    bool pending = false;      // raised again meanwhile
    int threads_active = 0;    // thread runs due or running
    std::vector<Task*> waiters;  // free_irq
    std::uint64_t handled = 0, unhandled = 0, thread_runs = 0;
  };

  void wake_thread(Line& line, Action& action);  // clock lock held
  void thread_body(unsigned irq, Action& action, Task& self);
  void release(unsigned irq, std::shared_ptr<Action> action);
  void check_unload(const struct module* owner, const std::string& name);

  Clock& clock_;
  std::array<Line, kLines> lines_;  // guarded by the clock's lock
  UnloadChecks::Registration unload_check_;
};

IrqController& irq_controller();

}  // namespace host

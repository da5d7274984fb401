/*
 * Models interrupt lines, each with a list of actions, and runs their handlers in the thread that
 * calls raise. A handler that returns IRQ_WAKE_THREAD makes its action's own thread run thread_fn
 * later, outside atomic context. Line state is guarded by the clock's lock, which is dropped
 * around handlers and thread functions. Taking an action away means unlisting it first, then
 * waiting until the line has neither handlers running nor thread runs due, and only then stopping
 * its thread.
 */
#include "host/irq/irq_controller.h"

#include <algorithm>
#include <optional>

#include "host/host.h"
#include "host/locking/context.h"
#include "host/locking/report.h"

extern "C" {
#include <linux/errno.h>
#include <linux/mutex.h>
#include <linux/printk.h>
}

namespace host {
namespace {

// The kernel's thread names hold at most 15 characters.
constexpr std::size_t kCommLen = 15;

irqreturn_t default_primary_handler(int, void*) { return IRQ_WAKE_THREAD; }

}  // namespace

IrqController::IrqController()
    : clock_(host_clock()),
      unload_check_(Host::current().service<UnloadChecks>().add(
          [this](const struct module* owner, const std::string& name) { check_unload(owner, name); })) {}

IrqController::~IrqController() {
  std::vector<std::shared_ptr<Action>> all;
  {
    std::unique_lock lk(clock_.lock());
    for (Line& line : lines_)
      for (auto& a : line.actions) {
        a->stop = true;
        if (a->thread) clock_.wake(a->thread->task());
        all.push_back(a);
      }
  }
  // The threads are ended without the clock's lock, because thread_body needs that lock to wake up
  // and see stop.
  for (auto& a : all) a->thread.reset();
}

IrqController& irq_controller() { return Host::current().service<IrqController>(); }

int IrqController::request(unsigned irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long flags,
                           const char* name, void* dev_id, Origin origin) {
  might_sleep("request_threaded_irq");
  // free finds an action by dev_id, so on a shared line a null one could not tell the actions
  // apart.
  if ((flags & IRQF_SHARED) && !dev_id) return -TARGET_EINVAL;
  if (irq == 0 || irq >= kLines) return -TARGET_EINVAL;
  if (!handler) {
    if (!thread_fn) return -TARGET_EINVAL;
    handler = default_primary_handler;
  }
  auto action = std::make_shared<Action>();
  action->handler = handler;
  action->thread_fn = thread_fn;
  action->flags = flags;
  action->name = name ? name : "";
  action->dev_id = dev_id;
  action->origin = origin;

  {
    std::unique_lock lk(clock_.lock());
    Line& line = lines_[irq];
    // __setup_irq: a request without trigger bits takes the line's trigger
    // type before the flags are compared.
    if (!(flags & IRQF_TRIGGER_MASK)) action->flags = flags |= line.trigger;
    if (!line.actions.empty()) {
      const Action& old = *line.actions.front();
      // Sharing needs IRQF_SHARED on both sides and equal trigger and oneshot bits. 0x81 against
      // 0x82 differs by 0x03, within the trigger bits, and gets -EBUSY. Comparing with the first
      // action is enough, as later ones had to match it.
      if (!(old.flags & flags & IRQF_SHARED) || ((old.flags ^ flags) & (IRQF_TRIGGER_MASK | IRQF_ONESHOT))) {
        const unsigned long old_flags = old.flags;
        const std::string old_name = old.name;
        lk.unlock();
        printk(KERN_ERR "genirq: Flags mismatch irq %u. %08lx (%s) vs. %08lx (%s)\n", irq, flags,
               action->name.c_str(), old_flags, old_name.c_str());
        return -TARGET_EBUSY;
      }
    }
  }
  if (handler == default_primary_handler && !(flags & IRQF_ONESHOT)) {
    printk(KERN_ERR "genirq: Threaded irq requested with handler=NULL and !ONESHOT for irq %u\n", irq);
    return -TARGET_EINVAL;
  }
  if (thread_fn) {
    // With irq 17 and the name "touchscreen" the thread is called "irq/17-touchscr", cut at 15
    // characters.
    const std::string comm = ("irq/" + std::to_string(irq) + "-" + action->name).substr(0, kCommLen);
    // The thread gets a plain pointer, since a shared one would make the action and its thread
    // keep each other alive. This holds because the thread is ended before the action's last
    // reference goes.
    Action* raw = action.get();
    action->thread =
        std::make_unique<ServiceThread>(comm, [this, irq, raw](Task& self) { thread_body(irq, *raw, self); });
  }
  std::unique_lock lk(clock_.lock());
  Line& line = lines_[irq];
  // The type outlives the actions: free leaves it in place, so a later request without trigger
  // bits inherits it.
  if (line.actions.empty() && (flags & IRQF_TRIGGER_MASK)) line.trigger = flags & IRQF_TRIGGER_MASK;
  line.actions.push_back(std::move(action));
  return 0;
}

void IrqController::free(unsigned irq, void* dev_id) {
  might_sleep("free_irq");
  std::shared_ptr<Action> action;
  if (irq < kLines) {
    std::unique_lock lk(clock_.lock());
    auto& actions = lines_[irq].actions;
    auto it = std::find_if(actions.begin(), actions.end(), [dev_id](auto& a) { return a->dev_id == dev_id; });
    if (it != actions.end()) {
      action = *it;
      actions.erase(it);
    }
  }
  if (!action) {
    printk(KERN_WARNING "Trying to free already-free IRQ %u\n", irq);
    report(ReportKind::Usage, "free_irq of irq " + std::to_string(irq) + ", which has no action of that dev_id");
    return;
  }
  release(irq, std::move(action));
}

// The rest of free_irq, once the action is off the line: synchronize_irq,
// then the thread is stopped.
void IrqController::release(unsigned irq, std::shared_ptr<Action> action) {
  Task& self = require_task("free_irq");
  {
    std::unique_lock lk(clock_.lock());
    Line& line = lines_[irq];
    // Being off the list is not enough, as a raise under way works on its own copy of it. The wait
    // covers the whole line, other actions' threads included, so a handler or thread function of
    // this line must not get here: it would wait for itself. Each wake clears waiters, hence the
    // new entry per round.
    while (line.in_progress || line.threads_active > 0) {
      line.waiters.push_back(&self);
      clock_.block(lk, self, "free_irq: waiting for the handlers", std::nullopt);
    }
    action->stop = true;
    if (action->thread) clock_.wake(action->thread->task());
  }
  action->thread.reset();
}

void IrqController::wake_thread(Line& line, Action& action) {
  // Wakes before the thread starts merge into one run. One that comes during a run counts again:
  // threads_active goes 1, 2, then 1 and 0 as the two runs end. The caller holds the clock's lock.
  if (action.run_thread) return;  // a run is due already
  action.run_thread = true;
  ++line.threads_active;
  clock_.wake(action.thread->task());
}

void IrqController::raise(unsigned irq) {
  if (irq == 0 || irq >= kLines) {
    report(ReportKind::Usage, "raise of interrupt line " + std::to_string(irq) + ", which does not exist");
    return;
  }
  std::optional<ClockThread> joined;
  // Handlers and waits need a task, so a thread unknown to the clock joins it for the length of
  // this call.
  if (!current_task()) joined.emplace("irq raiser");
  Line& line = lines_[irq];
  std::vector<std::shared_ptr<Action>> actions;
  {
    std::unique_lock lk(clock_.lock());
    if (line.in_progress) {
      // A flag, not a count: three raises during one round lead to one more round.
      line.pending = true;  // the task running the handlers runs them again
      return;
    }
    line.in_progress = true;
    // The copy lets request and free change the list while handlers run, and its shared references
    // keep the actions alive.
    actions = line.actions;
  }
  for (;;) {
    unsigned claimed = IRQ_NONE;
    std::vector<std::string> no_thread;
    {
      AtomicContext atomic;
      for (auto& a : actions) {
        const irqreturn_t r = a->handler(static_cast<int>(irq), a->dev_id);
        claimed |= r;
        if (!(r & IRQ_WAKE_THREAD)) continue;
        if (!a->thread_fn) {
          // Names are only collected here and reported after the atomic section ends; warned
          // limits this to once per action.
          if (!a->warned) no_thread.push_back(a->name);
          a->warned = true;
          continue;
        }
        std::unique_lock lk(clock_.lock());
        wake_thread(line, *a);
      }
    }
    for (const std::string& name : no_thread) {
      printk(KERN_WARNING "IRQ %u device %s returned IRQ_WAKE_THREAD but no thread function available.",
             irq, name.c_str());
      report(ReportKind::Usage, "irq " + std::to_string(irq) + " handler of " + name +
                                    " returned IRQ_WAKE_THREAD without a thread function");
    }
    std::unique_lock lk(clock_.lock());
    // Counts rounds, not handlers: one claiming handler on a shared line makes the round handled.
    ++(claimed != IRQ_NONE ? line.handled : line.unhandled);
    // pending is tested and in_progress cleared under one hold of the lock, so a raise from
    // elsewhere either gets its round here or starts its own. The list is copied afresh to take in
    // actions added or freed meanwhile.
    if (line.pending) {
      line.pending = false;
      actions = line.actions;
      continue;
    }
    line.in_progress = false;
    for (Task* t : line.waiters) clock_.wake(*t);
    line.waiters.clear();
    return;
  }
}

void IrqController::thread_body(unsigned irq, Action& action, Task& self) {
  Line& line = lines_[irq];
  std::unique_lock lk(clock_.lock());
  for (;;) {
    while (!action.run_thread && !action.stop) clock_.block(lk, self, "irq thread: idle", std::nullopt);
    // Stop wins over a run that is due. After release none can be due, as it waited for them; in
    // the destructor such a run is dropped.
    if (action.stop) return;
    // Cleared before the call, so that a wake during thread_fn asks for another run instead of
    // being lost.
    action.run_thread = false;
    lk.unlock();

    action.thread_fn(static_cast<int>(irq), action.dev_id);
    if (self.atomic_depth != 0) report(ReportKind::Context, "thread function of " + self.name + " returned in atomic context");
    for (const mutex* m : self.held)
      report(ReportKind::Lock, "thread function of " + self.name + " returned holding " +
                                   std::string(m->name ? m->name : "(unnamed mutex)"));

    lk.lock();
    ++line.thread_runs;
    if (--line.threads_active == 0) {
      for (Task* t : line.waiters) clock_.wake(*t);
      line.waiters.clear();
    }
  }
}

void IrqController::check_unload(const struct module* owner, const std::string& module_name) {
  const Origin mod = origin_of_module(owner);
  if (!mod) return;
  for (unsigned irq = 0; irq < kLines; ++irq) {
    std::vector<std::shared_ptr<Action>> left;
    {
      std::unique_lock lk(clock_.lock());
      auto& actions = lines_[irq].actions;
      for (auto& a : actions)
        if (a->origin == mod) left.push_back(a);
      // Copying and erasing under one hold of the lock makes both act on the same actions. release
      // then has to run without it, because it takes the lock itself and blocks.
      std::erase_if(actions, [mod](auto& a) { return a->origin == mod; });
    }
    for (auto& a : left) {
      report(ReportKind::Module, "module " + module_name + " left irq " + std::to_string(irq) + " (" + a->name +
                                     ") requested");
      release(irq, a);
    }
  }
}

bool IrqController::requested(unsigned irq) const {
  std::unique_lock lk(clock_.lock());
  return irq < kLines && !lines_[irq].actions.empty();
}

unsigned long IrqController::trigger(unsigned irq) const {
  std::unique_lock lk(clock_.lock());
  return irq < kLines ? lines_[irq].trigger : 0;
}

std::uint64_t IrqController::handled(unsigned irq) const {
  std::unique_lock lk(clock_.lock());
  return irq < kLines ? lines_[irq].handled : 0;
}

std::uint64_t IrqController::unhandled(unsigned irq) const {
  std::unique_lock lk(clock_.lock());
  return irq < kLines ? lines_[irq].unhandled : 0;
}

// Counts finished runs; like the other getters it answers 0 for a line out of range.
std::uint64_t IrqController::thread_runs(unsigned irq) const {
  std::unique_lock lk(clock_.lock());
  return irq < kLines ? lines_[irq].thread_runs : 0;
}

std::vector<std::string> IrqController::threads(unsigned irq) const {
  std::unique_lock lk(clock_.lock());
  std::vector<std::string> out;
  if (irq < kLines)
    for (auto& a : lines_[irq].actions)
      if (a->thread) out.push_back(a->thread->task().name);
  return out;
}

}  // namespace host

extern "C" {

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long flags,
                         const char* name, void* dev) {
  // The origin recorded here is what check_unload later compares with that of the module being
  // unloaded.
  return host::irq_controller().request(irq, handler, thread_fn, flags, name, dev, KERNEL_API_CALLER());
}

void free_irq(unsigned int irq, void* dev_id) { host::irq_controller().free(irq, dev_id); }

}  // extern "C"

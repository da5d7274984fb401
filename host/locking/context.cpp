/*
 * Tracks atomic context as a nesting depth on the current task, which AtomicContext raises and
 * lowers and might_sleep() tests. Code running outside any task counts as non-atomic.
 */
#include "host/locking/context.h"
#include "host/sched/work_queue.h"

#include <string>

#include "host/locking/report.h"
#include "host/sched/task.h"

namespace host {

bool in_atomic() {
  Task* t = current_task();
  return t && t->atomic_depth > 0;
}

void might_sleep(const char* what) {
  if (in_atomic())
    report(ReportKind::Context, std::string("BUG: sleeping function called from invalid context: ") +
                                    what + " in atomic context of task " + current_task()->name);
}

AtomicContext::AtomicContext() {
  if (Task* t = current_task()) ++t->atomic_depth;
}

AtomicContext::~AtomicContext() {
  Task* t = current_task();
  if (!t) return;
  // Only the outermost guard releases held work. The flag is cleared before the call.
  if (--t->atomic_depth == 0 && t->holds_work) {
    t->holds_work = false;
    WorkQueue::release_held(*t);
  }
}

}  // namespace host

extern "C" void __might_sleep(const char* file, int line) {
  if (host::in_atomic())
    host::might_sleep((std::string(file) + ":" + std::to_string(line)).c_str());
}

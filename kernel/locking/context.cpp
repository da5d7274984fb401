/*
 * Counts nested atomic sections per task and reports a sleeping call made while the current task's
 * count is above zero.
 */
#include "kernel/locking/context.h"

#include <string>

#include "kernel/locking/report.h"
#include "kernel/sched/task.h"

namespace kernel {

bool in_atomic() {
  Task* t = current_task();
  // False outside a task, so might_sleep may use current_task()->name once this holds.
  return t && t->atomic_depth > 0;
}

void might_sleep(const char* what) {
  if (in_atomic())
    report(ReportKind::Context, std::string("BUG: sleeping function called from invalid context: ") +
                                    what + " in atomic context of task " + current_task()->name);
}

AtomicContext::AtomicContext() {
  // Being a count, it stays above zero when an inner guard ends.
  if (Task* t = current_task()) ++t->atomic_depth;
}

AtomicContext::~AtomicContext() {
  if (Task* t = current_task()) --t->atomic_depth;
}

}  // namespace kernel

extern "C" void __might_sleep(const char* file, int line) {
  if (kernel::in_atomic())
    kernel::might_sleep((std::string(file) + ":" + std::to_string(line)).c_str());
}

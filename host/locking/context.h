// Execution contexts. Tasks run in process context; timer callbacks run in
// atomic context, where nothing may sleep. Every host primitive that can
// sleep checks the caller's context first, as the kernel's might_sleep does.
#pragma once

namespace host {

bool in_atomic();
// Reports a sleeping call (`what`) made from atomic context.
void might_sleep(const char* what);

// RAII: the calling task runs in atomic context for the guard's lifetime.
class AtomicContext {
 public:
  AtomicContext();
  ~AtomicContext();
  AtomicContext(const AtomicContext&) = delete;
  AtomicContext& operator=(const AtomicContext&) = delete;
};

}  // namespace host

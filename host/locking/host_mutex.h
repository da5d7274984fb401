// A sleeping lock for the host's own serialisation (an adapter's bus lock).
// It blocks through the clock like every host primitive, but it is not one
// of the module's mutexes: the lock checker does not see it.
#pragma once

#include <deque>

#include "host/time/clock.h"

namespace host {

class HostMutex {
 public:
  explicit HostMutex(const char* name) : name_(name) {}
  void lock();
  void unlock();

 private:
  const char* name_;
  Task* owner_ = nullptr;
  std::deque<Task*> waiters_;
};

}  // namespace host

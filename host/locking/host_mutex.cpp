// The host's own sleeping lock (see host_mutex.h): FIFO hand-off through
// the clock, as the module's mutexes do, without the lock checker.
#include <optional>

#include "host/host.h"
#include "host/locking/context.h"
#include "host/locking/host_mutex.h"

namespace host {

void HostMutex::lock() {
  might_sleep(name_);
  Clock& clock = host_clock();
  Task& self = require_task(name_);
  std::unique_lock lk(clock.lock());
  if (!owner_) {
    owner_ = &self;
    return;
  }
  waiters_.push_back(&self);
  while (owner_ != &self) clock.block(lk, self, name_, std::nullopt);
}

void HostMutex::unlock() {
  Clock& clock = host_clock();
  std::unique_lock lk(clock.lock());
  if (waiters_.empty()) {
    owner_ = nullptr;
    return;
  }
  owner_ = waiters_.front();
  waiters_.pop_front();
  clock.wake(*owner_);
}

}  // namespace host

/*
 * Keeps an owner and a queue of waiting tasks for each held device lock, under the clock's lock.
 * Unlocking passes ownership to the first waiter before waking it, and a waiter blocks until it
 * finds itself the owner. The guard builds on this to cover a device and, if asked, its parent.
 */
#include "host/base/device_lock.h"

#include <optional>
#include <string>

#include "host/host.h"
#include "host/locking/context.h"
#include "host/locking/report.h"

extern "C" {
#include <linux/device.h>
}

namespace host {

DeviceLocks& device_locks() { return Host::current().service<DeviceLocks>(); }

void DeviceLocks::lock(const device* dev) {
  might_sleep("device_lock");
  Clock& clock = host_clock();
  Task& self = require_task("device_lock");
  std::unique_lock lk(clock.lock());
  Lock& l = locks_[dev];
  if (!l.owner) {
    l.owner = &self;
    return;
  }
  // The entry cannot vanish during the wait, because unlock() erases it only when no one is
  // queued.
  l.waiters.push_back(&self);
  while (locks_[dev].owner != &self) clock.block(lk, self, "device_lock", std::nullopt);
}

void DeviceLocks::unlock(const device* dev) {
  Clock& clock = host_clock();
  std::unique_lock lk(clock.lock());
  auto it = locks_.find(dev);
  if (it == locks_.end()) return;
  Lock& l = it->second;
  if (l.waiters.empty()) {
    locks_.erase(it);
    return;
  }
  // The lock never looks free during the handover, so a task that calls lock() now queues up
  // instead of overtaking the woken one.
  l.owner = l.waiters.front();
  l.waiters.pop_front();
  clock.wake(*l.owner);
}

bool DeviceLocks::held_by_current(const device* dev) {
  Task* self = current_task();
  std::unique_lock lk(host_clock().lock());
  auto it = locks_.find(dev);
  return self && it != locks_.end() && it->second.owner == self;
}

DeviceLockGuard::DeviceLockGuard(const device* dev, DeviceLocking how)
    : dev_(dev), parent_(how == DeviceLocking::DeviceAndParent ? dev->parent : nullptr) {
  // Parent before child; the destructor releases in the reverse order.
  if (parent_) device_locks().lock(parent_);
  device_locks().lock(dev_);
}

DeviceLockGuard::~DeviceLockGuard() {
  device_locks().unlock(dev_);
  if (parent_) device_locks().unlock(parent_);
}

bool unregistration_would_deadlock(const device* dev, const char* call) {
  if (!dev || !device_locks().held_by_current(dev)) return false;
  report(ReportKind::Lock, std::string(call) + " of " + dev_name(dev) +
                               " while its device_lock is held (from its own probe or remove, or a child's "
                               "probe at driver registration): the kernel deadlocks in device_release_driver");
  return true;
}

}  // namespace host

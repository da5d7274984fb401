// device_lock, as 4.9's driver core takes it (drivers/base/dd.c): over a
// device's probe and its remove, and over its parent's too when a driver's
// registration probes it (__driver_attach) or its unregistration removes it
// (driver_detach). A sleeping lock per device, handed on FIFO through the
// clock as the host's other locks.
//
// The kernel deadlocks where a task takes a device lock it holds already:
// a device unregistered from its own probe or remove (device_del runs
// device_release_driver, which takes the lock), or a parent unregistered
// from a probe that a driver's registration runs. The host reports that and
// leaves the nested unregistration undone.
#pragma once

#include <deque>
#include <map>

#include "host/sched/task.h"

struct device;

namespace host {

class DeviceLocks {
 public:
  void lock(const device* dev);
  void unlock(const device* dev);
  bool held_by_current(const device* dev);

 private:
  struct Lock {
    Task* owner = nullptr;
    std::deque<Task*> waiters;
  };
  std::map<const device*, Lock> locks_;  // under the clock's lock; an entry lives while held
};

DeviceLocks& device_locks();

// Which locks a bind or release takes: the device's alone (a device being
// added or deleted), or its parent's first (a driver registered or
// unregistered).
enum class DeviceLocking { Device, DeviceAndParent };

class DeviceLockGuard {
 public:
  DeviceLockGuard(const device* dev, DeviceLocking how);
  ~DeviceLockGuard();
  DeviceLockGuard(const DeviceLockGuard&) = delete;
  DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;

 private:
  const device* dev_;
  const device* parent_;
};

// At the start of unregistering `dev` (`call` names the API): true, with a
// report, when the calling task holds dev's lock, where the kernel would
// deadlock; the caller then does nothing.
bool unregistration_would_deadlock(const device* dev, const char* call);

}  // namespace host

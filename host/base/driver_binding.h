// Binding a device to a driver, as the kernel's driver core does it for
// every bus (really_probe and device_release_driver in drivers/base/dd.c).
//
// - really_probe sets the device's driver, runs the bus's probe and, when
//   it fails, takes the driver and the driver data off the device again and
//   logs "<driver>: probe of <device> failed with error <n>" at the warning
//   level, except for -ENODEV and -ENXIO ("not mine"), which pass silently.
//   The result is the probe's; the bus goes on with the next driver.
// - release_driver runs the bus's remove and then clears the device's
//   driver and driver data.
// Both hold the device's device_lock (device_lock.h), and its parent's when
// a driver's registration or unregistration runs them: the callbacks may
// register and remove other devices, not the device itself.
#pragma once

#include <functional>

#include "host/base/device_lock.h"

struct device;
struct device_driver;

namespace host {

int really_probe(device* dev, device_driver* drv, const std::function<int()>& probe, DeviceLocking how);
void release_driver(device* dev, const std::function<void()>& remove, DeviceLocking how);

}  // namespace host

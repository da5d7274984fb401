/*
 * Runs a bus's probe or remove under the device lock and keeps the device's driver pointer in step
 * with the result.
 */
#include "host/base/driver_binding.h"

extern "C" {
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/printk.h>
}

namespace host {

int really_probe(device* dev, device_driver* drv, const std::function<int()>& probe, DeviceLocking how) {
  DeviceLockGuard locked(dev, how);
  // Set before the probe, so that messages logged during it can already name the driver.
  dev->driver = drv;
  const int ret = probe();
  if (ret == 0) return 0;
  dev->driver = nullptr;
  dev_set_drvdata(dev, nullptr);
  if (ret != -TARGET_ENODEV && ret != -TARGET_ENXIO)
    printk(KERN_WARNING "%s: probe of %s failed with error %d\n", drv->name ? drv->name : "", dev_name(dev), ret);
  return ret;
}

void release_driver(device* dev, const std::function<void()>& remove, DeviceLocking how) {
  DeviceLockGuard locked(dev, how);
  // Without a bound driver, remove is not run.
  if (!dev->driver) return;
  remove();
  dev->driver = nullptr;
  dev_set_drvdata(dev, nullptr);
}

}  // namespace host

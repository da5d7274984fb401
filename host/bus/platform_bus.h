// The host's platform bus: platform devices (allocated by the bus or static
// records of their owner), platform drivers bound to them by name, and the
// device names "name.id" ("name" alone for PLATFORM_DEVID_NONE).
//
// Lifecycle, as the kernel's driver core has it:
// - platform_device_alloc: a bus-owned device with one reference, not on the
//   bus. platform_device_register: a caller-owned record, initialised with
//   one reference and added.
// - platform_device_add puts it on the bus under its name, with its
//   directory /devices/platform/<name> (-EEXIST and the kernel's duplicate
//   warning when the name is taken; host/base/device_model.h), and binds
//   the first registered driver of the same name whose probe succeeds. A
//   failing probe does not fail the add: the device stays on the bus,
//   unbound, and the failure is logged as the driver core logs it
//   (host/base/driver_binding.h).
// - platform_device_del takes it off the bus (the bound driver's remove runs
//   first). platform_device_put drops the reference; at zero a bus-owned
//   device is freed and a caller-owned one goes to its dev.release (a record
//   without release is reported, as the kernel warns about it). A record
//   that is only deleted and never put keeps its last reference, and with
//   it the name platform_device_add allocated for it (kmemleak reports the
//   name): its owner's unload reports it.
// - platform_device_unregister = del + put.
// - Registering a driver binds it to every unbound device of its name;
//   unregistering it runs remove for each device bound to it.
// Probe and remove run without any lock of the bus held; they must not add
// or remove platform devices or drivers themselves.
//
// Ownership. Each device and driver records its origin: the loaded object
// (module, host, test program) whose code called the module-facing C API
// that created it; a driver's origin is that of its THIS_MODULE owner. When
// a module unloads, the bus reports every device the module left on the bus,
// allocated and never released or deleted and never put, and every driver
// it left registered, and then forgets them (their owner's code is gone, so
// no callback runs).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/device_lock.h"
#include "host/module/module_loader.h"

extern "C" {
#include <linux/platform_device.h>
}

namespace host {

class DeviceModel;

class PlatformBus {
 public:
  PlatformBus();
  ~PlatformBus();
  PlatformBus(const PlatformBus&) = delete;
  PlatformBus& operator=(const PlatformBus&) = delete;

  // The operations behind the C API, with the origin of their caller.
  platform_device* alloc(const char* name, int id, Origin origin);
  int add_resources(platform_device* pdev, const resource* res, unsigned num);
  int add(platform_device* pdev);
  void del(platform_device* pdev);
  void put(platform_device* pdev);
  int register_device(platform_device* pdev, Origin origin);
  void unregister_device(platform_device* pdev);
  int register_driver(platform_driver* drv, Origin origin);
  void unregister_driver(platform_driver* drv);

  // A device on the bus by its device name ("spi_tamrix_iop.0", "orv").
  platform_device* find(std::string_view dev_name) const;
  // Names of the devices on the bus, in the order they were added.
  std::vector<std::string> devices() const;
  // Devices allocated by the bus and not yet freed.
  std::size_t allocated() const;
  // The driver bound to a device on the bus, or nullptr.
  const platform_driver* driver_of(const platform_device* pdev) const;
  // The result of the last probe of a device by a matching driver.
  std::optional<int> probe_result(std::string_view dev_name) const;
  Origin origin_of(const platform_device* pdev) const;

  // Faults: the next n calls fail as the kernel's allocations can
  // (platform_device_alloc: nullptr; platform_device_add_resources: -ENOMEM).
  void fail_next_alloc(unsigned n = 1);
  void fail_next_add_resources(unsigned n = 1);

  // What module `owner` left behind; reported and forgotten. Runs as an
  // unload check.
  void check_unload(const struct module* owner, const std::string& module_name);

 private:
  struct Device {
    platform_device* pdev = nullptr;
    std::unique_ptr<platform_device> owned;  // bus-owned (allocated) devices
    std::string base_name;                   // the allocated device's name
    std::string name;                        // device name on the bus
    std::vector<resource> resources;         // the bus's copy
    int refs = 1;
    bool added = false;
    std::optional<int> probe_result;
    Origin origin = nullptr;
  };
  struct Driver {
    platform_driver* drv;
    Origin origin;
  };

  Device* lookup(const platform_device* pdev) const;  // lock held
  void forget(const platform_device* pdev);
  // Probes the drivers of pdev's name until one binds it.
  void bind(Device& dev);
  void probe(Device& dev, platform_driver* drv, DeviceLocking how);
  void unbind(platform_device* pdev, DeviceLocking how);

  DeviceModel& device_model_;  // created first: it outlives the devices here
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<Driver> drivers_;
  unsigned fail_alloc_ = 0;
  unsigned fail_add_resources_ = 0;
  UnloadChecks::Registration unload_check_;
};

// The platform bus of the running host. Its first use installs the bus's
// unload check and registers the platform kernel's built-in drivers (the
// SoC's SPI master "spi_tamrix_iop", host/bus/spi_tamrix_iop.h).
PlatformBus& platform_bus();

}  // namespace host

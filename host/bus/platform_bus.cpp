/*
 * Plays the kernel's platform bus: keeps a list of device records and a list of drivers under one
 * lock and pairs them by name, whichever side arrives first. A device is allocated or registered,
 * added to the bus, deleted from it and finally put, which drops its record. Probe, remove and
 * release callbacks run with the lock released, since they may call the bus again, so candidates
 * are collected under the lock and used after it. The C functions at the end forward to the
 * current host's bus and record who called.
 */
#include "host/bus/platform_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/base/device_model.h"
#include "host/base/driver_binding.h"
#include "host/locking/context.h"
#include "host/host.h"
#include "host/module/module_loader.h"
#include "host/locking/report.h"
#include "host/bus/spi_tamrix_iop.h"

extern "C" {
#include <linux/errno.h>
#include <linux/printk.h>
}

namespace host {

namespace {

// The name the driver core gives a platform device.
std::string device_name(const platform_device& pdev) {
  const char* base = pdev.name ? pdev.name : "";
  // A device named foo stays foo with PLATFORM_DEVID_NONE and becomes foo.0 with id 0.
  if (pdev.id == PLATFORM_DEVID_NONE) return base;
  return std::string(base) + "." + std::to_string(pdev.id);
}

const char* driver_name(const platform_driver* drv) {
  return drv->driver.name ? drv->driver.name : "";
}

}  // namespace

PlatformBus::PlatformBus()
    : device_model_(device_model()),
      unload_check_(Host::current().service<UnloadChecks>().add(
          [this](const struct module* owner, const std::string& name) { check_unload(owner, name); })) {}

PlatformBus::~PlatformBus() = default;

// The caller holds lock_. Only pointers are compared, so a device that was already freed can be
// looked up and simply is not found.
PlatformBus::Device* PlatformBus::lookup(const platform_device* pdev) const {
  for (auto& d : devices_)
    if (d->pdev == pdev) return d.get();
  return nullptr;
}

platform_device* PlatformBus::alloc(const char* name, int id, Origin origin) {
  std::lock_guard g(lock_);
  if (fail_alloc_ > 0) {
    --fail_alloc_;
    return nullptr;
  }
  auto d = std::make_unique<Device>();
  d->owned = std::make_unique<platform_device>();
  // The bus keeps its own copy, because pdev->name points into it and the caller's string may not
  // last.
  d->base_name = name ? name : "";
  d->pdev = d->owned.get();
  d->pdev->name = d->base_name.c_str();
  d->pdev->id = id;
  d->pdev->dev.host = d.get();
  d->origin = origin;
  devices_.push_back(std::move(d));
  return devices_.back()->pdev;
}

int PlatformBus::add_resources(platform_device* pdev, const resource* res, unsigned num) {
  std::lock_guard g(lock_);
  Device* d = lookup(pdev);
  if (!d) {
    report(ReportKind::Usage, "platform_device_add_resources on a device the bus does not know");
    return -TARGET_EINVAL;
  }
  if (fail_add_resources_ > 0) {
    --fail_add_resources_;
    return -TARGET_ENOMEM;
  }
  // The array is copied and replaces an earlier one, so the caller may free its own. A null res
  // counts as empty and clears the resources, whatever num says.
  d->resources.assign(res, res + (res ? num : 0));
  pdev->resource = d->resources.empty() ? nullptr : d->resources.data();
  pdev->num_resources = static_cast<u32>(d->resources.size());
  return 0;
}

// Returns 0 even if a probe fails; probe_result tells the outcome. If the device model refuses the
// name, the device stays off the bus but keeps its record, and the caller still has to put it.
int PlatformBus::add(platform_device* pdev) {
  might_sleep("platform_device_add");
  Device* d = nullptr;
  {
    std::lock_guard g(lock_);
    d = pdev ? lookup(pdev) : nullptr;
    if (!d) {
      report(ReportKind::Usage, "platform_device_add on a device that was neither allocated nor registered");
      return -TARGET_EINVAL;
    }
    if (d->added) {
      report(ReportKind::Usage, "platform_device_add of " + d->name + ", which is on the bus already");
      return -TARGET_EBUSY;
    }
    d->name = device_name(*pdev);
    // Points into d->name, so that string must not change while the device uses it.
    pdev->dev.init_name = d->name.c_str();
  }
  // The directory /devices/platform/<name>: a name in use is -EEXIST.
  if (int err = device_model_.add(&pdev->dev, d->name, "platform")) return err;
  {
    std::lock_guard g(lock_);
    d->added = true;
  }
  bind(*d);
  return 0;
}

void PlatformBus::bind(Device& dev) {
  std::vector<platform_driver*> candidates;
  {
    std::lock_guard g(lock_);
    // Collected first so that the probes can run without the lock.
    for (const Driver& drv : drivers_)
      if (std::strcmp(driver_name(drv.drv), dev.pdev->name ? dev.pdev->name : "") == 0)
        candidates.push_back(drv.drv);
  }
  for (platform_driver* drv : candidates) {
    probe(dev, drv, DeviceLocking::Device);
    if (dev.pdev->dev.driver) return;
  }
}

// A driver without a probe function binds as if its probe had returned 0. The result is kept
// whether or not it succeeded.
void PlatformBus::probe(Device& dev, platform_driver* drv, DeviceLocking how) {
  platform_device* pdev = dev.pdev;
  const int ret =
      really_probe(&pdev->dev, &drv->driver, [&] { return drv->probe ? drv->probe(pdev) : 0; }, how);
  std::lock_guard g(lock_);
  dev.probe_result = ret;
}

// Finds the driver by searching the list. If it is no longer listed, the device is still released,
// but no remove runs; this is why unregister_driver erases its entry last.
void PlatformBus::unbind(platform_device* pdev, DeviceLocking how) {
  device_driver* bound = pdev->dev.driver;
  if (!bound) return;
  platform_driver* drv = nullptr;
  {
    std::lock_guard g(lock_);
    for (const Driver& d : drivers_)
      if (&d.drv->driver == bound) drv = d.drv;
  }
  release_driver(
      &pdev->dev,
      [&] {
        if (drv && drv->remove) drv->remove(pdev);
      },
      how);
}

// The device counts as on the bus until its driver's remove has run and its directory is gone. The
// record itself stays until put.
void PlatformBus::del(platform_device* pdev) {
  if (!pdev) return;
  might_sleep("platform_device_del");
  {
    std::lock_guard g(lock_);
    Device* d = lookup(pdev);
    if (!d || !d->added) {
      report(ReportKind::Usage, "platform_device_del of a device that is not on the bus");
      return;
    }
  }
  if (unregistration_would_deadlock(&pdev->dev, "platform_device_del")) return;
  device_model_.del(&pdev->dev, [&] { unbind(pdev, DeviceLocking::Device); });
  std::lock_guard g(lock_);
  if (Device* d = lookup(pdev)) d->added = false;
}

void PlatformBus::put(platform_device* pdev) {
  if (!pdev) return;
  void (*release)(struct device*) = nullptr;
  {
    std::lock_guard g(lock_);
    Device* d = lookup(pdev);
    if (!d) {
      report(ReportKind::Usage, "platform_device_put of a device the bus does not know (released twice?)");
      return;
    }
    if (--d->refs > 0) return;
    // The record cannot go while the device model still refers to the device, so the count is set
    // back to 1 and the device stays.
    if (d->added) {
      report(ReportKind::Usage, "platform device " + d->name + " lost its last reference while on the bus");
      d->refs = 1;
      return;
    }
    // A device from alloc is freed with its record. A registered one belongs to the caller, whose
    // release hook is fetched here and called last, after the record is gone, because it may free
    // the device.
    if (!d->owned) {
      release = pdev->dev.release;
      if (!release)
        report(ReportKind::Usage, "Device '" + device_name(*pdev) +
                                      "' does not have a release() function, it is broken and must be fixed.");
    }
  }
  forget(pdev);
  if (release) release(&pdev->dev);
}

void PlatformBus::forget(const platform_device* pdev) {
  std::lock_guard g(lock_);
  std::erase_if(devices_, [&](const auto& d) { return d->pdev == pdev; });
}

// Makes a record that refers to the caller's own structure, then adds it. The lock is dropped in
// between because add takes it again. If add fails, the record stays listed until it is put.
int PlatformBus::register_device(platform_device* pdev, Origin origin) {
  if (!pdev) return -TARGET_EINVAL;
  {
    std::lock_guard g(lock_);
    if (lookup(pdev)) {
      report(ReportKind::Usage, "platform_device_register of a device record that is registered already");
      return -TARGET_EBUSY;
    }
    auto d = std::make_unique<Device>();
    d->pdev = pdev;
    d->origin = origin;
    pdev->dev.host = d.get();
    devices_.push_back(std::move(d));
  }
  return add(pdev);
}

// The deadlock test comes before both steps: if del alone refused, put would still drop a
// reference to a device that is on the bus.
void PlatformBus::unregister_device(platform_device* pdev) {
  if (pdev && unregistration_would_deadlock(&pdev->dev, "platform_device_unregister")) return;
  del(pdev);
  put(pdev);
}

int PlatformBus::register_driver(platform_driver* drv, Origin origin) {
  if (!drv || !drv->driver.name) return -TARGET_EINVAL;
  std::vector<Device*> unbound;
  {
    std::lock_guard g(lock_);
    // driver_register: a name the bus knows already (this record again, too).
    for (const Driver& d : drivers_)
      if (d.drv == drv || std::strcmp(driver_name(d.drv), drv->driver.name) == 0) {
        printk(KERN_ERR "Error: Driver '%s' is already registered, aborting...\n", drv->driver.name);
        return -TARGET_EBUSY;
      }
    // Listing the driver and collecting the waiting devices in one hold of the lock means a device
    // added later finds the driver in bind.
    drivers_.push_back({drv, origin});
    for (auto& d : devices_)
      if (d->added && !d->pdev->dev.driver && std::strcmp(d->pdev->name, drv->driver.name) == 0)
        unbound.push_back(d.get());
  }
  for (Device* d : unbound) probe(*d, drv, DeviceLocking::DeviceAndParent);
  return 0;
}

// The driver stays listed until its devices are unbound, since unbind looks up its remove function
// there.
void PlatformBus::unregister_driver(platform_driver* drv) {
  if (!drv) return;
  std::vector<platform_device*> bound;
  {
    std::lock_guard g(lock_);
    for (auto& d : devices_)
      if (d->added && d->pdev->dev.driver == &drv->driver) bound.push_back(d->pdev);
  }
  for (platform_device* pdev : bound) unbind(pdev, DeviceLocking::DeviceAndParent);
  std::lock_guard g(lock_);
  std::erase_if(drivers_, [&](const Driver& d) { return d.drv == drv; });
}

platform_device* PlatformBus::find(std::string_view dev_name) const {
  std::lock_guard g(lock_);
  for (auto& d : devices_)
    if (d->added && d->name == dev_name) return d->pdev;
  return nullptr;
}

std::vector<std::string> PlatformBus::devices() const {
  std::lock_guard g(lock_);
  std::vector<std::string> out;
  for (auto& d : devices_)
    if (d->added) out.push_back(d->name);
  return out;
}

// Counts records whose device came from alloc and has not been released, on the bus or off it.
std::size_t PlatformBus::allocated() const {
  std::lock_guard g(lock_);
  return static_cast<std::size_t>(
      std::count_if(devices_.begin(), devices_.end(), [](const auto& d) { return d->owned != nullptr; }));
}

const platform_driver* PlatformBus::driver_of(const platform_device* pdev) const {
  std::lock_guard g(lock_);
  Device* d = lookup(pdev);
  if (!d || !d->added || !pdev->dev.driver) return nullptr;
  for (const Driver& drv : drivers_)
    if (&drv.drv->driver == pdev->dev.driver) return drv.drv;
  return nullptr;
}

std::optional<int> PlatformBus::probe_result(std::string_view dev_name) const {
  std::lock_guard g(lock_);
  for (auto& d : devices_)
    if (d->added && d->name == dev_name) return d->probe_result;
  return std::nullopt;
}

Origin PlatformBus::origin_of(const platform_device* pdev) const {
  std::lock_guard g(lock_);
  Device* d = lookup(pdev);
  return d ? d->origin : nullptr;
}

// Replaces the earlier setting: 2 makes the next two calls of alloc return null, and 0 turns the
// failures off.
void PlatformBus::fail_next_alloc(unsigned n) {
  std::lock_guard g(lock_);
  fail_alloc_ = n;
}

void PlatformBus::fail_next_add_resources(unsigned n) {
  std::lock_guard g(lock_);
  fail_add_resources_ = n;
}

// Takes the module's devices out of the device model first, with the lock released, then reports
// what was left, and erases the records last because the reports read names from them.
void PlatformBus::check_unload(const struct module* owner, const std::string& module_name) {
  const Origin mod = origin_of_module(owner);
  if (!mod) return;
  std::vector<platform_device*> on_bus;
  {
    std::lock_guard g(lock_);
    for (auto& d : devices_)
      if (d->origin == mod && d->added) on_bus.push_back(d->pdev);
  }
  // Their directories go too (no callback runs: the owner's code is going).
  for (platform_device* pdev : on_bus) device_model_.del(&pdev->dev);
  std::lock_guard g(lock_);
  for (auto& d : devices_) {
    if (d->origin != mod) continue;
    if (d->added)
      report(ReportKind::Module, "module " + module_name + " left platform device " + d->name + " on the bus");
    else if (d->owned)
      report(ReportKind::Module, "module " + module_name + " left platform device " + device_name(*d->pdev) +
                                     " allocated and never released");
    else
      report(ReportKind::Module, "module " + module_name + " left platform device " + d->name +
                                     " off the bus and never put (the name its add gave it is never freed)");
  }
  for (const Driver& drv : drivers_)
    if (drv.origin == mod)
      report(ReportKind::Module, "module " + module_name + " left platform driver " +
                                     driver_name(drv.drv) + " registered");
  // The module's devices go before its drivers, so the loop below touches just the devices of
  // others. Those stay on the bus, unbound and without a remove call.
  std::erase_if(devices_, [&](const auto& d) { return d->origin == mod; });
  std::erase_if(drivers_, [&](const Driver& drv) {
    if (drv.origin != mod) return false;
    for (auto& d : devices_)
      if (d->pdev->dev.driver == &drv.drv->driver) d->pdev->dev.driver = nullptr;
    return true;
  });
}

PlatformBus& platform_bus() {
  Host& host = Host::current();
  PlatformBus& bus = host.service<PlatformBus>();
  // The platform kernel's built-in platform drivers, registered on the bus
  // once it exists (their registration goes through platform_bus() again).
  struct Installed {
    std::once_flag once;
  };
  // The flag is itself a service of the host, so the drivers are installed once for each host, not
  // once for the process.
  std::call_once(host.service<Installed>().once, [&host] { host.service<SpiTamrixIop>().install(); });
  return bus;
}

}  // namespace host

using host::platform_bus;

extern "C" {

struct platform_device* platform_device_alloc(const char* name, int id) {
  return platform_bus().alloc(name, id, KERNEL_API_CALLER());
}

int platform_device_add_resources(struct platform_device* pdev, const struct resource* res, unsigned int num) {
  return platform_bus().add_resources(pdev, res, num);
}

int platform_device_add(struct platform_device* pdev) { return platform_bus().add(pdev); }

void platform_device_put(struct platform_device* pdev) { platform_bus().put(pdev); }

void platform_device_del(struct platform_device* pdev) { platform_bus().del(pdev); }

int platform_device_register(struct platform_device* pdev) {
  return platform_bus().register_device(pdev, KERNEL_API_CALLER());
}

void platform_device_unregister(struct platform_device* pdev) { platform_bus().unregister_device(pdev); }

// drv must not be null, as its owner is set before the bus checks it. With a null owner, the
// driver is recorded under the caller.
int __platform_driver_register(struct platform_driver* drv, struct module* owner) {
  drv->driver.owner = owner;
  return platform_bus().register_driver(drv, owner ? host::origin_of_module(owner) : KERNEL_API_CALLER());
}

void platform_driver_unregister(struct platform_driver* drv) { platform_bus().unregister_driver(drv); }

}  // extern "C"

// The device model's sysfs side: where a device's directory goes, what it
// holds, and how its attribute files reach the device's callbacks.
//
// - A device is named at registration (the kobject's name, dev_name()).
//   Its directory goes into its parent device's directory; a device
//   without a parent goes into /devices, a platform device into
//   /devices/platform ("/devices/platform/orv"). The bus's list gets a link
//   to it: /bus/<bus>/devices/<name> ("/bus/i2c/devices/0-0064" ->
//   "../../../devices/i2c-0/0-0064").
// - The bus's default groups of the device type ("name" of an I2C client)
//   are made with the directory and removed first at deletion.
// - Deletion in the kernel's order: the default groups, the bus link, then
//   the driver is released (the caller's callback: the bus's remove runs
//   while the directory still exists), then the directory goes with all it
//   still holds, waiting for callbacks still running in it.
// - Attribute files of a device call its device_attribute's show and store
//   (dev_sysfs_ops). A missing show or store is -EIO; a show that returns a
//   page or more gets the kernel's "dev_attr_show: ... returned bad count".
// Not modelled: the "uevent", "subsystem", "driver" and "power" entries and
// the drivers' own directories.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct attribute_group;
struct device;

namespace host {

class Sysfs;

class DeviceModel {
 public:
  DeviceModel();
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  // device_add's sysfs part: 0, or -EEXIST (the name is taken in its
  // directory; the duplicate warning is logged) with nothing left behind.
  // `groups`: null-terminated, or null.
  int add(device* dev, std::string_view name, std::string_view bus, const attribute_group* const* groups = nullptr);
  // device_del's sysfs part, with `release_driver` run at the kernel's point.
  void del(device* dev, const std::function<void()>& release_driver = [] {});
  bool registered(const device* dev) const;
  // The name of the bus the device was added on ("i2c", "platform"), or "".
  std::string bus_of(const device* dev) const;

 private:
  struct Entry {
    device* dev;
    std::string name;
    std::string bus;
    const attribute_group* const* groups;
  };
  std::unique_ptr<Entry> take(const device* dev);

  Sysfs& sysfs_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

DeviceModel& device_model();

}  // namespace host

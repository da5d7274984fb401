/*
 * Ties a device's registration to its sysfs entries. Adding builds the directory, the groups and
 * the bus link, then records an entry that remembers what deletion has to remove; deletion takes
 * that entry out first and works from it. Reads and writes of attribute files come in through
 * dev_sysfs_ops, which turns the embedded kobject and attribute back into the device and its
 * callbacks.
 */
#include "host/base/device_model.h"

#include <sys/types.h>

#include <string>

#include "host/fs/sysfs.h"
#include "host/host.h"

extern "C" {
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/printk.h>
#include <linux/sysfs.h>
}

namespace {

// Steps back from the member to the structure around it, so it holds only for a kobject embedded
// in a device.
device* kobj_to_dev(kobject* kobj) {
  return reinterpret_cast<device*>(reinterpret_cast<char*>(kobj) - offsetof(device, kobj));
}

device_attribute* to_dev_attr(attribute* attr) {
  return reinterpret_cast<device_attribute*>(reinterpret_cast<char*>(attr) - offsetof(device_attribute, attr));
}

ssize_t dev_attr_show(kobject* kobj, attribute* attr, char* buf) {
  device_attribute* da = to_dev_attr(attr);
  ssize_t ret = -TARGET_EIO;
  if (da->show) ret = da->show(kobj_to_dev(kobj), da, buf);
  // The cast keeps the comparison signed, so a negative errno is not taken for a huge count. An
  // oversized count is logged but still returned.
  if (ret >= static_cast<ssize_t>(host::kPageSize))
    printk("dev_attr_show: 0x%lx returned bad count\n", reinterpret_cast<unsigned long>(da->show));
  return ret;
}

ssize_t dev_attr_store(kobject* kobj, attribute* attr, const char* buf, size_t count) {
  device_attribute* da = to_dev_attr(attr);
  return da->store ? da->store(kobj_to_dev(kobj), da, buf, count) : -TARGET_EIO;
}

const sysfs_ops dev_sysfs_ops = {dev_attr_show, dev_attr_store};
const kobj_type device_ktype = {nullptr, &dev_sysfs_ops, nullptr};

}  // namespace

namespace host {

DeviceModel::DeviceModel() : sysfs_(sysfs()) {}

DeviceModel& device_model() { return Host::current().service<DeviceModel>(); }

int DeviceModel::add(device* dev, std::string_view name, std::string_view bus, const attribute_group* const* groups) {
  auto entry = std::make_unique<Entry>(Entry{dev, std::string(name), std::string(bus), groups});
  // Points into the entry's own string. The entry sits on the heap, so the pointer stays valid
  // when the unique_ptr moves into entries_ and when that vector grows.
  dev->kobj.name = entry->name.c_str();
  dev->kobj.ktype = &device_ktype;
  dev->kobj.parent = dev->parent ? &dev->parent->kobj : nullptr;
  // The parent's directory is used only if the parent has one; otherwise the bus decides the
  // place.
  kernfs_node* parent = dev->parent && dev->parent->kobj.sd ? dev->parent->kobj.sd
                        : bus == "platform"                 ? sysfs_.host_dir("devices/platform")
                                                            : sysfs_.host_dir("devices");
  int err = sysfs_.create_dir(&dev->kobj, parent);
  std::size_t made = 0;
  for (; !err && groups && groups[made]; ++made) err = sysfs_.create_group(&dev->kobj, groups[made], nullptr);
  if (!err) err = sysfs_.create_link(sysfs_.host_dir("bus/" + entry->bus + "/devices"), &dev->kobj,
                                     entry->name.c_str(), nullptr);
  if (err) {
    if (dev->kobj.sd) {
      while (made-- > 0) sysfs_.remove_group(&dev->kobj, groups[made]);
      sysfs_.remove_dir(&dev->kobj);
    }
    // The entry dies on return, and the name would dangle.
    dev->kobj.name = nullptr;
    return err;
  }
  std::lock_guard g(lock_);
  entries_.push_back(std::move(entry));
  return 0;
}

// Moves the entry out, so the caller can do the sysfs work and run callbacks without holding
// lock_, and a second deletion finds nothing.
std::unique_ptr<DeviceModel::Entry> DeviceModel::take(const device* dev) {
  std::lock_guard g(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if ((*it)->dev == dev) {
      auto e = std::move(*it);
      entries_.erase(it);
      return e;
    }
  return nullptr;
}

void DeviceModel::del(device* dev, const std::function<void()>& release_driver) {
  std::unique_ptr<Entry> e = take(dev);
  // A device that was not added has nothing in sysfs to undo, but its driver is still released.
  if (!e) {
    release_driver();
    return;
  }
  for (auto* g = e->groups; g && *g; ++g) sysfs_.remove_group(&dev->kobj, *g);
  sysfs_.remove_link(sysfs_.host_dir("bus/" + e->bus + "/devices"), e->name.c_str());
  // The local entry still owns the name here, so dev_name() works inside the remove callback.
  release_driver();
  sysfs_.remove_dir(&dev->kobj);
  dev->kobj.name = nullptr;
}

bool DeviceModel::registered(const device* dev) const {
  std::lock_guard g(lock_);
  for (auto& e : entries_)
    if (e->dev == dev) return true;
  return false;
}

std::string DeviceModel::bus_of(const device* dev) const {
  std::lock_guard g(lock_);
  for (auto& e : entries_)
    if (e->dev == dev) return e->bus;
  return "";
}

}  // namespace host

extern "C" const char* dev_name(const struct device* dev) {
  if (dev->kobj.name) return dev->kobj.name;
  return dev->init_name ? dev->init_name : "";
}

/*
 * Keeps the table of registered misc devices and opens files on them by name. Registration checks
 * the device pointer, then the minor, then the name, and changes state only once they have passed.
 * Entries leave through forget(), either on deregistration or when the unload check finds some
 * left by a module. lock_ is held throughout these operations, including the driver's own open.
 */
#include "host/fs/misc.h"

#include <algorithm>
#include <mutex>

#include "host/fs/sysfs.h"
#include "host/host.h"
#include "host/locking/report.h"

extern "C" {
#include <linux/errno.h>
}

namespace host {

MiscDevices::MiscDevices()
    : unload_check_(Host::current().service<UnloadChecks>().add(
          [this](const struct module* owner, const std::string& name) { check_unload(owner, name); })) {}

int MiscDevices::register_device(miscdevice* misc, Origin origin) {
  std::lock_guard g(lock_);
  std::string name = misc->name ? misc->name : "";
  for (const Entry& e : entries_) {
    if (e.misc == misc) {
      report(ReportKind::Usage, "misc_register of " + name + ", which is registered already");
      return -TARGET_EBUSY;
    }
  }
  int dynamic = -1;
  // Only a slot is chosen here. It is claimed after the name check, so a duplicate name neither
  // uses up a minor nor changes misc->minor.
  if (misc->minor == MISC_DYNAMIC_MINOR) {
    auto free = std::find(std::begin(dynamic_used_), std::end(dynamic_used_), false);
    if (free == std::end(dynamic_used_)) return -TARGET_EBUSY;
    dynamic = static_cast<int>(free - std::begin(dynamic_used_));
  } else {
    for (const Entry& e : entries_)
      if (e.misc->minor == misc->minor) return -TARGET_EBUSY;
  }
  for (const Entry& e : entries_)
    if (e.name == name) {
      // device_create's directory, in the class directory of the parent or
      // of /devices/virtual, is taken.
      const kobject* parent = misc->parent ? &misc->parent->kobj : nullptr;
      warn_dup(parent && parent->sd ? sysfs().tree().path(parent->sd) + "/misc" : "/devices/virtual/misc", name);
      warn_dup_kobject(name);
      return -TARGET_EEXIST;
    }
  if (dynamic >= 0) {
    dynamic_used_[dynamic] = true;
    // Slots count down from the top: slot 0 gives kDynamicMinors - 1 and slot 1 gives
    // kDynamicMinors - 2.
    misc->minor = kDynamicMinors - dynamic - 1;
  }

  auto dev = std::make_unique<device>();
  dev->parent = misc->parent;
  entries_.push_back(Entry{misc, std::move(name), origin, std::move(dev)});
  entries_.back().dev->init_name = entries_.back().name.c_str();
  misc->this_device = entries_.back().dev.get();
  return 0;
}

void MiscDevices::forget(std::vector<Entry>::iterator it) {
  // Inverts the numbering of register_device(): minor kDynamicMinors - 1 yields slot 0. The range
  // test keeps fixed minors outside the dynamic range from indexing past dynamic_used_.
  const int bit = kDynamicMinors - it->misc->minor - 1;
  if (bit >= 0 && bit < kDynamicMinors) dynamic_used_[bit] = false;
  entries_.erase(it);
}

void MiscDevices::deregister_device(miscdevice* misc) {
  std::lock_guard g(lock_);
  // Matched by address, so a different miscdevice with the same name does not remove this entry.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.misc == misc; });
  if (it == entries_.end()) {
    report(ReportKind::Usage, std::string("misc_deregister of ") + (misc->name ? misc->name : "") +
                                  ", which is not registered");
    return;
  }
  forget(it);
}

int MiscDevices::open(std::string_view name, const Credentials& cred, int may,
                      std::unique_ptr<OpenFile>& file) {
  std::lock_guard g(lock_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  if (it == entries_.end()) return -TARGET_ENOENT;
  // The node counts as owned by uid 0 and gid 0. An unknown name has already returned -ENOENT,
  // whatever the credentials.
  if (const int err = permission(cred, kNodeMode, 0, 0, may)) return err;
  miscdevice* misc = it->misc;
  auto f = OpenFile::get(misc->fops, mkdev(kMajor, static_cast<unsigned int>(misc->minor)), misc);
  if (!f) return -TARGET_ENODEV;
  // On failure f goes out of scope, which drops the module reference, and the caller's file stays
  // untouched.
  if (const int err = f->open()) return err;
  file = std::move(f);
  return 0;
}

std::vector<std::string> MiscDevices::names() {
  std::lock_guard g(lock_);
  std::vector<std::string> out;
  for (const Entry& e : entries_) out.push_back(e.name);
  return out;
}

void MiscDevices::check_unload(const struct module* owner, const std::string& module_name) {
  const Origin mod = origin_of_module(owner);
  if (!mod) return;
  std::lock_guard g(lock_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->origin != mod) {
      ++it;
      continue;
    }
    report(ReportKind::Module, "module " + module_name + " left misc device " + it->name + " registered");
    forget(it);
    // Erasing invalidates the iterator, so the scan restarts; it ends because each restart follows
    // the removal of one entry.
    it = entries_.begin();
  }
}

MiscDevices& misc_devices() { return Host::current().service<MiscDevices>(); }

}  // namespace host

// Both may sleep: misc_mtx is a sleeping lock.
extern "C" int misc_register(struct miscdevice* misc) {
  // The origin captured here is stored with the entry and is what check_unload() compares with the
  // departing module.
  return host::misc_devices().register_device(misc, KERNEL_API_CALLER());
}

extern "C" void misc_deregister(struct miscdevice* misc) {
  host::misc_devices().deregister_device(misc);
}

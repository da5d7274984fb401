// Misc character devices (major 10), as drivers/char/misc.c keeps them.
//
// misc_register takes a free minor for MISC_DYNAMIC_MINOR (the highest free
// one of the 64 dynamic minors, 63 downwards, as Linux 4.9 hands them out) or
// the minor asked for, and -EBUSY when that is taken or none is left; a
// second device of the same name is refused with -EEXIST and the kernel's
// two duplicate warnings for its directory /devices/virtual/misc/NAME (or
// the parent's misc/NAME), each a report. The device node, named after the record, exists from registration
// to misc_deregister, with devtmpfs's default mode for it: 0600, owned by
// root. Opening it checks that mode against the caller's credentials; then,
// under the registry's lock (misc_open), the file takes a reference on the
// operations' owner and the driver's open runs. Deregistering a device that
// is not registered is reported, as the kernel warns. At unload, a device
// the module left registered is reported and dropped: its node would open
// freed code.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "host/fs/credentials.h"
#include "host/fs/file.h"
#include "host/locking/host_mutex.h"
#include "host/module/module_loader.h"

extern "C" {
#include <linux/device.h>
#include <linux/miscdevice.h>
}

namespace host {

class MiscDevices {
 public:
  static constexpr unsigned int kMajor = 10;
  static constexpr int kDynamicMinors = 64;

  MiscDevices();

  int register_device(miscdevice* misc, Origin origin);
  void deregister_device(miscdevice* misc);

  // Mode of every node: devtmpfs's default, the record asks for none.
  static constexpr mode_t kNodeMode = S_IFCHR | 0600;

  // open(2) of the node "name" for `may` (kMayRead, kMayWrite): 0 and the
  // file, -ENOENT when there is no such node, -EACCES when its mode refuses
  // `cred`, -ENODEV when the driver's module is going, else the driver's
  // open's error.
  int open(std::string_view name, const Credentials& cred, int may, std::unique_ptr<OpenFile>& file);

  // The names of the registered devices, in order of registration.
  std::vector<std::string> names();

 private:
  struct Entry {
    miscdevice* misc;
    std::string name;
    Origin origin;
    std::unique_ptr<device> dev;
  };

  void check_unload(const struct module* owner, const std::string& module_name);
  void forget(std::vector<Entry>::iterator it);

  HostMutex lock_{"misc_mtx"};  // the driver's open runs under it, and may sleep
  std::vector<Entry> entries_;
  bool dynamic_used_[kDynamicMinors] = {};
  UnloadChecks::Registration unload_check_;
};

MiscDevices& misc_devices();

}  // namespace host

// module (0644): the module's lifecycle while mounted, as insmod and rmmod.
//
// Reading gives "loaded" or "unloaded". Writing "load", "unload" or
// "reload" (a trailing newline is fine) does that; the write fails with the
// error of the step: init's (a failed module start), EEXIST when loaded
// already, ENOENT when not loaded, EAGAIN while a file of the module's
// devices is open. "reload" stops at a failed unload. Anything else: EINVAL.
// A load may take as long as the module's start (a firmware upgrade at
// probe); other requests go on meanwhile, and one lifecycle step runs at a
// time.
#pragma once

#include "host/locking/host_mutex.h"
#include "tools/orvsim/head.h"
#include "tools/orvsim/live/node.h"

namespace orvsim::live {

// One lifecycle step of the head's module at a time, from any task.
class ModuleControl {
 public:
  explicit ModuleControl(Head& head) : head_(head) {}
  int load();
  int unload();
  int reload();
  bool loaded();

 private:
  Head& head_;
  host::HostMutex lock_{"live module control"};
};

NodePtr module_file(ModuleControl& control);

}  // namespace orvsim::live

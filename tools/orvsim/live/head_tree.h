// The tree of the live mount of the simulated head:
//
//   dev/                         the misc devices (misc_files.h)
//   sys/                         the host's sysfs (sysfs_files.h), with
//   sys/kernel/datacache/        the datacache's records (datacache_files.h)
//   hw/                          the models' state and faults (model_files.h)
//   dmesg                        the log (log_file.h)
//   module                       load, unload, reload (module_file.h)
#pragma once

#include "tools/orvsim/head.h"
#include "tools/orvsim/live/module_file.h"
#include "tools/orvsim/live/node.h"

namespace orvsim::live {

NodePtr head_tree(Head& head, ModuleControl& module);

}  // namespace orvsim::live

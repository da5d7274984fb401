// dmesg: the host's printk log, every record still in its ring, one line
// each as `<L>text`, oldest first. Readable by everyone (0444), or by root
// alone (0400) where this machine restricts its kernel log
// (kernel.dmesg_restrict = 1), as syslog(2) and /dev/kmsg are there.
#pragma once

#include "host/printk/log.h"
#include "tools/orvsim/live/node.h"

namespace orvsim::live {

NodePtr log_file(host::Log& log, bool restricted);

// Whether this machine restricts its kernel log to privileged readers.
bool kernel_log_restricted();

}  // namespace orvsim::live

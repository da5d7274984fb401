// dmesg (0444): the host's printk log, every record still in its ring, one
// line each as `<L>text`, oldest first.
#pragma once

#include "host/printk/log.h"
#include "tools/orvsim/live/node.h"

namespace orvsim::live {

NodePtr log_file(host::Log& log);

}  // namespace orvsim::live

/*
 * Renders the host's log afresh for every show, under a mode fixed when the node is made.
 */
#include "tools/orvsim/live/log_file.h"

#include <fstream>

#include "tools/orvsim/live/nodes.h"

namespace orvsim::live {

// A setting that cannot be opened or parsed counts as unrestricted.
bool kernel_log_restricted() {
  std::ifstream setting("/proc/sys/kernel/dmesg_restrict");
  int value = 0;
  return setting >> value && value != 0;
}

// The node keeps a reference to `log`, which must outlive it.
NodePtr log_file(host::Log& log, bool restricted) {
  const mode_t perm = restricted ? 0400 : 0444;
  return std::make_shared<ContentFile>(ContentFile::Ops{perm, [&log](std::string& out) {
    out.clear();
    for (const host::LogRecord& r : log.all()) {
      out += r.render();
      out += '\n';
    }
    return 0;
  }});
}

}  // namespace orvsim::live

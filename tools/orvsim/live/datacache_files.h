// sys/kernel/datacache/: the datacache's records as binary files.
//
//   <record>                   (0444) the last record written, exactly the
//                              record's size (zeros before its first
//                              write); its mtime is the time of that write
//   history/<record>/<seq>     (0444) each write the record still keeps, by
//                              its sequence number (1 for the record's first
//                              write), the same size; mtime: its write
//
// Records belong to the datacache, not to the module, so they stay when the
// module is unloaded. The name "history" is the history's own.
#pragma once

#include <chrono>

#include "host/host.h"
#include "tools/orvsim/live/node.h"

namespace orvsim::live {

// Host time (since the host's boot) as wall-clock time, for mtimes.
class WallClock {
 public:
  explicit WallClock(host::Host& host)
      : boot_(std::chrono::system_clock::now() -
              std::chrono::duration_cast<std::chrono::system_clock::duration>(host.now())) {}
  std::chrono::system_clock::time_point at(hw::Time t) const {
    return boot_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(t);
  }

 private:
  std::chrono::system_clock::time_point boot_;
};

NodePtr datacache_directory(host::Host& host);

}  // namespace orvsim::live

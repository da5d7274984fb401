// The kernel's suspected leaks, each told as the fault of the script that
// allocated it. kmemleak names an object only when it is 5 s old, so a leak
// of a script's last load shows after the script has ended: each leak is
// given to the script in whose time (in jiffies) it was allocated, however
// late it is found. Scans run after each unload and at each script's end;
// after the last script the watch waits out the minimum age once and scans
// again, so that the last load's leaks are seen too. Without kmemleak
// (Debian's x86_64 kernel) it does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "frames.h"
#include "kmemleak.h"

namespace guest {

class LeakWatch {
 public:
  explicit LeakWatch(Frames& frames);

  // Script `index` begins: what is allocated from now on is its.
  void begin(int index);
  // A scan; each leak found is told for its script.
  void check();
  // After the last script: waits until its allocations are old enough to
  // be reported, scans (twice: kmemleak wants the contents unchanged since
  // the scan before) and tells what it found.
  void finish();

 private:
  struct Window {
    int script;
    std::uint32_t start;  // jiffies
  };

  void tell(const SuspectedLeak& leak);

  Frames& frames_;
  bool on_;
  Kmemleak kmemleak_;
  std::vector<Window> windows_;
  std::chrono::steady_clock::time_point last_check_{};
};

}  // namespace guest

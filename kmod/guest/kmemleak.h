// kmemleak, the kernel's leak detector, through debugfs: a scan on demand,
// and the objects it suspects, each once. kmemleak suspects an object that
// nothing points to once it is at least 5 s old (MSECS_MIN_AGE) and its
// contents stood still between two scans; the guest's kernel scans only
// when asked (no scan thread).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace guest {

struct SuspectedLeak {
  std::uint32_t jiffies = 0;  // when it was allocated (the kernel's jiffies, low 32 bits)
  std::string text;           // address, size, task and where it was allocated, on one line
};

// One report of /sys/kernel/debug/kmemleak, "unreferenced object ADDR (size
// N):" with its task, jiffies, hex dump and backtrace lines; each becomes
// one SuspectedLeak.
std::vector<SuspectedLeak> parse_kmemleak_report(const std::string& report);

class Kmemleak {
 public:
  // Whether this kernel has kmemleak (the mipsel guest's has; Debian's
  // x86_64 kernel has not).
  static bool available();

  // Scans, and returns what is suspected and was not returned before.
  std::vector<SuspectedLeak> scan();

  // The kernel's jiffies now (/proc/timer_list), low 32 bits.
  static std::uint32_t jiffies();

 private:
  std::set<std::pair<std::string, std::uint32_t>> seen_;  // object address and jiffies
};

}  // namespace guest

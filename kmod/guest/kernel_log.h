// The kernel's log as /dev/kmsg gives it: one record per read, "PRI,SEQ,
// TIME,FLAGS;TEXT" and dictionary lines. Only the kernel's own messages
// count (facility 0); their level is PRI's low three bits, a message
// printed without a level having the kernel's default (4).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace guest {

struct KernelMessage {
  int level = 4;
  std::string text;

  // What a fault report of the kernel prints first, by kind: "lockdep",
  // "might_sleep", "debug-objects", "slub", "leak" (kmemleak turned off),
  // "hung-task", "stall", "warning", "bug", "oops" or "corruption"; nothing
  // for other lines.
  std::optional<std::string> report_kind() const;
};

class KernelLog {
 public:
  // Positioned after the last record written so far.
  KernelLog();
  ~KernelLog();
  KernelLog(const KernelLog&) = delete;
  KernelLog& operator=(const KernelLog&) = delete;

  // The records written since the last call (or since construction).
  std::vector<KernelMessage> read_new();

 private:
  int fd_ = -1;
};

}  // namespace guest

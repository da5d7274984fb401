// The watchdog process of a live mount (mount_watchdog.c says why one is
// needed beside fusermount3's auto_unmount): started once the mount is up,
// it ends the mount should this process die without unmounting, and leaves
// by itself once the mount is gone. Destroy it after the unmount: that
// waits for it, which takes one of its ticks (20 ms).
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace orvsim::live {

class MountWatchdog {
 public:
  explicit MountWatchdog(const std::filesystem::path& dir);
  ~MountWatchdog();
  MountWatchdog(const MountWatchdog&) = delete;
  MountWatchdog& operator=(const MountWatchdog&) = delete;

  // Whether the process runs (it could not be started, say, without its
  // program beside orvsim's build).
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace orvsim::live

#include "tools/orvsim/live/mount_watchdog.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace orvsim::live {

MountWatchdog::MountWatchdog(const std::filesystem::path& dir) {
  const std::string pid = std::to_string(::getpid()), path = dir.string();
  char* const argv[] = {const_cast<char*>(ORV_MOUNT_WATCHDOG_PATH), const_cast<char*>(pid.c_str()),
                        const_cast<char*>(path.c_str()), nullptr};
  if (::posix_spawn(&pid_, ORV_MOUNT_WATCHDOG_PATH, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
}

MountWatchdog::~MountWatchdog() {
  if (pid_ <= 0) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace orvsim::live

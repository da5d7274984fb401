#include "tools/orvsim/live/mount_watchdog.h"

#include <fcntl.h>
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
  // The watchdog's hold on this mount, taken here, while the mount is
  // surely ours, and handed down as its fd 3.
  int hold = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (hold == 3) {  // a dup2 onto itself would keep close-on-exec
    const int moved = ::fcntl(hold, F_DUPFD_CLOEXEC, 4);
    ::close(hold);
    hold = moved;
  }
  if (hold < 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, hold, 3);
  if (::posix_spawn(&pid_, ORV_MOUNT_WATCHDOG_PATH, &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(hold);
}

MountWatchdog::~MountWatchdog() {
  if (pid_ <= 0) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace orvsim::live

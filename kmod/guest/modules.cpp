/*
 * Loads, unloads and looks up modules by bare name; a failed system call comes back as its errno,
 * translated and negated.
 */
#include "modules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "port/include/errno_translation.h"

namespace guest {

int insmod(const std::string& name) {
  const std::string path = std::string(kModuleDir) + "/" + name + ".ko";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -orv_errno::to_target(errno);
  const long ret = ::syscall(SYS_finit_module, fd, "", 0);
  // Saved first, because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  return ret < 0 ? -orv_errno::to_target(err) : 0;
}

int rmmod(const std::string& name) {
  return ::syscall(SYS_delete_module, name.c_str(), O_NONBLOCK) < 0 ? -orv_errno::to_target(errno) : 0;
}

bool loaded(const std::string& name) {
  struct stat st {};
  // A module built into the kernel has no initstate file and counts as not loaded.
  return ::stat(("/sys/module/" + name + "/initstate").c_str(), &st) == 0;
}

}  // namespace guest

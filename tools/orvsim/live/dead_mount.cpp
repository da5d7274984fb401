#include "tools/orvsim/live/dead_mount.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvsim::live {
namespace {

bool dead(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) != 0 && errno == ENOTCONN;
}

}  // namespace

bool wait_out_dead_mount(const std::filesystem::path& dir, std::chrono::milliseconds bound, std::ostream& err) {
  if (!dead(dir)) return true;
  err << "orvsim serve: " << dir.string() << " is still the mount of a server that has ended; waiting for it to go"
      << std::endl;
  // The mount table's file reports each change to it with POLLPRI, so the
  // wait ends as soon as the mount goes (opened before the next look, so
  // that no change slips in between).
  const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool gone = false;
  for (;;) {
    if (!dead(dir)) {
      gone = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{table, POLLPRI, 0};
    // Without the table's file, look again every 10 ms.
    if (table < 0 || ::poll(&p, 1, static_cast<int>(left.count())) < 0) ::poll(nullptr, 0, 10);
  }
  if (table >= 0) ::close(table);
  if (!gone)
    err << "orvsim serve: " << dir.string() << " is still the mount of a server that has ended after "
        << bound.count() / 1000 << " s; `fusermount3 -u " << dir.string() << "` removes it" << std::endl;
  return gone;
}

}  // namespace orvsim::live

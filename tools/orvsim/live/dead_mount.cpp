#include "tools/orvsim/live/dead_mount.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace orvsim::live {
namespace {

bool dead(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) != 0 && errno == ENOTCONN;
}

// The command line of process `pid`, empty when it has none or has ended
// meanwhile (read with plain read(2): a stream's buffer would throw on the
// ESRCH of a process that ended between open and read).
std::string command_line(const std::string& pid) {
  std::string text;
  const int fd = ::open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The fusermount3 processes whose last argument is `dir` (libfuse runs it
// as `fusermount3 -o OPTIONS -- DIR`).
std::vector<pid_t> fusermount_processes_of(const std::filesystem::path& dir) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = command_line(name);
    std::vector<std::string> argv;
    for (std::size_t at = 0; at < cmdline.size();) {
      const std::size_t stop = cmdline.find('\0', at);
      argv.push_back(cmdline.substr(at, stop - at));
      if (stop == std::string::npos) break;
      at = stop + 1;
    }
    if (argv.size() >= 2 && std::filesystem::path(argv.front()).filename() == "fusermount3" && argv.back() == dir.string())
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Waits, until `deadline`, for process `pid` to end: its pidfd becomes
// readable then. False if it still runs.
bool wait_for_end(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;  // gone already
  pollfd p{fd, POLLIN, 0};
  int ready = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready >= 0 || errno != EINTR) break;
  }
  ::close(fd);
  return ready > 0;
}

}  // namespace

bool wait_out_unmount_helpers(const std::filesystem::path& dir, std::chrono::milliseconds bound, std::ostream& err) {
  const std::vector<pid_t> helpers = fusermount_processes_of(dir);
  if (helpers.empty()) return true;
  err << "orvsim serve: fusermount3 of an earlier mount at " << dir.string() << " still runs; waiting for it to end"
      << std::endl;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool ended = true;
  for (const pid_t pid : helpers) ended = wait_for_end(pid, deadline) && ended;
  if (!ended)
    err << "orvsim serve: fusermount3 of an earlier mount at " << dir.string() << " still runs after "
        << bound.count() / 1000 << " s; mounting all the same" << std::endl;
  return ended;
}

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

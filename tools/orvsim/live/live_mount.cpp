/*
 * Mounts a node tree through a libfuse session and takes its requests in a hand-written loop, so
 * that one poll waits for the device, a stop and signals together. The constructor hands LiveFs to
 * the session as user data, and serve() feeds each request to its operations. The destructor
 * finishes LiveFs while the session still exists, since the queued requests are answered through
 * it.
 */
#include "tools/orvsim/live/live_mount.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace orvsim::live {

LiveMount::LiveMount(NodePtr root, const MountOptions& options)
    : dir_(options.dir), fs_(std::move(root), options.max_tasks) {
  std::vector<std::string> args = {
      "orvsim", "-o",
      "allow_other,default_permissions,auto_unmount,fsname=" + options.fsname + ",subtype=orvsim"};
  if (options.debug) args.emplace_back("-d");
  // argv points into the strings of `args`, so every argument must be in place first: a later
  // emplace_back could move them.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  session_ = fuse_session_new(&fargs, &LiveFs::operations(), sizeof(fuse_lowlevel_ops), &fs_);
  fuse_opt_free_args(&fargs);
  if (!session_) throw MountError("cannot set up a FUSE session");
  // A constructor that throws never reaches the destructor, so the session is destroyed here by
  // hand.
  if (fuse_session_mount(session_, dir_.c_str()) != 0) {
    fuse_session_destroy(session_);
    session_ = nullptr;
    throw MountError("cannot mount at " + dir_.string());
  }
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  watchdog_.emplace(dir_);
}

LiveMount::~LiveMount() {
  fs_.finish();
  fuse_session_unmount(session_);
  fuse_session_destroy(session_);
  if (stop_fd_ >= 0) close(stop_fd_);
  watchdog_.reset();  // it sees the mount gone and ends
}

// serve() never reads the eventfd, so it stays readable: a stop() made before serve() ends it on
// its first poll.
void LiveMount::stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
}

int LiveMount::serve(const sigset_t* signals) {
  const int signal_fd = signals ? signalfd(-1, signals, SFD_CLOEXEC | SFD_NONBLOCK) : -1;
  pollfd fds[3] = {{fuse_session_fd(session_), POLLIN, 0}, {stop_fd_, POLLIN, 0}, {signal_fd, POLLIN, 0}};
  const nfds_t nfds = signal_fd >= 0 ? 3 : 2;
  fuse_buf buf{};
  int ended_by = 0;
  while (!fuse_session_exited(session_)) {
    if (::poll(fds, nfds, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Stop and signals come before the device, so a steady flow of requests cannot hold them off.
    if (fds[1].revents) break;
    if (nfds == 3 && fds[2].revents) {
      signalfd_siginfo info{};
      if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        ended_by = static_cast<int>(info.ssi_signo);
        break;
      }
      continue;
    }
    if (fds[0].revents) {
      // libfuse allocates buf.mem on the first receive and reuses it afterwards, so it is freed
      // once, after the loop.
      const int res = fuse_session_receive_buf(session_, &buf);
      if (res == -EINTR || res == -EAGAIN) continue;
      if (res <= 0) break;  // 0: unmounted from outside, or the connection was aborted
      fuse_session_process_buf(session_, &buf);
    }
  }
  std::free(buf.mem);
  if (signal_fd >= 0) close(signal_fd);
  return ended_by;
}

}  // namespace orvsim::live

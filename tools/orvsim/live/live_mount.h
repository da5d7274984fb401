// A live mount: the tree of nodes mounted with FUSE at a directory, and the
// loop that takes the kernel's requests.
//
// Mount options: allow_other with default_permissions (other users reach the
// files and the kernel judges them by the files' modes), auto_unmount (the
// helper fusermount3 unmounts when this process ends). A crash is covered
// by the mount's watchdog process too, since auto_unmount can miss one
// (mount_watchdog.c says when).
//
// The loop polls libfuse's device descriptor beside two of its own: an
// eventfd for stop() and, in `orvsim serve`, a signalfd for the signals
// that end it. Nothing runs in a signal handler, and a stop cannot slip in
// between a check and a blocking read. The loop ends on stop(), on one of
// those signals, or when the mount goes away (fusermount3 -u).
//
// Teardown, in order: the requests still queued are carried out and
// answered, the files the kernel left open are closed (the driver's release
// runs), and only then is the directory unmounted.
#pragma once

#include <signal.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/orvsim/live/live_fs.h"
#include "tools/orvsim/live/mount_watchdog.h"
#include "tools/orvsim/live/node.h"

struct fuse_session;

namespace orvsim::live {

struct MountOptions {
  std::filesystem::path dir;
  std::string fsname = "orvsim";
  std::size_t max_tasks = RequestTasks::kDefaultMaxTasks;
  bool debug = false;  // libfuse's request trace on stderr
};

// The mount could not be made; the text says why (libfuse's own words go to
// stderr before).
class MountError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LiveMount {
 public:
  // Mounts `root` at options.dir; throws MountError. Call from a task of
  // the host's clock, on the real clock.
  LiveMount(NodePtr root, const MountOptions& options);
  // Ends the loop if it still runs, tears down as above and unmounts.
  ~LiveMount();
  LiveMount(const LiveMount&) = delete;
  LiveMount& operator=(const LiveMount&) = delete;

  // Takes requests until stop(), a signal of `signals` (which the caller
  // has blocked in every thread), or the end of the mount. Returns the
  // signal that ended it, or 0.
  int serve(const sigset_t* signals = nullptr);
  // From any thread: serve() returns soon.
  void stop();

  const std::filesystem::path& dir() const { return dir_; }
  LiveFs& fs() { return fs_; }

 private:
  std::filesystem::path dir_;
  LiveFs fs_;
  fuse_session* session_ = nullptr;
  int stop_fd_ = -1;
  std::optional<MountWatchdog> watchdog_;  // from the mount to after the unmount
};

}  // namespace orvsim::live

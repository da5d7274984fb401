// Helpers of the live-mount tests: whether a FUSE mount can be made on this
// machine at all, a scratch directory, mount-table checks and waits on a
// condition with a deadline (these tests run in real time).
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "host/locking/report.h"
#include "tests/fixtures/scratch_dir.h"
#include "tools/orvsim/head.h"
#include "tools/orvsim/live/head_tree.h"
#include "tools/orvsim/live/live_mount.h"

namespace orvtest {

namespace live = orvsim::live;

// Why no FUSE mount can be made here (no /dev/fuse, no fusermount3, no
// permission), or nullopt. Tried once per process with libfuse alone, so
// that a fault of the mount's own code can never pass for a machine that
// cannot mount. (auto_unmount is left out of the probe: it only needs
// fusermount3, and its watcher would complain of the probe's unmount.)
inline std::optional<std::string> live_mount_unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    ::close(fd);
    if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0)
      return std::string("fusermount3 is not installed (package fuse3)");
    const ScratchDir scratch("orv_fuse_probe");
    if (scratch.path().empty()) return std::string("no scratch directory");
    const char* pattern = scratch.path().c_str();
    std::optional<std::string> why;
    const char* argv[] = {"probe", "-o", "allow_other,default_permissions"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    const fuse_lowlevel_ops ops{};
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    fuse_opt_free_args(&args);
    if (!se) {
      why = "libfuse cannot make a session";
    } else {
      if (fuse_session_mount(se, pattern) != 0) why = "a mount with allow_other fails here (libfuse says why above)";
      else fuse_session_unmount(se);
      fuse_session_destroy(se);
    }
    return why;
  }();
  return reason;
}

#define ORV_SKIP_WITHOUT_FUSE()                                                             \
  do {                                                                                      \
    if (auto why = ::orvtest::live_mount_unavailable())                                     \
      GTEST_SKIP() << "live mount tests skipped: no FUSE mount can be made here: " << *why; \
  } while (0)


// Whether `dir` is a mount point (of any file system) now.
inline bool is_mount_point(const std::filesystem::path& dir) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  const std::string needle = " " + dir.string() + " ";
  while (std::getline(mounts, line))
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

// Polls `done` until it holds or `timeout` has passed; its last answer. The
// timeout only guards against a hang: what is awaited (a process starting,
// fusermount3 unmounting after a crash) can take seconds on a machine whose
// every core is busy, so it is far from any time a healthy run needs.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The whole content of a file, or nullopt with errno set.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// One write(2) of `text` to a file opened for writing: the write's result,
// or -1 from open; errno as the call left it.
inline ssize_t write_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int err = errno;
  ::close(fd);
  errno = err;
  return n;
}

// Runs `body` in a child process as `uid`:`gid` without supplementary
// groups: its exit status is body's result (0: all as expected), 100 when
// the user could not be taken on. The child of this threaded process makes
// only async-signal-safe calls, so body makes nothing but system calls.
inline constexpr uid_t kNobody = 65534;
template <class Body>
int as_user(uid_t uid, gid_t gid, Body body) {
  const pid_t child = ::fork();
  if (child < 0) return 101;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 102;
  return WEXITSTATUS(status);
}

// The simulated head on the real clock, its tree mounted in this process
// (the module not loaded); host reports fail the test.
class LiveHeadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_SKIP_WITHOUT_FUSE();
    mount_ = std::make_unique<live::LiveMount>(live::head_tree(head_, module_), live::MountOptions{dir_.path()});
    loop_ = std::thread([this] { mount_->serve(); });
  }
  void TearDown() override {
    if (mount_) {
      mount_->stop();
      loop_.join();
      mount_.reset();
    }
    if (head_.loaded()) {
      EXPECT_EQ(head_.unload(), 0);
    }
    for (const auto& r : host::reports())
      ADD_FAILURE() << "host report (" << host::report_kind_name(r.kind) << "): " << r.text;
    host::clear_reports();
  }
  std::filesystem::path at(std::string_view rel) const { return dir_.path() / rel; }
  // After the test changed what requests will read, before the calls; and
  // after calls returned, before a look at what their requests did
  // (FuseRequest says why).
  static void publish() { live::FuseRequest::publish_to_requests(); }
  static void observe() { live::FuseRequest::observe_answers(); }

  // `text` written to `file` in one write(2): 0, or the errno it failed with.
  int write_errno(std::string_view file, std::string_view text) {
    return write_file(at(file), text) == static_cast<ssize_t>(text.size()) ? 0 : errno;
  }

  orvsim::Head head_{ORV_MODULE_PATH, host::HostOptions{host::ClockMode::Real}};
  live::ModuleControl module_{head_};
  ScratchDir dir_;
  std::unique_ptr<live::LiveMount> mount_;
  std::thread loop_;
};

}  // namespace orvtest

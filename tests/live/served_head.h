// `orvsim serve DIR` as a child process, for tests that drive the mounted
// head with real programs (cat, echo, Python, a C client, orvctl), and a
// shell to run them.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/live/live_fixture.h"

extern char** environ;

namespace orvtest {

class ServedHead {
 public:
  // Starts the server; ready() tells whether the mount came up. With
  // `missing`, the mount directory is that name in a scratch directory,
  // which does not exist yet.
  explicit ServedHead(std::vector<std::string> extra_args = {}, const std::string& missing = {})
      : dir_(missing.empty() ? mount_.path() : mount_.path() / missing) {
    start(std::move(extra_args));
    wait_ready();
  }

  // A server of `dir`, a directory that another server may have served
  // (and that outlives this one); with `wait` false, the constructor returns
  // at once and wait_ready() waits for the mount.
  struct AtFolder {};
  static constexpr AtFolder kAt{};
  ServedHead(AtFolder, const std::filesystem::path& dir, bool wait) : dir_(dir) {
    start({});
    if (wait) wait_ready();
  }

  ~ServedHead() {
    if (pid_ > 0 && !exited()) stop(SIGTERM);
  }
  ServedHead(const ServedHead&) = delete;
  ServedHead& operator=(const ServedHead&) = delete;

  bool ready() const { return ready_; }
  // Waits until the mount is up or the server has ended; ready().
  bool wait_ready() {
    ready_ = pid_ > 0 && wait_until([&] { return exited() || serving(); }) && serving();
    return ready_;
  }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path at(std::string_view rel) const { return dir_ / rel; }

  // Sends `sig` and waits for the server to end: its exit status, or 128 +
  // the signal that killed it.
  int stop(int sig) {
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string out() const { return slurp(out_path()); }
  std::string err() const { return slurp(err_path()); }

 private:
  void start(std::vector<std::string> extra_args) {
    std::vector<std::string> args = {ORV_ORVSIM_PATH, "serve", dir_.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  bool serving() const { return out().find("serving the simulated head") != std::string::npos && is_mount_point(dir()); }
  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  std::filesystem::path out_path() const { return logs_.path() / "out"; }
  std::filesystem::path err_path() const { return logs_.path() / "err"; }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ScratchDir logs_{"orv_live_logs"};
  ScratchDir mount_{"orv_live_mnt"};
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// What a shell command printed on standard output, and its exit status.
struct ShellResult {
  int status = -1;
  std::string out;
};

inline ShellResult shell(const std::string& command) {
  ShellResult r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// `path` quoted for the shell.
inline std::string shell_quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace orvtest

#include "tools/orvsim/kernel/qemu_guest.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "tools/cli/file_descriptor.h"

extern char** environ;

namespace orvsim::kernel_guest {
namespace {

// Boot, module build, reset of the head per script: generous, since the
// machine may be shared.
constexpr std::chrono::seconds kGuestBaseTime{120};
// Added once per script, on top of what its steps wait.
constexpr std::chrono::seconds kScriptBaseTime{20};

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// One of the rig's output streams, kept whole in a file and split into
// lines as it comes.
class RigStream {
 public:
  RigStream(orv_cli::Fd fd, const std::filesystem::path& file)
      : fd_(std::move(fd)), keep_(file, std::ios::binary | std::ios::trunc) {}

  int fd() const { return fd_ ? fd_.get() : -1; }
  // Reads what is there; `line` gets each complete line, and at the end of
  // the stream the last one without its line end.
  template <class Line>
  void read(Line&& line) {
    char buf[4096];
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      fd_ = orv_cli::Fd();
      if (!partial_.empty()) line(std::exchange(partial_, {}));
      return;
    }
    keep_.write(buf, n);
    keep_.flush();
    partial_.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1))
      line(partial_.substr(0, nl));
  }

 private:
  orv_cli::Fd fd_;
  std::ofstream keep_;
  std::string partial_;
};

// Relays the rig's two streams as they come, until both end: its standard
// output (the guest runner's) line by line to `on_line`; its standard
// error's own "orv-qemu: ..." lines (what it builds, installs, boots) to
// `progress`; each stream whole into its file. When nothing was told for a
// while, a line that it is still at work, with the time so far.
void relay(RigStream& out, RigStream& err, const QemuGuest::OutputLine& on_line, std::ostream* progress) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::seconds kQuiet{15};
  const Clock::time_point start = Clock::now();
  Clock::time_point said = start;
  auto rig_line = [&](const std::string& line) {
    if (progress && line.starts_with("orv-qemu: ")) {
      *progress << "orvsim: " << line << std::endl;
      said = Clock::now();
    }
  };
  auto guest_line = [&](const std::string& line) {
    if (on_line && on_line(line)) said = Clock::now();
  };
  while (out.fd() >= 0 || err.fd() >= 0) {
    pollfd p[2] = {{out.fd(), POLLIN, 0}, {err.fd(), POLLIN, 0}};
    const int ready = ::poll(p, 2, 1000);
    if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    if (ready > 0) {
      if (p[0].revents) out.read(guest_line);
      if (p[1].revents) err.read(rig_line);
    }
    if (progress && Clock::now() - said >= kQuiet) {
      said = Clock::now();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(said - start).count();
      *progress << "orvsim: kernel guest: still at work (" << seconds << " s)" << std::endl;
    }
  }
}

// A pipe's two ends, closed on exec.
std::pair<orv_cli::Fd, orv_cli::Fd> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  return {orv_cli::Fd(fds[0]), orv_cli::Fd(fds[1])};
}

// Runs args with this process's environment and `extra_env`, its standard
// output and standard error relayed (relay() above) and kept in `out` and
// `err`; its exit status.
int run_program(const std::vector<std::string>& args, const std::string& extra_env,
                const std::filesystem::path& out, const std::filesystem::path& err,
                const QemuGuest::OutputLine& on_line, std::ostream* progress) {
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp{const_cast<char*>(extra_env.c_str())};
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  out_write = orv_cli::Fd();
  err_write = orv_cli::Fd();
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  RigStream out_stream(std::move(out_read), out);
  RigStream err_stream(std::move(err_read), err);
  relay(out_stream, err_stream, on_line, progress);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

GuestSetup guest_setup(const char* rig, const char* work_dir, const char* programs, std::string arch,
                       bool icount) {
  GuestSetup setup;
  setup.rig = rig;
  const char* env = std::getenv("ORV_KMOD_WORK");
  setup.work_dir = env && *env ? env : work_dir;
  std::string list = programs;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t colon = std::min(list.find(':', at), list.size());
    if (colon > at) setup.programs.emplace_back(list.substr(at, colon - at));
    at = colon + 1;
  }
  setup.arch = std::move(arch);
  setup.icount = icount;
  return setup;
}

std::string GuestRun::failure() const {
  switch (status) {
    case 0: return {};
    case 77: return "QEMU or the kernel packages cannot be had here";
    case 124: return "the guest did not finish in time";
    case 125: return "the guest could not be built or booted";
    default: return "the guest runner failed (status " + std::to_string(status) + ")";
  }
}

GuestRun QemuGuest::run(const std::vector<GuestPlan>& plans, std::chrono::nanoseconds waits,
                        const OutputLine& on_line, std::ostream* progress) const {
  const std::filesystem::path dir = setup_.plan_dir();
  std::filesystem::create_directories(dir);
  std::vector<std::string> args{setup_.rig.string(), "--arch", setup_.arch, "run"};
  for (const auto& p : setup_.programs) args.insert(args.end(), {"--bin", p.string()});
  if (setup_.icount) args.push_back("--icount");
  const auto limit = kGuestBaseTime + kScriptBaseTime * plans.size() +
                     std::chrono::duration_cast<std::chrono::seconds>(waits) * 2;
  args.insert(args.end(), {"--timeout", std::to_string(limit.count())});
  std::string command = "orvsim_guest";
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const std::filesystem::path plan = dir / (std::to_string(i) + ".plan");
    write_file(plan, plans[i].text);
    const std::string guest_plan = "/etc/orvsim/" + std::to_string(i) + ".plan";
    args.insert(args.end(), {"--file", plan.string() + ":" + guest_plan});
    for (const GuestFile& f : plans[i].files) args.insert(args.end(), {"--file", f.source.string() + ":" + f.guest_path});
    command += " --module " + setup_.module_of(i) + " " + guest_plan;
  }
  args.insert(args.end(), {"--", command});

  GuestRun run;
  if (progress)
    *progress << "orvsim: kernel guest: " << plans.size() << (plans.size() == 1 ? " script" : " scripts")
              << "; kmod/rig/orv-qemu builds what is out of date, boots the kernel and runs them" << std::endl;
  run.status = run_program(args, "ORV_KMOD_WORK=" + setup_.work_dir.string(), dir / "guest.out", dir / "rig.err",
                           on_line, progress);
  run.rig_messages = contents(dir / "rig.err");
  return run;
}

}  // namespace orvsim::kernel_guest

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

extern char** environ;

namespace orvsim::kernel_guest {
namespace {

// Boot, module build, reset of the head per script: generous, since the
// machine may be shared.
constexpr std::chrono::seconds kGuestBaseTime{120};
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

// Relays the rig's standard error as it comes: its own "orv-qemu: ..."
// lines (what it builds, installs, boots) to `progress`, every byte to
// `file`; and, when the rig has said nothing for a while, a line that it is
// still at work, with the time so far.
void relay(int fd, std::ostream* progress, const std::filesystem::path& file) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::seconds kQuiet{15};
  std::ofstream keep(file, std::ios::binary | std::ios::trunc);
  const Clock::time_point start = Clock::now();
  Clock::time_point said = start;
  std::string partial;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      keep.write(buf, n);
      partial.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
        if (progress && partial.starts_with("orv-qemu: ")) {
          *progress << "orvsim: " << partial.substr(0, nl) << std::endl;
          said = Clock::now();
        }
    }
    if (progress && Clock::now() - said >= kQuiet) {
      said = Clock::now();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(said - start).count();
      *progress << "orvsim: kernel guest: still at work (" << seconds << " s)" << std::endl;
    }
  }
}

// Runs args with this process's environment and `extra_env`, its standard
// output into a file, its standard error relayed (relay() above); its exit
// status.
int run_program(const std::vector<std::string>& args, const std::string& extra_env,
                const std::filesystem::path& out, const std::filesystem::path& err, std::ostream* progress) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp{const_cast<char*>(extra_env.c_str())};
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  }
  relay(pipe_fds[0], progress, err);
  ::close(pipe_fds[0]);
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
                        std::ostream* progress) const {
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
                           progress);
  run.output = contents(dir / "guest.out");
  run.rig_messages = contents(dir / "rig.err");
  return run;
}

}  // namespace orvsim::kernel_guest

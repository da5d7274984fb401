#include "tools/orvsim/kernel/qemu_guest.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

// Runs args with this process's environment and `extra_env`, its standard
// output and error into files; its exit status.
int run_program(const std::vector<std::string>& args, const std::string& extra_env,
                const std::filesystem::path& out, const std::filesystem::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp{const_cast<char*>(extra_env.c_str())};
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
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

GuestRun QemuGuest::run(const std::vector<GuestPlan>& plans, std::chrono::nanoseconds waits) const {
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
  run.status = run_program(args, "ORV_KMOD_WORK=" + setup_.work_dir.string(), dir / "guest.out", dir / "rig.err");
  run.output = contents(dir / "guest.out");
  run.rig_messages = contents(dir / "rig.err");
  return run;
}

}  // namespace orvsim::kernel_guest

#include "tools/orvsim/live/serve.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>

#include "tools/cli/plain_help.h"
#include "tools/orvsim/live/dead_mount.h"
#include "tools/orvsim/head.h"
#include "tools/orvsim/live/head_tree.h"
#include "tools/orvsim/live/live_mount.h"

namespace orvsim::live {

CLI::App* add_serve_command(CLI::App& app, ServeOptions& options) {
  CLI::App* cmd = app.add_subcommand(
      "serve", "Mount the simulated head at DIR in real time, for real programs (docs/live.md)");
  cmd->add_option("DIR", options.dir,
                  "an empty directory to mount at (made when missing, and removed again after)")
      ->type_name("")
      ->required()
      ->check(orv_cli::quiet(CLI::NonexistentPath | CLI::ExistingDirectory));
  cmd->add_option("--module", options.module, "the module object to load")->type_name("PATH")->capture_default_str();
  cmd->add_flag("--no-load", options.no_load, "start with the module unloaded (write \"load\" to DIR/module)");
  cmd->add_flag("--debug", options.debug, "print libfuse's trace of every request on standard error");
  cmd->footer(
      "Runs until SIGINT, SIGTERM or SIGHUP, then unmounts; after a crash the mount's watchdog "
      "process unmounts.\n\nExit status:\n"
      "  0  served, then unmounted cleanly\n"
      "  2  the command line is wrong\n"
      "  3  the mount could not be made (no /dev/fuse, no fusermount3, no permission)");
  return cmd;
}

// How long a new server waits for the dead mount of one killed before it
// (dead_mount.h): fusermount3 takes it away within milliseconds of that
// server's end; the rest is room for a machine under load.
constexpr std::chrono::seconds kDeadMountWait{10};

int serve(const ServeOptions& options, std::ostream& out, std::ostream& err) {
  // The signals that end the mount are taken by the mount's loop (a
  // signalfd); blocked here, before any thread starts, they stay blocked in
  // every thread the host and the mount start.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::filesystem::path dir = std::filesystem::absolute(options.dir);
  if (!wait_out_dead_mount(dir, kDeadMountWait, err)) return kServeNoMount;
  wait_out_unmount_helpers(dir, kDeadMountWait, err);

  Head head(options.module, host::HostOptions{host::ClockMode::Real});
  ModuleControl module(head);
  if (!options.no_load) out << "load ret=" << module.load() << std::endl;

  std::error_code ec;
  const bool made = std::filesystem::create_directories(dir, ec);
  if (ec) {
    err << "orvsim serve: cannot make " << dir.string() << ": " << ec.message() << std::endl;
    return kServeNoMount;
  }
  // A directory made here goes again when the mount does (if still empty).
  auto unmade = [&] {
    if (made) std::filesystem::remove(dir, ec);
  };

  std::unique_ptr<LiveMount> mount;
  try {
    MountOptions mount_options;
    mount_options.dir = dir;
    mount_options.debug = options.debug;
    mount = std::make_unique<LiveMount>(head_tree(head, module), mount_options);
  } catch (const MountError& e) {
    err << "orvsim serve: " << e.what() << std::endl;
    unmade();
    return kServeNoMount;
  }
  out << "serving the simulated head at " << mount->dir().string() << " (SIGINT or SIGTERM unmounts)"
      << std::endl;
  const int signal = mount->serve(&stop_signals);
  if (signal) out << "unmounting (SIG" << sigabbrev_np(signal) << ")" << std::endl;
  mount.reset();
  unmade();
  out << "unmounted " << dir.string() << std::endl;
  return kServeUnmounted;
}

}  // namespace orvsim::live

// `orvsim serve DIR`: the simulated head on the real clock, its module
// loaded, mounted at DIR until SIGINT, SIGTERM or SIGHUP (or an unmount from
// outside), then unmounted cleanly; docs/live.md.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <ostream>

namespace orvsim::live {

struct ServeOptions {
  std::filesystem::path dir;
  std::filesystem::path module;
  bool no_load = false;  // start with the module unloaded
  bool debug = false;  // libfuse's request trace on stderr
};

// Exit statuses of `orvsim serve`.
enum ServeStatus : int {
  kServeUnmounted = 0,  // served, then unmounted cleanly
  kServeUsage = 2,      // the command line is wrong
  kServeNoMount = 3,    // the mount could not be made
};

// Adds the subcommand to `app`; its options land in `options`.
CLI::App* add_serve_command(CLI::App& app, ServeOptions& options);

// Runs it on the calling thread, which becomes the host's task "main".
int serve(const ServeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace orvsim::live

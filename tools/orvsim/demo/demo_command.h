// The command line of `orvsim demo`: its options and its help, and the run
// with the output's style taken from standard output.
#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

#include "tools/orvsim/demo/demo.h"

namespace orvsim::demo {

struct DemoCommand {
  DemoOptions options;
  std::string firmware;  // --firmware; empty: the bundled image
};

// Adds the subcommand "demo" to `app`, filling `command` when parsed.
CLI::App* add_demo_command(CLI::App& app, DemoCommand& command);

int run_demo_command(const DemoCommand& command, std::ostream& out, std::ostream& err);

}  // namespace orvsim::demo

// orvsim: the simulator of the orv motion head. `orvsim run SCRIPT...` runs
// scripts of steps on the simulated head in virtual time and prints their
// transcript (docs/orvsim.md); `orvsim serve DIR` mounts the head for real
// programs (docs/live.md); `orvsim demo` shows the driver at work.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "tools/cli/plain_help.h"
#include "tools/orvsim/demo/demo_command.h"
#include "tools/orvsim/kernel/kernel_backend.h"
#include "tools/orvsim/live/serve.h"
#include "tools/orvsim/runner.h"
#include "tools/orvsim/simulator_backend.h"

namespace {

// Both the top-level help and the help of `run` end with this text, so a code changed in
// ExitStatus (runner.h) has to be changed here too.
constexpr const char* kExitStatus =
    "Exit status:\n"
    "  0  every check held, no host report fired, the transcript is as expected\n"
    "  1  a check failed, a host report fired, or the transcript differs (--check)\n"
    "  2  a script or the command line is wrong; nothing ran\n"
    "  3  a step could not be carried out (e.g. no module at the --module path);\n"
    "     its script stopped there\n"
    "With several scripts the status is the highest of theirs.";

}  // namespace

// Options are bound to local variables first, app.parse then fills them, and the subcommand that
// was parsed decides who reads them. Each bound variable must therefore stay in scope until the
// parse is done, and nothing may read one before it.
int main(int argc, char** argv) {
  CLI::App app{"orvsim: the simulated orv motion head (the driver on the host with models of its MCUs)",
               "orvsim"};
  app.footer(kExitStatus);
  // Exactly one subcommand is required, so a bare `orvsim` is a parse error and ends with status 2
  // in the catch below.
  app.require_subcommand(1);

  CLI::App* run = app.add_subcommand("run", "Run scripts on the simulated head in virtual time");
  run->footer(std::string(
                  "Each SCRIPT runs on a fresh default head. Its transcript goes to standard "
                  "output, failed checks, host reports and errors to standard error, each naming "
                  "the script line; with several scripts a summary follows on standard error.\n\n") +
              kExitStatus);
  orvsim::RunRequest request;
  std::vector<std::string> scripts;
  std::string expected;
  std::string module = ORV_MODULE_PATH;
  run->add_option("SCRIPT", scripts, "script files (docs/orvsim.md)")->type_name("")->required();
  // ExistingFile turns a missing EXPECTED into a command line error. A file that exists but cannot
  // be opened gets past it and is caught in run_scripts, still before a script runs.
  run->add_option("--check", expected,
                  "compare the whole transcript with the file EXPECTED and show a diff on standard "
                  "error")
      ->type_name("EXPECTED")
      ->check(orv_cli::quiet(CLI::ExistingFile));
  run->add_option("--module", module, "the module object to load")
      ->type_name("PATH")
      ->capture_default_str();
  bool in_kernel = false;
  bool icount = false;
  // The default has to be in place before add_option, because capture_default_str takes the value
  // of that moment for the help. It is the first entry of the array that also supplies the
  // accepted names; the type name shown in the help is spelled out separately and must follow that
  // array.
  std::string arch = orvsim::kernel_guest::kGuestArchitectures[0];
  run->add_flag("--kernel", in_kernel,
                "run the scripts against the driver built as a real module in Linux 6.1 under QEMU "
                "(docs/kernel.md), in the guest's time");
  run->add_option("--arch", arch,
                  "with --kernel: the guest's architecture: mipsel (the camera's, with lockdep, "
                  "kmemleak and the other checkers) or x86_64 (Debian's kernel)")
      ->check(orv_cli::quiet(CLI::IsMember(std::vector<std::string>(
          std::begin(orvsim::kernel_guest::kGuestArchitectures), std::end(orvsim::kernel_guest::kGuestArchitectures)))))
      ->type_name("ARCH mipsel|x86_64")
      ->capture_default_str();
  run->add_flag("--icount", icount, "with --kernel: guest time from QEMU's instruction counter");
  std::vector<std::string> kernel_modules;
  // Each use takes one name, so the words after it remain scripts, and take_all keeps the repeats
  // in order: `--kernel-module a --kernel-module b s1 s2` gives the modules a, b and the scripts
  // s1, s2.
  run->add_option("--kernel-module", kernel_modules,
                  "with --kernel: the module that the load and unload steps load, orv by default (the "
                  "planted-bug fixtures of kmod/planted are others); given again, for the next script "
                  "(the last one given for the scripts after it)")
      ->type_name("NAME")
      ->expected(1)
      ->allow_extra_args(false)
      ->take_all();
  bool compare = false;
  run->add_flag("--compare", compare,
                "with --kernel: run each script in the simulator too; a kernel transcript unlike the "
                "simulator's fails the script (kmod/rig/comparison-exemptions says what is left out)");

  orvsim::demo::DemoCommand demo_command;
  demo_command.options.module = ORV_MODULE_PATH;
  CLI::App* demo = orvsim::demo::add_demo_command(app, demo_command);
  orvsim::live::ServeOptions serve_options;
  serve_options.module = ORV_MODULE_PATH;
  CLI::App* serve = orvsim::live::add_serve_command(app, serve_options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help arrives here as an exception as well. app.exit prints the help or the
    // error and returns 0 for help, but numbers of CLI11's own for errors (106 for a missing
    // required option), which are mapped to the documented 2.
    const int code = app.exit(e);
    return code == 0 ? orvsim::kExitPassed : orvsim::kExitScriptError;
  }

  // One subcommand is certain to have been parsed by now, so whatever gets past these two tests is
  // `run`.
  if (demo->parsed()) return orvsim::demo::run_demo_command(demo_command, std::cout, std::cerr);
  if (serve->parsed()) return orvsim::live::serve(serve_options, std::cout, std::cerr);
  for (const std::string& s : scripts) request.scripts.emplace_back(s);
  // An empty string means that --check was not given; request.expected then stays unset and
  // run_scripts compares nothing.
  if (!expected.empty()) request.expected = expected;
  const orvsim::SessionOptions session{module};
  // Only the kernel path below reads the architecture, --icount, the kernel modules and --compare.
  if (!in_kernel) {
    orvsim::SimulatorBackend simulator(session);
    return orvsim::run_scripts(request, simulator, std::cout, std::cerr);
  }
  auto setup = orvsim::kernel_guest::guest_setup(ORV_KMOD_RIG, ORV_KMOD_WORK_DIR, ORV_GUEST_PROGRAMS, arch, icount);
  setup.modules = kernel_modules;
  // The session options go along only with --compare, for the simulator's side of the comparison,
  // so --module has no effect on a kernel run without it.
  orvsim::kernel_guest::KernelBackend kernel(setup, compare ? std::optional(session) : std::nullopt, &std::cerr);
  return orvsim::run_scripts(request, kernel, std::cout, std::cerr);
}

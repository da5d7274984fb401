// orvsim: the simulator of the orv motion head. `orvsim run SCRIPT...` runs
// scripts of steps on the simulated head in virtual time and prints their
// transcript; `orvsim demo` shows the driver at work (docs/orvsim.md).
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/orvsim/demo/demo.h"
#include "tools/orvsim/runner.h"

namespace {

constexpr const char* kExitStatus =
    "Exit status:\n"
    "  0  every check held, no host report fired, the transcript is as expected\n"
    "  1  a check failed, a host report fired, or the transcript differs (--check)\n"
    "  2  a script or the command line is wrong; nothing ran\n"
    "  3  a step could not be carried out (e.g. not available in this build);\n"
    "     its script stopped there\n"
    "With several scripts the status is the highest of theirs.";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"orvsim: the simulated orv motion head (the driver on the host with models of its MCUs)",
               "orvsim"};
  app.footer(kExitStatus);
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
  run->add_option("SCRIPT", scripts, "script files (docs/orvsim.md)")->required();
  run->add_option("--check", expected,
                  "compare the whole transcript with the file EXPECTED and show a diff on standard "
                  "error")
      ->type_name("EXPECTED")
      ->check(CLI::ExistingFile);
  run->add_option("--module", module, "the module object to load")
      ->type_name("PATH")
      ->capture_default_str();

  CLI::App* demo = app.add_subcommand(
      "demo", "Show the driver at work on the default head: firmware upgrade, motion, records, log");
  demo->footer(std::string(
                   "Loads the module on the default head with the bundled pan_mcu.hex, whose version "
                   "is above the running firmware's, so the probe upgrades it; moves pan and tilt "
                   "through the control device, printing the kernel log and the motion records as "
                   "they change; unloads; writes an SVG plot of both positions and speeds and a pcap "
                   "of the I2C traffic. Colour and the progress bar only on a terminal.\n\n"
                   "Exit status:\n"
                   "  0  every step ran as the demo expects\n"
                   "  1  a step went wrong (load, upgrade, ioctl), a host report fired, or a file\n"
                   "     could not be written\n"
                   "  2  the command line is wrong (firmware file, output directory); nothing ran\n"
                   "  3  a step is not available in this build; the demo stopped there"));
  orvsim::demo::DemoOptions demo_options;
  demo_options.module = ORV_MODULE_PATH;
  demo_options.output_dir = "orvsim-demo";
  std::string demo_firmware;
  demo->add_flag("--realtime", demo_options.realtime, "run at the wall clock's pace instead of in virtual time");
  demo->add_option("--output-dir", demo_options.output_dir, "where the plot and the capture go")
      ->type_name("DIR")
      ->capture_default_str();
  demo->add_option("--firmware", demo_firmware, "the image put on the search path as pan_mcu.hex (default: the bundled one)")
      ->type_name("FILE");
  demo->add_option("--module", demo_options.module, "the module object to load")
      ->type_name("PATH")
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? orvsim::kExitPassed : orvsim::kExitScriptError;
  }

  if (demo->parsed()) {
    demo_options.firmware = demo_firmware.empty() ? std::string(ORV_DEMO_FIRMWARE) : demo_firmware;
    return orvsim::demo::run_demo(demo_options, orvsim::demo::detect_style(STDOUT_FILENO), std::cout,
                                  std::cerr);
  }

  for (const std::string& s : scripts) request.scripts.emplace_back(s);
  if (!expected.empty()) request.expected = expected;
  request.session.module = module;
  return orvsim::run_scripts(request, std::cout, std::cerr);
}

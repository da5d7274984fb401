/*
 * Declares the demo's command line and turns its parsed values into one run. add_demo_command
 * binds the options by reference to the caller's DemoCommand, so that object must outlive the
 * parse. After parsing, run_demo_command works on a copy of the options, settles which firmware
 * image to use and hands back the run's exit status.
 */
#include "tools/orvsim/demo/demo_command.h"

#include <unistd.h>

namespace orvsim::demo {

CLI::App* add_demo_command(CLI::App& app, DemoCommand& command) {
  CLI::App* demo =
      app.add_subcommand("demo", "Show the driver at work on the default head: firmware upgrade, motion, records, log");
  demo->footer(
      "Loads the module on the default head with the bundled pan_mcu.hex, whose version is above the "
      "running firmware's, so the probe upgrades it; moves pan and tilt through the control device, "
      "printing the kernel log and the motion records as they change; unloads; writes an SVG plot of "
      "both positions and speeds and a pcap of the I2C traffic. Colour and the progress bar only on a "
      "terminal.\n\n"
      "Exit status:\n"
      "  0  every step ran as the demo expects\n"
      "  1  a step went wrong (load, upgrade, ioctl: the demo stopped there), a host\n"
      "     report fired, or a file could not be written; the files hold what ran\n"
      "  2  the command line is wrong (firmware file, output directory); nothing ran\n"
      "  130, 143  ended by SIGINT (Ctrl-C) or SIGTERM: the module unloaded, the files written");
  // Set before the option is added, since capture_default_str copies the value held at that moment
  // into the help; the module's default is likewise whatever the caller stored beforehand.
  command.options.output_dir = "orvsim-demo";
  demo->add_flag("--realtime", command.options.realtime, "run at the wall clock's pace instead of in virtual time");
  demo->add_option("--output-dir", command.options.output_dir, "where the plot and the capture go")
      ->type_name("DIR")
      ->capture_default_str();
  demo->add_option("--firmware", command.firmware,
                   "the image put on the search path as pan_mcu.hex (default: the bundled one)")
      ->type_name("FILE");
  demo->add_option("--module", command.options.module, "the module object to load")
      ->type_name("PATH")
      ->capture_default_str();
  return demo;
}

int run_demo_command(const DemoCommand& command, std::ostream& out, std::ostream& err) {
  DemoOptions options = command.options;
  // Replaces any path already in options.firmware: only command.firmware counts here.
  options.firmware = command.firmware.empty() ? std::string(ORV_DEMO_FIRMWARE) : command.firmware;
  return run_demo(options, detect_style(STDOUT_FILENO), out, err).status;
}

}  // namespace orvsim::demo

// `orvsim demo`: the driver at work on the default head, in one run.
//
// The head is the default one (docs/orvsim.md) with one file on the
// firmware search path, pan_mcu.hex (the bundled image unless told
// otherwise), whose version is above the running firmware's. The demo
//   1. loads the module: its probe finds the older firmware and upgrades it,
//      the records reaching the bootloader shown as a progress bar beside
//      the virtual time;
//   2. moves pan and tilt through the control device "pantilt", as a user
//      program would, printing the kernel log as it grows and the motion
//      records as they change;
//   3. unloads the module;
//   4. writes an SVG plot of both motors' published positions and speeds
//      from every write of their records, and the pcap capture of the I2C
//      traffic, streamed to its file as it happened, and tells where they are.
// In virtual time by default: minutes of the head's time in a moment;
// `realtime` runs it at the wall clock's pace.
//
// Exit status (as `orvsim run`'s): 0 every step ran as the demo expects; 1
// a step went wrong (a failed load or upgrade, a refused ioctl, a host
// report, an output file that cannot be written), and the demo stopped
// there; 2 the command line is wrong (no firmware file, no output
// directory), nothing ran. With 1 the files are written all the same, with
// what happened up to the stop. SIGINT (Ctrl-C) or SIGTERM ends it early as
// its end does: the step under way is finished (a load runs to its end),
// the module unloaded, the files written; exit status 128 + the signal.
#pragma once

#include <filesystem>
#include <ostream>

#include "hw/sim_time.h"
#include "tools/orvsim/demo/terminal.h"

namespace orvsim::demo {

struct DemoOptions {
  std::filesystem::path module;      // the module object
  std::filesystem::path firmware;    // put on the search path as pan_mcu.hex
  std::filesystem::path output_dir;  // where the plot and the capture go
  bool realtime = false;
};

inline constexpr const char* kPlotFile = "orvsim-demo.svg";
inline constexpr const char* kCaptureFile = "orvsim-demo.pcapng";

struct DemoOutcome {
  int status = 0;  // the exit status above
  hw::Time covered{};  // the head's time the run covered
};

DemoOutcome run_demo(const DemoOptions& options, TerminalStyle style, std::ostream& out, std::ostream& err);

}  // namespace orvsim::demo

// The demo's screen: what it does, the kernel log as it grows and the
// motion records as they change, each line stamped with the virtual time it
// happened at, dmesg style, caught up every half second of the head's time
// and before each of the demo's own lines:
//   [       6.710] <6>orv: pan_mcu fw upgrade completed
//   [       6.920] load ret=0
//   [       7.450] record position writes=30 panPos=51797 tiltPos=56100 panRevo=57600 tiltRevo=57600
// Log lines and record changes come out in the order of their times. With
// colour: the time dimmed, the demo's own steps bold, errors red, warnings
// yellow, records cyan. A progress bar on the terminal is wiped before a
// line is printed and drawn again by its next update.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "hw/sim_time.h"
#include "host/printk/log.h"
#include "tools/orvsim/demo/motion_trace.h"
#include "tools/orvsim/demo/progress_bar.h"
#include "tools/orvsim/demo/terminal.h"

namespace orvsim::demo {

class Display {
 public:
  static constexpr hw::Time kInterval = std::chrono::milliseconds(500);

  Display(std::ostream& out, TerminalStyle style, const host::Log& log, MotionTrace& trace);

  const TerminalStyle& style() const { return style_; }

  // A line without a time (the banner, where the files are).
  void note(const std::string& text);
  // One of the demo's own steps, at `now`: what happened before it first.
  void step(hw::Time now, const std::string& text);
  // The result of the step just shown, before what the step caused.
  void result(hw::Time now, const std::string& text);
  // Half a second after the last catch-up: prints the log lines since then
  // and each record written since then with its latest value.
  void catch_up(hw::Time now);
  // The same now.
  void flush();

  // The upgrade's progress bar: started with the image's record count,
  // fed the records that have reached the bootloader, finished once.
  void start_progress(std::uint64_t records);
  void progress(std::uint64_t done, hw::Time now);
  void finish_progress(hw::Time now);

 private:
  void line(hw::Time at, Colour colour, const std::string& text);

  std::ostream& out_;
  TerminalStyle style_;
  const host::Log& log_;
  host::Log::Cursor log_cursor_;
  MotionTrace& trace_;
  std::optional<ProgressBar> bar_;
  hw::Time caught_up_{};
};

}  // namespace orvsim::demo

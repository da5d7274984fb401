// The demo's figure: the published positions and speeds of both motors over
// the demo's time, from every write of "position" and "pt_speed"; the pan
// position wraps at 57600 (drawn as a break), the firmware upgrade's span
// marked, and a note on how each motor's published coordinate relates to
// its MCU's counts (the tilt's runs the other way).
#pragma once

#include <optional>
#include <vector>

#include "hw/sim_time.h"
#include "tools/orvsim/demo/motion_trace.h"
#include "tools/orvsim/demo/svg_plot.h"

namespace orvsim::demo {

struct TimeSpan {
  hw::Time from{}, to{};
};

// `upgrade`: from the first record the bootloader got to the last, if any.
PlotFigure motion_figure(const std::vector<TimedPosition>& positions, const std::vector<TimedSpeed>& speeds,
                         hw::Time end, std::optional<TimeSpan> upgrade = std::nullopt);

}  // namespace orvsim::demo

// The demo's figure: the published positions and speeds of both motors over
// the demo's time, from every write of "position" and "pt_speed".
#pragma once

#include <vector>

#include "hw/sim_time.h"
#include "tools/orvsim/demo/motion_trace.h"
#include "tools/orvsim/demo/svg_plot.h"

namespace orvsim::demo {

PlotFigure motion_figure(const std::vector<TimedPosition>& positions, const std::vector<TimedSpeed>& speeds,
                         hw::Time end);

}  // namespace orvsim::demo

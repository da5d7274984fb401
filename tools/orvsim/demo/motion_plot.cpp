/*
 * Turns the traced samples into a figure of two panels for the SVG plot. Each sample is split into
 * a pan point and a tilt point with the same time, so the order of the input vectors becomes the
 * order of the points, which the renderer needs to be by time.
 */
#include "tools/orvsim/demo/motion_plot.h"

#include <chrono>

namespace orvsim::demo {
namespace {

// Both panels use the same colour per motor, so a line can be matched from one to the other.
constexpr const char* kPanColour = "#1f77b4";
constexpr const char* kTiltColour = "#d62728";

// A floating-point duration keeps the fraction, so 1500 ms becomes 1.5.
double seconds(hw::Time t) { return std::chrono::duration<double>(t).count(); }

}  // namespace

PlotFigure motion_figure(const std::vector<TimedPosition>& positions, const std::vector<TimedSpeed>& speeds,
                         hw::Time end) {
  PlotSeries pan_pos{"pan", kPanColour, {}}, tilt_pos{"tilt", kTiltColour, {}};
  for (const TimedPosition& p : positions) {
    pan_pos.points.push_back({seconds(p.at), static_cast<double>(p.value.pan)});
    tilt_pos.points.push_back({seconds(p.at), static_cast<double>(p.value.tilt)});
  }
  PlotSeries pan_speed{"pan", kPanColour, {}}, tilt_speed{"tilt", kTiltColour, {}};
  for (const TimedSpeed& s : speeds) {
    pan_speed.points.push_back({seconds(s.at), static_cast<double>(s.value.pan)});
    tilt_speed.points.push_back({seconds(s.at), static_cast<double>(s.value.tilt)});
  }
  PlotFigure fig;
  fig.title = "orv motion head: published positions and speeds (every record write)";
  fig.t_from = 0;
  fig.t_to = seconds(end);
  fig.panels.push_back({"position (\"position\" record)", "quarter counts (57600 per turn)",
                        {std::move(pan_pos), std::move(tilt_pos)}});
  fig.panels.push_back({"speed (\"pt_speed\" record)", "counts per 1/60 s",
                        {std::move(pan_speed), std::move(tilt_speed)}});
  return fig;
}

}  // namespace orvsim::demo

/*
 * Turns the recorded position and speed writes into a two-panel figure with time in seconds along
 * the horizontal axis. A write becomes one point for each motor, pan and tilt keep their colours
 * across both panels, and the filled series are moved into the figure.
 */
#include "tools/orvsim/demo/motion_plot.h"

#include <chrono>

namespace orvsim::demo {
namespace {

constexpr const char* kPanColour = "#1f77b4";
constexpr const char* kTiltColour = "#d62728";

constexpr double kQuarterTurn = 57600;  // a turn in published (quarter) counts

// Converting to a duration of double keeps the fraction: 6710 ms becomes 6.71.
double seconds(hw::Time t) { return std::chrono::duration<double>(t).count(); }

}  // namespace

PlotFigure motion_figure(const std::vector<TimedPosition>& positions, const std::vector<TimedSpeed>& speeds,
                         hw::Time end, std::optional<TimeSpan> upgrade) {
  // The pan position is reduced into one turn: 57599 is next to 0.
  PlotSeries pan_pos{"pan", kPanColour, {}, kQuarterTurn}, tilt_pos{"tilt", kTiltColour, {}};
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
  // The axis runs to the given end, not to the last write, so it keeps its full length even with
  // no points.
  fig.t_to = seconds(end);
  fig.panels.push_back({"position (\"position\" record)", "quarter counts (57600 per turn)",
                        {std::move(pan_pos), std::move(tilt_pos)}});
  fig.panels.push_back({"speed (\"pt_speed\" record)", "counts per 1/60 s",
                        {std::move(pan_speed), std::move(tilt_speed)}});
  if (upgrade) fig.spans.push_back({seconds(upgrade->from), seconds(upgrade->to), "firmware upgrade"});
  // For example, raw 6000 is published as pan (6000 - 35200 + 230400) / 4 = 50300 and as tilt
  // (230400 - 6000) / 4 = 56100.
  fig.notes = {
      "pan: published = (raw - 35200) reduced into one turn of 230400 raw, / 4: 0 to 57599; a wrap past "
      "57599 to 0 is drawn as a break",
      "tilt: published = (230400 - raw) / 4: reversed, so the curve falls while the tilt MCU counts up "
      "(mode 1, forwards), and not reduced (raw 0 is 57600)",
  };
  return fig;
}

}  // namespace orvsim::demo

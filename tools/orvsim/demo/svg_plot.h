// A figure of time series as SVG: panels stacked over one shared time axis,
// each with its own value axis, grid, tick labels and legend.
//
// A series is drawn as steps: a value holds from its point until the next
// point of the series, and the last one until the end of the time range,
// as a record holds its value until it is written again. Points outside the
// time range are left out; a series without points is listed in the legend
// as "(no data)". The value axis of a panel spans every value of its
// series (with a margin), 0 included when it lies within a tenth of the
// span, and ticks at 1, 2 or 5 times a power of ten.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvsim::demo {

struct PlotPoint {
  double t = 0;  // seconds
  double value = 0;
};

struct PlotSeries {
  std::string label;
  std::string colour;  // an SVG colour: "#1f77b4"
  std::vector<PlotPoint> points;  // in time order
};

struct PlotPanel {
  std::string title;
  std::string unit;  // the value axis' caption
  std::vector<PlotSeries> series;
};

struct PlotFigure {
  std::string title;
  double t_from = 0, t_to = 1;  // seconds; the time axis
  std::vector<PlotPanel> panels;
};

// The geometry of the figure, in SVG user units.
struct PlotLayout {
  static constexpr double kWidth = 1000;
  static constexpr double kTitleHeight = 40;
  static constexpr double kPanelHeight = 280;
  static constexpr double kLeft = 90, kRight = 840;   // plot area, x
  static constexpr double kPanelTop = 30;             // plot area from the panel's top ...
  static constexpr double kPanelBottom = 240;         // ... to here
  static constexpr double kAxisCaption = 40;          // below the last panel: "time (s)"
  static double height(std::size_t panels) { return kTitleHeight + kPanelHeight * panels + kAxisCaption; }
};

// Tick values covering [lo, hi] at a step of 1, 2 or 5 times a power of ten,
// about `target` of them; the first at or above lo, the last at or below hi.
std::vector<double> nice_ticks(double lo, double hi, int target = 6);

std::string render_svg(const PlotFigure& figure);

// Writes render_svg(figure) to path; false if the file cannot be written.
bool write_svg(const std::filesystem::path& path, const PlotFigure& figure);

}  // namespace orvsim::demo

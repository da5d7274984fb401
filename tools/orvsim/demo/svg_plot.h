// A figure of time series as SVG: panels stacked over one shared time axis,
// each with its own value axis, grid, tick labels and legend.
//
// A series is drawn as steps: a value holds from its point until the next
// point of the series, and the last one until the end of the time range,
// as a record holds its value until it is written again. A series of values
// on a circle (`wrap`, the period: a position that runs from 57599 on to 0)
// is drawn with a break where a step crosses more than half the circle, not
// as a cliff across the panel. Points outside the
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
  double wrap = 0;     // the period of a value on a circle; 0: none
};

// A stretch of time marked across every panel, its label in the first.
struct PlotSpan {
  double from = 0, to = 0;  // seconds
  std::string label;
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
  std::vector<PlotSpan> spans;
  std::vector<std::string> notes;  // lines below the panels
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
  static constexpr double kNoteHeight = 18;           // a line of the notes below
  static double height(std::size_t panels, std::size_t notes = 0) {
    return kTitleHeight + kPanelHeight * panels + kAxisCaption + kNoteHeight * notes;
  }
};

// Tick values covering [lo, hi] at a step of 1, 2 or 5 times a power of ten,
// about `target` of them; the first at or above lo, the last at or below hi.
std::vector<double> nice_ticks(double lo, double hi, int target = 6);

std::string render_svg(const PlotFigure& figure);

// Writes render_svg(figure) to path; false if the file cannot be written.
bool write_svg(const std::filesystem::path& path, const PlotFigure& figure);

}  // namespace orvsim::demo

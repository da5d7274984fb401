/*
 * Builds the SVG text of a figure by appending to one string, from the title down to the notes.
 * render_svg works out the time ticks once and passes them to panel_svg for each panel, which gets
 * its value axis from value_range, maps data to SVG units through two Scales and draws the
 * vertices that steps returns. Later elements paint over earlier ones, so a panel's grid comes
 * first, then the marked spans, then the series.
 */
#include "tools/orvsim/demo/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>

namespace orvsim::demo {
namespace {

using L = PlotLayout;

// Maps the interval [d0, d1] onto [r0, r1].
struct Scale {
  double d0, d1, r0, r1;
  double operator()(double v) const { return r0 + (v - d0) * (r1 - r0) / (d1 - d0); }
};

struct Range {
  double lo, hi;
};

// A single pass over the input, so the ampersands of inserted entities are not escaped again.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string coord(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// A tick's label with as many decimals as the step needs.
std::string tick_label(double v, double step) {
  // A step of 0.2 has a -log10 of about 0.7 and gets one decimal; 0.05 gives 1.3 and gets two. The
  // 1e-9 keeps a power of ten such as 0.01 from being rounded up to an extra decimal.
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

double tick_step(const std::vector<double>& ticks, double span) {
  return ticks.size() > 1 ? ticks[1] - ticks[0] : (span > 0 ? span : 1);
}

// The value a series holds at t_from (its last point before it), if any.
std::optional<double> held_at_start(const PlotSeries& s, double t_from) {
  std::optional<double> held;
  for (const PlotPoint& p : s.points) {
    // A point exactly at t_from counts as inside the range, where the callers pick it up
    // themselves. Stopping here relies on the points being in time order.
    if (p.t >= t_from) break;
    held = p.value;
  }
  return held;
}

Range value_range(const PlotPanel& panel, double t_from, double t_to) {
  std::optional<Range> r;
  auto take = [&r](double v) {
    if (!r) r = Range{v, v};
    r->lo = std::min(r->lo, v);
    r->hi = std::max(r->hi, v);
  };
  for (const PlotSeries& s : panel.series) {
    if (auto held = held_at_start(s, t_from)) take(*held);
    for (const PlotPoint& p : s.points)
      if (p.t >= t_from && p.t <= t_to) take(p.value);
  }
  if (!r) return {0, 1};
  // Equal ends would make the y Scale divide by zero, so a flat series gets one unit on either
  // side.
  if (r->lo == r->hi) return {r->lo - 1, r->hi + 1};
  const double span = r->hi - r->lo;
  // Values from 5 to 100 have a span of 95; 5 is within 9.5 of zero, so lo becomes 0. The margin
  // is then taken from the widened span, 100 / 20 = 5, and the axis runs from -5 to 105.
  if (r->lo > 0 && r->lo <= span / 10) r->lo = 0;
  if (r->hi < 0 && -r->hi <= span / 10) r->hi = 0;
  const double margin = (r->hi - r->lo) / 20;
  return {r->lo - margin, r->hi + margin};
}

// Whether the step from `from` to `to` goes round the circle of a series
// that has one: across more than half of it.
bool wraps(const PlotSeries& s, double from, double to) { return s.wrap > 0 && std::fabs(to - from) > s.wrap / 2; }

// The vertices of a series drawn as steps, in data coordinates: one run,
// or one more after each wrap.
std::vector<std::vector<PlotPoint>> steps(const PlotSeries& s, double t_from, double t_to) {
  std::vector<std::vector<PlotPoint>> runs(1);
  std::optional<double> current = held_at_start(s, t_from);
  if (current) runs.back().push_back({t_from, *current});
  for (const PlotPoint& p : s.points) {
    if (p.t < t_from) continue;
    if (p.t > t_to) break;
    // The old value runs flat up to the new point's time, and pushing the point then adds the
    // vertical edge. Points (1, 5) and (3, 7) over 0 to 4 give (1, 5), (3, 5), (3, 7), (4, 7).
    if (current) runs.back().push_back({p.t, *current});
    // A new run leaves that vertical edge out: with wrap 57600, a step from 57599 to 0 covers more
    // than 28800, so the next polyline starts at 0.
    if (current && wraps(s, *current, p.value)) runs.emplace_back();
    runs.back().push_back(p);
    current = p.value;
  }
  if (current) runs.back().push_back({t_to, *current});
  // The last run is empty only when the series has no value in the range; the empty result makes
  // panel_svg write "(no data)".
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

void panel_svg(std::string& out, const PlotPanel& panel, const PlotFigure& fig, double top,
               const std::vector<double>& t_ticks, double t_step, bool first, bool last) {
  const Range range = value_range(panel, fig.t_from, fig.t_to);
  const Scale x{fig.t_from, fig.t_to, L::kLeft, L::kRight};
  // SVG's y grows downwards, so the low end maps to the larger kPanelBottom. On an axis from -5 to
  // 105 the value 50 lands at 240 - 55 * 210 / 110 = 135.
  const Scale y{range.lo, range.hi, L::kPanelBottom, L::kPanelTop};
  const std::vector<double> v_ticks = nice_ticks(range.lo, range.hi);
  const double v_step = tick_step(v_ticks, range.hi - range.lo);

  out += "<g transform=\"translate(0," + coord(top) + ")\">\n";
  out += "<text x=\"" + coord(L::kLeft) + "\" y=\"" + coord(L::kPanelTop - 10) +
         "\" font-weight=\"bold\">" + escape(panel.title) + "</text>\n";
  for (double v : v_ticks) {
    out += "<line x1=\"" + coord(L::kLeft) + "\" x2=\"" + coord(L::kRight) + "\" y1=\"" + coord(y(v)) +
           "\" y2=\"" + coord(y(v)) + "\" stroke=\"#dddddd\"/>\n";
    out += "<text x=\"" + coord(L::kLeft - 6) + "\" y=\"" + coord(y(v) + 4) + "\" text-anchor=\"end\">" +
           tick_label(v, v_step) + "</text>\n";
  }
  for (double t : t_ticks) {
    out += "<line x1=\"" + coord(x(t)) + "\" x2=\"" + coord(x(t)) + "\" y1=\"" + coord(L::kPanelTop) +
           "\" y2=\"" + coord(L::kPanelBottom) + "\" stroke=\"#dddddd\"/>\n";
    out += "<text x=\"" + coord(x(t)) + "\" y=\"" + coord(L::kPanelBottom + 16) +
           "\" text-anchor=\"middle\">" + tick_label(t, t_step) + "</text>\n";
  }
  const double mid = (L::kPanelTop + L::kPanelBottom) / 2;
  out += "<text x=\"20\" y=\"" + coord(mid) + "\" text-anchor=\"middle\" transform=\"rotate(-90 20 " +
         coord(mid) + ")\">" + escape(panel.unit) + "</text>\n";
  out += "<rect x=\"" + coord(L::kLeft) + "\" y=\"" + coord(L::kPanelTop) + "\" width=\"" +
         coord(L::kRight - L::kLeft) + "\" height=\"" + coord(L::kPanelBottom - L::kPanelTop) +
         "\" fill=\"none\" stroke=\"#444444\"/>\n";
  for (const PlotSpan& span : fig.spans) {
    const double from = std::max(span.from, fig.t_from), to = std::min(span.to, fig.t_to);
    // A span wholly outside the time axis ends up with to before from. An instant, with both
    // equal, is kept and drawn 1 unit wide.
    if (!(to >= from)) continue;
    out += "<rect class=\"span\" x=\"" + coord(x(from)) + "\" y=\"" + coord(L::kPanelTop) + "\" width=\"" +
           coord(std::max(x(to) - x(from), 1.0)) + "\" height=\"" + coord(L::kPanelBottom - L::kPanelTop) +
           "\" fill=\"#f2c14e\" fill-opacity=\"0.35\"/>\n";
    if (first)
      out += "<text x=\"" + coord(x(from) + 3) + "\" y=\"" + coord(L::kPanelTop + 14) + "\">" + escape(span.label) +
             "</text>\n";
  }

  for (std::size_t i = 0; i < panel.series.size(); ++i) {
    const PlotSeries& s = panel.series[i];
    const std::vector<std::vector<PlotPoint>> runs = steps(s, fig.t_from, fig.t_to);
    for (const std::vector<PlotPoint>& vertices : runs) {
      out += "<polyline fill=\"none\" stroke=\"" + escape(s.colour) + "\" stroke-width=\"1.5\" points=\"";
      for (std::size_t k = 0; k < vertices.size(); ++k) {
        if (k) out += ' ';
        out += coord(x(vertices[k].t)) + "," + coord(y(vertices[k].value));
      }
      out += "\"/>\n";
    }
    const double ly = L::kPanelTop + 14 + 20 * static_cast<double>(i);
    out += "<line x1=\"" + coord(L::kRight + 15) + "\" x2=\"" + coord(L::kRight + 40) + "\" y1=\"" +
           coord(ly - 4) + "\" y2=\"" + coord(ly - 4) + "\" stroke=\"" + escape(s.colour) +
           "\" stroke-width=\"2\"/>\n";
    out += "<text x=\"" + coord(L::kRight + 46) + "\" y=\"" + coord(ly) + "\">" + escape(s.label) +
           (runs.empty() ? " (no data)" : "") + "</text>\n";
  }
  if (last)
    out += "<text x=\"" + coord((L::kLeft + L::kRight) / 2) + "\" y=\"" + coord(L::kPanelBottom + 36) +
           "\" text-anchor=\"middle\">time (s)</text>\n";
  out += "</g>\n";
}

}  // namespace

std::vector<double> nice_ticks(double lo, double hi, int target) {
  // Returning here keeps the log10 below from a zero or negative span; the negated test catches
  // NaN as well.
  if (!(hi > lo) || target < 1) return {lo};
  const double raw = (hi - lo) / target;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  // For -5 to 105 and target 6, raw is 18.3, magnitude 10 and norm 1.83, so the step is 20 and the
  // ticks are 0, 20, 40, 60, 80 and 100.
  const double step = (norm < 1.5 ? 1 : norm < 3.5 ? 2 : norm < 7.5 ? 5 : 10) * magnitude;
  std::vector<double> ticks;
  // The tolerance keeps a lo that is itself a multiple of step from losing its tick to rounding;
  // the test against hi allows the same.
  const double first = std::ceil(lo / step - 1e-9);
  for (double k = first;; k += 1) {
    double v = k * step;
    if (v > hi + step * 1e-9) break;
    // Also turns negative zero into plain zero: ceil(-0.25) is -0.0, whose label would read "-0".
    if (std::fabs(v) < step * 1e-9) v = 0;
    ticks.push_back(v);
  }
  return ticks;
}

std::string render_svg(const PlotFigure& figure) {
  PlotFigure fig = figure;
  // The copy lets an empty or reversed time range be widened to one second, as the x Scale divides
  // by its length.
  if (!(fig.t_to > fig.t_from)) fig.t_to = fig.t_from + 1;
  const double height = L::height(fig.panels.size(), fig.notes.size());
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + coord(L::kWidth) + "\" height=\"" +
         coord(height) + "\" viewBox=\"0 0 " + coord(L::kWidth) + " " + coord(height) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<text x=\"" + coord(L::kWidth / 2) + "\" y=\"26\" text-anchor=\"middle\" font-size=\"16\" "
         "font-weight=\"bold\">" + escape(fig.title) + "</text>\n";
  const std::vector<double> t_ticks = nice_ticks(fig.t_from, fig.t_to, 10);
  const double t_step = tick_step(t_ticks, fig.t_to - fig.t_from);
  for (std::size_t i = 0; i < fig.panels.size(); ++i)
    panel_svg(out, fig.panels[i], fig, L::kTitleHeight + L::kPanelHeight * static_cast<double>(i), t_ticks,
              t_step, i == 0, i + 1 == fig.panels.size());
  const double notes_top = L::height(fig.panels.size());
  for (std::size_t i = 0; i < fig.notes.size(); ++i)
    out += "<text class=\"note\" x=\"" + coord(L::kLeft) + "\" y=\"" +
           coord(notes_top + L::kNoteHeight * static_cast<double>(i) + 4) + "\">" + escape(fig.notes[i]) + "</text>\n";
  out += "</svg>\n";
  return out;
}

bool write_svg(const std::filesystem::path& path, const PlotFigure& figure) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << render_svg(figure);
  // Closing flushes the buffer, so a failed last write still shows in fail(); left to the
  // destructor, it would go unreported.
  out.close();
  return !out.fail();
}

}  // namespace orvsim::demo

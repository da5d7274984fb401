// The demo's plot: nice ticks, series drawn as steps on the shared time
// axis, a wrap drawn as a break, marked spans and notes, escaping, empty
// data, and the figure of the motion records.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "tools/orvsim/demo/motion_plot.h"
#include "tools/orvsim/demo/svg_plot.h"

namespace {

using namespace std::chrono_literals;
using orvsim::demo::PlotFigure;
using orvsim::demo::PlotLayout;
using orvsim::demo::PlotPoint;

// Checks the plot from its parts up to the finished figure: the choice of axis ticks, the rendered
// SVG, and the figure built from motion records. The drawing tests build a small figure, render it
// to text and read the coordinates back with regular expressions, so they depend on how the
// attributes are written and ordered. Expected horizontal positions are worked out from the layout
// constants for an axis of 0 to 10 s, which is also the default of the helper that builds the
// figure. The motion tests look at the figure's data before any rendering.
struct TickCase {
  const char* name;
  double lo, hi;
  std::vector<double> ticks;
};

class DemoTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(DemoTicks, StepOneTwoOrFiveTimesAPowerOfTen) {
  const TickCase& c = GetParam();
  const std::vector<double> got = orvsim::demo::nice_ticks(c.lo, c.hi);
  // The sizes must agree first, because the loop uses the same index in both vectors.
  ASSERT_EQ(got.size(), c.ticks.size());
  // Multiples of a step such as 0.0005 are not exact in binary, hence the tolerance.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.ticks[i], 1e-12) << i;
}

// Ticks are multiples of the step that lie inside the range, so the ends need not carry one. From
// 0 to 57600 the step is 10000 and 60000 falls outside; from 119.3 to 2104.8 the step is 200,
// running from 200 to 2000. A range without width gives its single value.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoTicks,
    ::testing::Values(TickCase{"Revolution", 0, 57600, {0, 10000, 20000, 30000, 40000, 50000}},
                      TickCase{"Ten", 0, 10, {0, 2, 4, 6, 8, 10}},
                      TickCase{"AroundZero", -2.5, 2.5, {-2, -1, 0, 1, 2}},
                      TickCase{"Small", 0.001, 0.0049, {0.001, 0.0015, 0.002, 0.0025, 0.003, 0.0035, 0.004, 0.0045}},
                      TickCase{"Offset", 119.3, 2104.8, {200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000}},
                      TickCase{"NoSpan", 5, 5, {5}}),
    [](const ::testing::TestParamInfo<TickCase>& info) { return info.param.name; });

struct Vertex {
  double x, y;
};

// The vertices of every polyline, in order.
std::vector<std::vector<Vertex>> polylines(const std::string& svg) {
  std::vector<std::vector<Vertex>> out;
  // Excluding the closing bracket keeps a match within one tag.
  const std::regex line("<polyline[^>]* points=\"([^\"]*)\"");
  const std::regex pair("(-?[0-9.]+),(-?[0-9.]+)");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), line); it != std::sregex_iterator(); ++it) {
    // The iterator below refers into this string, so it has to be a named copy that outlives the
    // loop.
    const std::string pts = (*it)[1];
    // The entry is added before any pair is read, so a polyline without points still counts as a
    // run.
    std::vector<Vertex>& v = out.emplace_back();
    for (auto p = std::sregex_iterator(pts.begin(), pts.end(), pair); p != std::sregex_iterator(); ++p)
      v.push_back({std::stod((*p)[1]), std::stod((*p)[2])});
  }
  return out;
}

// Keep the default times in step with x_of, which assumes an axis from 0 to 10.
PlotFigure one_series(std::vector<PlotPoint> points, double t_from = 0, double t_to = 10) {
  PlotFigure fig;
  fig.title = "t";
  fig.t_from = t_from;
  fig.t_to = t_to;
  fig.panels.push_back({"p", "u", {{"s", "#000000", std::move(points)}}});
  return fig;
}

// x of time t on the figure's time axis from 0 to 10 s.
double x_of(double t) { return PlotLayout::kLeft + t * (PlotLayout::kRight - PlotLayout::kLeft) / 10; }

TEST(DemoSvg, DrawsEachValueAsAStepHeldUntilTheNextAndToTheEnd) {
  const auto lines = polylines(orvsim::demo::render_svg(one_series({{2, 0}, {6, 100}})));
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<Vertex>& v = lines[0];
  // Two points give four vertices: (2, 0), (6, 0), (6, 100) and (10, 100), the last one holding
  // the value to the end of the axis.
  ASSERT_EQ(v.size(), 4u);
  // A coordinate rounded to one decimal is off by at most 0.05, which this tolerance admits.
  EXPECT_NEAR(v[0].x, x_of(2), 0.06);
  EXPECT_NEAR(v[1].x, x_of(6), 0.06);
  EXPECT_NEAR(v[2].x, x_of(6), 0.06);
  EXPECT_NEAR(v[3].x, x_of(10), 0.06);
  EXPECT_EQ(v[0].y, v[1].y);
  EXPECT_EQ(v[2].y, v[3].y);
  // SVG's y grows downwards, so the larger value has the smaller y.
  EXPECT_LT(v[2].y, v[1].y) << "larger values are drawn higher";
  for (const Vertex& p : v) {
    EXPECT_GE(p.y, PlotLayout::kPanelTop);
    EXPECT_LE(p.y, PlotLayout::kPanelBottom);
  }
}

TEST(DemoSvg, AValueFromBeforeTheRangeStartsAtItsEdgeAndLaterPointsAreLeftOut) {
  const auto lines = polylines(orvsim::demo::render_svg(one_series({{-5, 10}, {4, -1000}, {12, 5000}})));
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<Vertex>& v = lines[0];
  // The point at -5 moves to time 0 and the one at 12 is dropped, leaving 10 from 0 to 4 and -1000
  // from 4 to 10.
  ASSERT_EQ(v.size(), 4u);
  EXPECT_NEAR(v[0].x, x_of(0), 0.06);
  EXPECT_NEAR(v[3].x, x_of(10), 0.06);
  EXPECT_GT(v[2].y, v[1].y) << "-1000 below 10";
  // 5000 lies after the range: the axis spans only 10 and -1000.
  EXPECT_EQ(orvsim::demo::render_svg(one_series({{-5, 10}, {4, -1000}, {12, 5000}})).find(">5000<"),
            std::string::npos);
}

TEST(DemoSvg, EscapesTextAndShowsSeriesWithoutData) {
  PlotFigure fig = one_series({});
  fig.title = "a <b> & \"c\"";
  // A constant series has no range of values, so scaling by that range would divide by zero and
  // print the nan or inf searched for below.
  fig.panels[0].series.push_back({"flat", "#ff0000", {{0, 7}, {5, 7}}});
  const std::string svg = orvsim::demo::render_svg(fig);
  EXPECT_NE(svg.find("a &lt;b&gt; &amp; &quot;c&quot;"), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  EXPECT_NE(svg.find(">s (no data)<"), std::string::npos);
  EXPECT_EQ(polylines(svg).size(), 1u) << "only the series with data is drawn";
  // The search covers the whole text, so no title or label used in this test may contain these
  // letters.
  for (const char* bad : {"nan", "inf"}) EXPECT_EQ(svg.find(bad), std::string::npos) << bad;
  // The closing tag and its newline are seven characters, so nothing may follow them.
  EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

// A position on a circle that runs past its end to 0 (and back) is drawn
// with a break there, not as a line across the panel; a small step near
// the end of the circle is no wrap.
TEST(DemoSvg, AWrapOfAValueOnACircleIsABreak) {
  // With a turn of 57600, the steps from 57500 to 100 and from 600 to 57300 are wraps, while 57000
  // to 57500 is ordinary motion. That makes three runs, starting at 1, 3 and 5 s.
  PlotFigure fig = one_series({{1, 57000}, {2, 57500}, {3, 100}, {4, 600}, {5, 57300}});
  fig.panels[0].series[0].wrap = 57600;
  const auto lines = polylines(orvsim::demo::render_svg(fig));
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& run : lines)
    for (std::size_t k = 1; k < run.size(); ++k)
      EXPECT_LT(std::fabs(run[k].y - run[k - 1].y), (PlotLayout::kPanelBottom - PlotLayout::kPanelTop) / 2)
          << "no line across the panel";
  EXPECT_NEAR(lines[0].back().x, x_of(3), 0.06) << "the value before the wrap holds until it";
  EXPECT_NEAR(lines[1].front().x, x_of(3), 0.06);
  EXPECT_EQ(polylines(orvsim::demo::render_svg(one_series({{1, 57000}, {3, 100}}))).size(), 1u)
      << "without a circle the step is drawn";
}

TEST(DemoSvg, MarksSpansInEveryPanelAndWritesNotesBelow) {
  PlotFigure fig = one_series({{1, 1}});
  // Copying an element of the vector into the same vector is allowed, even if it has to
  // reallocate.
  fig.panels.push_back(fig.panels[0]);
  fig.spans.push_back({2, 4, "firmware upgrade"});
  fig.notes = {"tilt: reversed", "a <note>"};
  const std::string svg = orvsim::demo::render_svg(fig);
  std::size_t spans = 0;
  for (auto it = svg.find("class=\"span\""); it != std::string::npos; it = svg.find("class=\"span\"", it + 1)) ++spans;
  EXPECT_EQ(spans, 2u);
  // The pattern needs x, y and width in just this order after the class.
  const std::regex span("class=\"span\" x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\"");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, span)) << svg;
  EXPECT_NEAR(std::stod(m[1]), x_of(2), 0.06);
  // The right edge is the sum of two printed numbers, so the rounding allowance is doubled.
  EXPECT_NEAR(std::stod(m[1]) + std::stod(m[2]), x_of(4), 0.12);
  EXPECT_NE(svg.find(">firmware upgrade<"), std::string::npos);
  EXPECT_NE(svg.find(">tilt: reversed<"), std::string::npos);
  EXPECT_NE(svg.find(">a &lt;note&gt;<"), std::string::npos);
  ASSERT_TRUE(std::regex_search(svg, m, std::regex("<svg [^>]*height=\"([0-9.]+)\"")));
  // The arguments are two panels and two notes. The comparison is exact, so the printed height
  // must read back as the same number.
  EXPECT_EQ(std::stod(m[1]), PlotLayout::height(2, 2)) << "room for the notes";
  EXPECT_GT(PlotLayout::height(2, 2), PlotLayout::height(2));
}

TEST(DemoSvg, WritingToAPathThatCannotBeCreatedFails) {
  EXPECT_FALSE(orvsim::demo::write_svg("/nonexistent-dir/plot.svg", one_series({{1, 1}})));
}

TEST(DemoMotionPlot, PositionsAndSpeedsOfBothMotorsOnTheDemosTime) {
  using orvsim::demo::PositionValue;
  using orvsim::demo::SpeedValue;
  const PlotFigure fig =
      orvsim::demo::motion_figure({{1s, PositionValue{100, 200, 57600, 57600}}, {2500ms, PositionValue{150, 250, 57600, 57600}}},
                                  {{1s, SpeedValue{0x03, 400, -50}}}, 90s);
  EXPECT_EQ(fig.t_from, 0);
  EXPECT_EQ(fig.t_to, 90);
  ASSERT_EQ(fig.panels.size(), 2u);
  // Turns a series into pairs, so that times and values are compared in one go.
  const auto points = [&](std::size_t panel, std::size_t series) {
    std::vector<std::pair<double, double>> out;
    for (const PlotPoint& p : fig.panels[panel].series[series].points) out.emplace_back(p.t, p.value);
    return out;
  };
  using P = std::vector<std::pair<double, double>>;
  EXPECT_EQ(fig.panels[0].series[0].label, "pan");
  EXPECT_EQ(points(0, 0), (P{{1, 100}, {2.5, 150}}));
  EXPECT_EQ(fig.panels[0].series[1].label, "tilt");
  EXPECT_EQ(points(0, 1), (P{{1, 200}, {2.5, 250}}));
  EXPECT_EQ(points(1, 0), (P{{1, 400}}));
  EXPECT_EQ(points(1, 1), (P{{1, -50}}));
  EXPECT_EQ(fig.panels[0].series[0].wrap, 57600) << "the pan position is reduced into one turn";
  EXPECT_EQ(fig.panels[0].series[1].wrap, 0) << "the tilt's is not";
  EXPECT_TRUE(fig.spans.empty());
  ASSERT_EQ(fig.notes.size(), 2u);
  // The published value falls as the raw one rises: raw 0 gives 230400 / 4 = 57600 and raw 230400
  // gives 0.
  EXPECT_NE(fig.notes[1].find("tilt: published = (230400 - raw) / 4: reversed"), std::string::npos);

  // Without any records the figure still carries the span, which appears only when the fourth
  // argument is given.
  const PlotFigure upgraded = orvsim::demo::motion_figure({}, {}, 90s, orvsim::demo::TimeSpan{5640ms, 6710ms});
  ASSERT_EQ(upgraded.spans.size(), 1u);
  // 5640 / 1000 in double is the value nearest to 5.64, the same one the literal stands for, so a
  // single division passes this exact comparison.
  EXPECT_EQ(upgraded.spans[0].from, 5.64);
  EXPECT_EQ(upgraded.spans[0].to, 6.71);
  EXPECT_EQ(upgraded.spans[0].label, "firmware upgrade");
}

}  // namespace

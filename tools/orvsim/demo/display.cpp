/*
 * Merges the kernel log and the motion records into one time-stamped stream. flush() takes what is
 * new from both sources, the log through a cursor and the trace by emptying its pending list, so a
 * call prints only what came since the one before. step(), result() and catch_up() decide when
 * that happens, and a printed line first hides the progress bar if there is one.
 */
#include "tools/orvsim/demo/display.h"

#include <cstdio>
#include <vector>

#include "tools/orvsim/demo/text.h"

namespace orvsim::demo {
namespace {

std::string stamp(hw::Time at) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%12s]", seconds_text(at).c_str());
  return buf;
}

Colour colour_of_level(int level) {
  if (level <= 3) return Colour::Red;
  if (level == 4) return Colour::Yellow;
  return Colour::Plain;
}

}  // namespace

Display::Display(std::ostream& out, TerminalStyle style, const host::Log& log, MotionTrace& trace)
    : out_(out), style_(style), log_(log), log_cursor_(log.start()), trace_(trace) {}

void Display::line(hw::Time at, Colour colour, const std::string& text) {
  if (bar_) bar_->hide();
  out_ << paint(style_, Colour::Dim, stamp(at)) << ' ' << paint(style_, colour, text) << '\n';
}

void Display::note(const std::string& text) {
  if (bar_) bar_->hide();
  out_ << text << '\n';
}

void Display::step(hw::Time now, const std::string& text) {
  flush();
  // The flush above counts as a catch-up, so the half second starts again here: after a step at
  // 6.9 s the next periodic one comes at 7.4 s or later.
  caught_up_ = now;
  line(now, Colour::Bold, text);
  out_ << std::flush;
}

void Display::result(hw::Time now, const std::string& text) {
  // Printed ahead of the flush, so the lines below it can carry earlier stamps.
  line(now, Colour::Plain, text);
  flush();
}

void Display::catch_up(hw::Time now) {
  if (now - caught_up_ < kInterval) return;
  caught_up_ = now;
  flush();
}

void Display::flush() {
  const std::vector<host::LogRecord> logs = log_.read_new(log_cursor_);
  const std::vector<RecordChange> changes = trace_.take_changes();
  // Both in time order already: merged, a log line first at equal times.
  std::size_t l = 0, c = 0;
  while (l < logs.size() || c < changes.size()) {
    // Testing c first keeps changes[c] in range once the changes have run out.
    if (c == changes.size() || (l < logs.size() && logs[l].time <= changes[c].at)) {
      line(logs[l].time, colour_of_level(logs[l].level), logs[l].render());
      ++l;
    } else {
      line(changes[c].at, Colour::Cyan, changes[c].line);
      ++c;
    }
  }
  out_ << std::flush;
}

void Display::start_progress(std::uint64_t records) {
  flush();
  bar_.emplace(out_, style_, "upgrade", records);
}

void Display::progress(std::uint64_t done, hw::Time now) {
  if (bar_) bar_->update(done, now);
}

void Display::finish_progress(hw::Time now) {
  if (!bar_) return;
  bar_->finish(now);
  bar_.reset();
}

}  // namespace orvsim::demo

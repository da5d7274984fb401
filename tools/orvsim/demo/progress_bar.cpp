#include "tools/orvsim/demo/progress_bar.h"

#include <algorithm>
#include <cstdio>

#include "tools/orvsim/demo/text.h"

namespace orvsim::demo {
namespace {

// The time as the bar shows it, to a tenth of a second, so that the line is
// redrawn a few times a second of virtual time and not at every record.
std::string tenths(hw::Time t) {
  std::string s = seconds_text(t);
  return s.substr(0, s.size() - 2);
}

}  // namespace

ProgressBar::ProgressBar(std::ostream& out, TerminalStyle style, std::string label, std::uint64_t total)
    : out_(out), style_(style), label_(std::move(label)), total_(total) {}

int ProgressBar::percent() const {
  if (total_ == 0) return 100;
  return static_cast<int>(done_ * 100 / total_);
}

int ProgressBar::filled() const { return total_ == 0 ? kWidth : static_cast<int>(done_ * kWidth / total_); }

std::string ProgressBar::bar_line(hw::Time now) const {
  const int filled = this->filled();
  char counts[64];
  std::snprintf(counts, sizeof counts, "] %3d%%  %5llu/%llu records  t=", percent(),
                static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_));
  return label_ + " [" + paint(style_, Colour::Green, std::string(filled, '#')) +
         paint(style_, Colour::Dim, std::string(kWidth - filled, '-')) + counts +
         paint(style_, Colour::Cyan, tenths(now) + " s");
}

std::string ProgressBar::plain_line(hw::Time now) const {
  return label_ + ": " + std::to_string(done_) + "/" + std::to_string(total_) + " records (" +
         std::to_string(percent()) + "%) at t=" + seconds_text(now) + " s";
}

void ProgressBar::update(std::uint64_t done, hw::Time now) {
  if (finished_) return;
  done_ = std::min(done, total_);
  if (style_.progress) {
    // Redrawn when the percentage, the bar or the time in tenths changes,
    // not at every record.
    const Shown shown{percent(), filled(), tenths(now)};
    if (shown == shown_) return;
    shown_ = shown;
    drawn_ = bar_line(now);
    out_ << '\r' << drawn_ << "\x1b[K" << std::flush;
    return;
  }
  const int quarter = percent() / 25;
  if (printed_ && quarter == printed_quarter_) return;
  print_plain(now);
}

void ProgressBar::print_plain(hw::Time now) {
  printed_ = true;
  printed_quarter_ = percent() / 25;
  printed_done_ = done_;
  out_ << plain_line(now) << '\n';
}

void ProgressBar::hide() {
  if (!style_.progress || finished_ || drawn_.empty()) return;
  out_ << "\r\x1b[K";
  shown_ = {};
  drawn_.clear();
}

void ProgressBar::finish(hw::Time now) {
  if (finished_) return;
  finished_ = true;
  if (style_.progress) {
    const std::string line = bar_line(now);
    if (line != drawn_) out_ << '\r' << line << "\x1b[K";
    out_ << '\n' << std::flush;
    return;
  }
  // The last state, unless the last line already told it.
  if (!printed_ || printed_done_ != done_) print_plain(now);
}

}  // namespace orvsim::demo

// The upgrade's progress: how many of the image's records have reached the
// bootloader, with the virtual time beside it.
//
// On an interactive terminal (TerminalStyle::progress) one line redrawn in
// place with CR when its percentage, its bar or its time (to a tenth of a
// second) changes, so not at every record:
//   upgrade [##########--------------------]  33%    676/2049 records  t=6.1 s
// Otherwise plain lines, one as each quarter is reached:
//   upgrade: 513/2049 records (25%) at t=5.456 s
// finish() ends the bar: the terminal line stays as drawn last, with a line
// end; in plain lines the last state follows unless already printed.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "hw/sim_time.h"
#include "tools/orvsim/demo/terminal.h"

namespace orvsim::demo {

class ProgressBar {
 public:
  static constexpr int kWidth = 30;  // cells of the bar

  ProgressBar(std::ostream& out, TerminalStyle style, std::string label, std::uint64_t total);

  // `done` records of the total have arrived by `now` (more than the total
  // count as the total).
  void update(std::uint64_t done, hw::Time now);
  void finish(hw::Time now);
  // Wipes the bar off its terminal line so that another line can be printed
  // there; the next update draws it again. Nothing in plain lines.
  void hide();

  std::uint64_t done() const { return done_; }

 private:
  // What decides a redraw.
  struct Shown {
    int percent = -1, filled = -1;
    std::string tenths;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  int percent() const;
  int filled() const;
  std::string bar_line(hw::Time now) const;
  std::string plain_line(hw::Time now) const;
  void print_plain(hw::Time now);

  std::ostream& out_;
  TerminalStyle style_;
  std::string label_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  Shown shown_;                  // the terminal line as last drawn
  std::string drawn_;
  bool printed_ = false;         // plain lines: the quarter and count of the last one
  int printed_quarter_ = 0;
  std::uint64_t printed_done_ = 0;
  bool finished_ = false;
};

}  // namespace orvsim::demo

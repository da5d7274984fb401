// What the guest runner told (kmod/guest/frames.h), read back per script and
// per step, in order: all at once, or line by line as it arrives.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace orvsim::kernel_guest {

struct GuestEvent {
  enum class Kind { Print, Error, Report, Note };
  Kind kind = Kind::Print;
  std::string text;
  std::string report_kind;  // Report
};

struct GuestStep {
  int line = 0;  // 0: the script's end
  std::vector<GuestEvent> events;
};

struct GuestScript {
  std::vector<GuestStep> steps;
  bool ended = false;  // the guest got to the script's end
};

struct GuestOutput {
  std::vector<GuestScript> scripts;
  std::vector<std::string> other;  // lines that are no frames, and notes outside a step
};

// The guest's output as it comes, one line at a time.
class GuestOutputReader {
 public:
  // Takes one line (without its line end). Returns the script whose account
  // the line completed (its end) or changed after its end (a leak found
  // later), if it did either.
  std::optional<std::size_t> take(const std::string& line);
  const GuestOutput& output() const { return out_; }

 private:
  std::optional<std::size_t> add_leak(const std::string& rest);
  GuestStep* step();  // the step being told, if any

  GuestOutput out_;
  bool in_script_ = false;  // between the last script's begin and end frames
  bool in_step_ = false;
};

GuestOutput read_guest_output(std::istream& in);

}  // namespace orvsim::kernel_guest

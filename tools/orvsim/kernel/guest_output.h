// What the guest runner told (kmod/guest/frames.h), read back per script and
// per step, in order.
#pragma once

#include <istream>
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

GuestOutput read_guest_output(std::istream& in);

}  // namespace orvsim::kernel_guest

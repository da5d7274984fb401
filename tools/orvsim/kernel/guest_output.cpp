#include "tools/orvsim/kernel/guest_output.h"

#include <string_view>

namespace orvsim::kernel_guest {
namespace {

constexpr std::string_view kPrefix = "@orvsim ";

// Splits "WORD REST" at the first blank.
std::pair<std::string, std::string> split(std::string_view s) {
  const std::size_t blank = s.find(' ');
  if (blank == std::string_view::npos) return {std::string(s), {}};
  return {std::string(s.substr(0, blank)), std::string(s.substr(blank + 1))};
}

// "N TEXT": a leak of script N, a fault of its last step so far: the step
// running when it was found if that is one of N's, else N's end (kmemleak
// finds a leak some seconds after the allocation).
void add_leak(GuestOutput& out, const std::string& rest) {
  const auto [number, text] = split(rest);
  const std::size_t index = static_cast<std::size_t>(std::stoul(number));
  if (index < out.scripts.size() && !out.scripts[index].steps.empty())
    out.scripts[index].steps.back().events.push_back({GuestEvent::Kind::Report, text, "leak"});
  else
    out.other.push_back("leak of script " + number + ": " + text);
}

}  // namespace

GuestOutput read_guest_output(std::istream& in) {
  GuestOutput out;
  GuestScript* script = nullptr;
  GuestStep* step = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(kPrefix)) {
      out.other.push_back(line);
      continue;
    }
    const auto [verb, rest] = split(std::string_view(line).substr(kPrefix.size()));
    if (verb == "script") {
      script = &out.scripts.emplace_back();
      step = nullptr;
    } else if (verb == "end" && script) {
      script->ended = true;
      script = nullptr;
      step = nullptr;
    } else if (verb == "leak") {
      add_leak(out, rest);
    } else if (verb == "step" && script) {
      step = &script->steps.emplace_back();
      step->line = std::stoi(rest);
    } else if (!step) {
      out.other.push_back(line);
    } else if (verb == "print") {
      step->events.push_back({GuestEvent::Kind::Print, rest, {}});
    } else if (verb == "error") {
      step->events.push_back({GuestEvent::Kind::Error, rest, {}});
    } else if (verb == "report") {
      const auto [kind, text] = split(rest);
      step->events.push_back({GuestEvent::Kind::Report, text, kind});
    } else if (verb == "note") {
      step->events.push_back({GuestEvent::Kind::Note, rest, {}});
    } else {
      out.other.push_back(line);
    }
  }
  return out;
}

}  // namespace orvsim::kernel_guest

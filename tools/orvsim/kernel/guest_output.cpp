/*
 * Sorts the guest's output lines into scripts, their steps and the events of each step. Script,
 * step and end frames move the reader's position, and event frames land on the step now open. A
 * line that fits nowhere is kept in `other` rather than refused. A script's index is the order in
 * which its script frame came, and leak frames name scripts by that index.
 */
#include "tools/orvsim/kernel/guest_output.h"

#include <string_view>
#include <utility>

namespace orvsim::kernel_guest {
namespace {

constexpr std::string_view kPrefix = "@orvsim ";

// Splits "WORD REST" at the first blank.
std::pair<std::string, std::string> split(std::string_view s) {
  // Later blanks stay in the second part: "print a b" gives "print" and "a b", and "end" gives
  // "end" and an empty string.
  const std::size_t blank = s.find(' ');
  if (blank == std::string_view::npos) return {std::string(s), {}};
  return {std::string(s.substr(0, blank)), std::string(s.substr(blank + 1))};
}

}  // namespace

// The pointer holds until scripts or steps grow, so take() uses it just in branches that add
// neither.
GuestStep* GuestOutputReader::step() { return in_step_ ? &out_.scripts.back().steps.back() : nullptr; }

// "N TEXT": a leak of script N, a fault of its last step so far: the step
// running when it was found if that is one of N's, else N's end (kmemleak
// finds a leak some seconds after the allocation).
std::optional<std::size_t> GuestOutputReader::add_leak(const std::string& rest) {
  const auto [number, text] = split(rest);
  const std::size_t index = static_cast<std::size_t>(std::stoul(number));
  if (index >= out_.scripts.size() || out_.scripts[index].steps.empty()) {
    out_.other.push_back("leak of script " + number + ": " + text);
    return std::nullopt;
  }
  GuestScript& script = out_.scripts[index];
  script.steps.back().events.push_back({GuestEvent::Kind::Report, text, "leak"});
  // Before the end frame there is nothing to tell the caller, since that frame will return this
  // index anyway.
  if (script.ended) return index;
  return std::nullopt;
}

std::optional<std::size_t> GuestOutputReader::take(const std::string& line) {
  if (!line.starts_with(kPrefix)) {
    out_.other.push_back(line);
    return std::nullopt;
  }
  const auto [verb, rest] = split(std::string_view(line).substr(kPrefix.size()));
  GuestStep* const current = step();
  if (verb == "script") {
    out_.scripts.emplace_back();
    in_script_ = true;
    in_step_ = false;
  } else if (verb == "end" && in_script_) {
    out_.scripts.back().ended = true;
    in_script_ = in_step_ = false;
    return out_.scripts.size() - 1;
  } else if (verb == "leak") {
    // Accepted in any state, because a leak may be found after its script has ended, even while
    // another script is being told.
    return add_leak(rest);
  } else if (verb == "step" && in_script_) {
    out_.scripts.back().steps.emplace_back().line = std::stoi(rest);
    in_step_ = true;
  } else if (!current) {
    out_.other.push_back(line);
  } else if (verb == "print") {
    current->events.push_back({GuestEvent::Kind::Print, rest, {}});
  } else if (verb == "error") {
    current->events.push_back({GuestEvent::Kind::Error, rest, {}});
  } else if (verb == "report") {
    // A report carries a second word of its own: "report KIND TEXT" is split once more here.
    const auto [kind, text] = split(rest);
    current->events.push_back({GuestEvent::Kind::Report, text, kind});
  } else if (verb == "note") {
    current->events.push_back({GuestEvent::Kind::Note, rest, {}});
  } else {
    out_.other.push_back(line);
  }
  return std::nullopt;
}

GuestOutput read_guest_output(std::istream& in) {
  GuestOutputReader reader;
  for (std::string line; std::getline(in, line);) reader.take(line);
  return reader.output();
}

}  // namespace orvsim::kernel_guest

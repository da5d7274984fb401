/*
 * Runs one control line against the simulated head and turns the outcome into reply text. execute
 * splits the line and picks a branch: step gives the raw line to orvsim's own parser, while the
 * others work on the models or the capture directly. Timed operations take guest_now(), so they
 * share the time base of the bridge's requests. Helpers report a bad command by throwing
 * CommandError, which execute alone turns into an error reply.
 */
#include "head_control.h"

#include <optional>
#include <sstream>
#include <stdexcept>

#include "guest_clock.h"
#include "tools/orvsim/steps/literals.h"
#include "tools/orvsim/steps/model_steps.h"
#include "tools/orvsim/steps/parser.h"
#include "tools/orvsim/steps/transcript_lines.h"

namespace responder {
namespace {

// The one exception type that execute answers with "error: "; others pass through to its caller.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::string> split(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The count includes the command word itself, so "get pan 0x10" is 3.
void need(const std::vector<std::string>& w, std::size_t n) {
  if (w.size() != n) throw CommandError("expected " + std::to_string(n) + " words");
}

// Rethrows the parser's BadArgument as CommandError, so that a mistyped number becomes an error
// reply instead of leaving execute. duration does the same.
std::int64_t number(const std::string& text) {
  try {
    return orvsim::parse_number(text);
  } catch (const orvsim::BadArgument& e) {
    throw CommandError(e.what());
  }
}

hw::Time duration(const std::string& text) {
  try {
    return orvsim::parse_duration(text);
  } catch (const orvsim::BadArgument& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

std::string HeadControl::execute(std::string_view line) {
  const Words w = split(line);
  try {
    if (w.empty()) throw CommandError("empty command");
    std::string out;
    // Must come before the general "fault" branch, which would hand a silence line to the script
    // parser.
    if (w[0] == "fault" && w.size() > 2 && w[2] == "silence") out = silence(w);
    else if (w[0] == "hw" || w[0] == "fault") out = step(line);
    else if (w[0] == "get") out = get(w);
    else if (w[0] == "bus") out = bus();
    else if (w[0] == "pcap" && w.size() == 2) {
      // Words are split at white space, so a path with a space in it gives more than two words and
      // ends as an unknown command.
      if (!head_.capture.write_pcap(w[1])) throw CommandError("cannot write " + w[1]);
    } else {
      throw CommandError("unknown command");
    }
    return "ok\n" + out;
  } catch (const CommandError& e) {
    return std::string("error: ") + e.what() + "\n";
  }
}

std::string HeadControl::step(std::string_view line) {
  const orvsim::ParsedScript parsed = orvsim::parse_script(line, "control");
  if (!parsed.errors.empty()) throw CommandError(parsed.errors.front().message);
  // The parser accepts whole scripts; just a single step that acts on the models is let through.
  if (parsed.script.steps.size() != 1 || !orvsim::is_model_step(parsed.script.steps[0].action))
    throw CommandError("not a hw or fault step");
  const auto printed = orvsim::apply_model_step(parsed.script.steps[0].action, head_.models, guest_now());
  return printed ? *printed + "\n" : std::string();
}

std::string HeadControl::silence(const Words& w) {
  // With guest time at 5 s, "fault pan silence 16ms" keeps the pan silent until 5.016 s.
  need(w, 4);
  if (w[1] == "pan") head_.pan.silence_until(guest_now() + duration(w[3]));
  else if (w[1] == "tilt") head_.tilt.silence_until(guest_now() + duration(w[3]));
  else throw CommandError("fault pan|tilt silence DURATION");
  return {};
}

std::string HeadControl::get(const Words& w) {
  need(w, 3);
  std::optional<std::uint32_t> v;
  if (w[1] == "pan") v = head_.pan.get_register(static_cast<std::uint16_t>(number(w[2])), guest_now());
  else if (w[1] == "tilt") v = head_.tilt.get_register(static_cast<std::uint8_t>(number(w[2])), guest_now());
  else throw CommandError("get pan|tilt REG");
  // An empty optional means the model has no such register, which is distinct from a register that
  // reads 0.
  if (!v) throw CommandError("no such register " + w[2]);
  // Padded to eight digits: 16 is printed as 0x00000010.
  return orvsim::hex(*v, 8) + "\n";
}

std::string HeadControl::bus() {
  // cursor_ is kept between calls, so one "bus" affects what the next one lists.
  const hw::CaptureBatch batch = head_.capture.read_new(cursor_);
  std::string out;
  if (batch.missed) out += "missed " + std::to_string(batch.missed) + "\n";
  for (const auto& r : batch.records) out += hw::to_text(r) + "\n";
  return out;
}

}  // namespace responder

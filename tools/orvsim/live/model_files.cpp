/*
 * Builds a directory for each of the two MCU models, with a file that prints the model's registers
 * and one that injects faults. A write to a fault file is turned into script text, parsed, checked
 * against what that file takes and then applied to the head's models. The callbacks hold the Head
 * by reference, so it must outlive the nodes.
 */
#include "tools/orvsim/live/model_files.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "tools/orvsim/live/nodes.h"
#include "tools/orvsim/steps/model_steps.h"
#include "tools/orvsim/steps/parser.h"

namespace orvsim::live {
namespace {

// A value outside the three enumerators also reads as "application".
const char* firmware_name(hw::PanFirmware f) {
  switch (f) {
    case hw::PanFirmware::Absent: return "absent";
    case hw::PanFirmware::ApplicationNoPec: return "application-nopec";
    case hw::PanFirmware::Application: break;
  }
  return "application";
}

// `name=0x...` in the register's own width, lower case.
template <class Read>
void register_lines(std::string& out, std::span<const hw::RegisterInfo> map, Read read) {
  // Lines are appended in map order to what `out` already holds, so callers set or clear it first.
  // A register for which `read` gives no value is left out.
  for (const hw::RegisterInfo& r : map) {
    const std::optional<std::uint32_t> v = read(r.number);
    if (!v) continue;
    char line[96];
    // Two hex digits per byte of r.size: the value 5 prints as 0x05 with size 1 and as 0x0005 with
    // size 2. The name is printed by its length and needs no terminator.
    std::snprintf(line, sizeof line, "%.*s=0x%0*x\n", static_cast<int>(r.name.size()), r.name.data(),
                  2 * r.size, *v);
    out += line;
  }
}

// Parses `bytes` as `fault MCU ...` steps (and `power-on` as `hw MCU
// power-on`, which ends a power loss) and carries them out as the
// simulator does, when every one is a step that `takes` says this file
// takes; otherwise nothing is done.
template <class Takes>
int apply_faults(Head& head, std::string_view mcu, std::string_view bytes, Takes takes) {
  // Each written line becomes one script line: for "pan", `nak 2` turns into `fault pan nak 2` and
  // `power-on` into `hw pan power-on`. A blank line still adds its newline, so line numbers in the
  // parser's errors match the lines written.
  std::string source;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(start, end - start);
    if (line.find_first_not_of(" \t") != std::string_view::npos)
      source += (line.starts_with("power-on") ? "hw " : "fault ") + std::string(mcu) + " " + std::string(line);
    source += '\n';
    // Steps over the newline; after a last line without one, `start` lands past the end and the
    // loop stops.
    start = end + 1;
  }
  const std::string path = "hw/" + std::string(mcu) + "/fault";
  const ParsedScript parsed = parse_script(source, path);
  for (const ScriptError& e : parsed.errors) std::cerr << "orvsim serve: " << e.text() << std::endl;
  // An empty or all-blank write yields no steps and is refused too, rather than passing as a
  // success that did nothing.
  if (!parsed.errors.empty() || parsed.script.steps.empty()) return -TARGET_EINVAL;
  // A line that parses need not be a step for this file. All steps are checked before the first is
  // applied, so a bad third line leaves the first two without effect.
  for (const Step& s : parsed.script.steps)
    if (!takes(s.action)) {
      std::cerr << "orvsim serve: " << path << ": " << s.verb << ": not a fault this file takes" << std::endl;
      return -TARGET_EINVAL;
    }
  // Steps run in the order written, each with the clock read again.
  for (const Step& s : parsed.script.steps) apply_model_step(s.action, head.models(), head.host().now());
  return 0;
}

// Root's alone: every register shows here, the ones of 0660 attributes too.
constexpr mode_t kStatePerm = 0400;

NodePtr pan_directory(Head& head) {
  auto state = std::make_shared<ContentFile>(ContentFile::Ops{kStatePerm, [&head](std::string& out) {
    hw::PanMcu& pan = head.pan();
    const hw::PanState st = pan.state();
    char show[96];
    std::snprintf(show, sizeof show, "mode=%s version=%u crc=0x%08x\n", hw::mode_name(st.mode), st.version, st.crc);
    out = show;
    out += std::string("firmware=") + firmware_name(pan.firmware()) + "\n";
    // The clock is read once, so all registers are shown as of the same moment.
    const host::Time now = head.host().now();
    register_lines(out, hw::PanMcu::register_map(), [&](std::uint16_t reg) { return pan.get_register(reg, now); });
    return 0;
  }});
  // There is no show callback, matching the write-only mode.
  auto fault = std::make_shared<ContentFile>(ContentFile::Ops{0200, nullptr, [&head](std::string_view bytes) {
    return apply_faults(head, "pan", bytes, [](const Action& a) {
      return std::holds_alternative<FaultPanNak>(a) || std::holds_alternative<FaultPanCrc>(a) ||
             std::holds_alternative<FaultPanRecordNak>(a) || std::holds_alternative<FaultPanPowerLoss>(a) ||
             std::holds_alternative<HwPanPowerOn>(a);
    });
  }});
  auto dir = std::make_shared<Directory>();
  dir->add("state", state).add("fault", fault);
  return dir;
}

NodePtr tilt_directory(Head& head) {
  auto state = std::make_shared<ContentFile>(ContentFile::Ops{kStatePerm, [&head](std::string& out) {
    hw::TiltMcu& tilt = head.tilt();
    const host::Time now = head.host().now();
    out.clear();
    // The register map's numbers are handled as 16 bits wide, as for the pan, and narrowed to 8
    // for the tilt model.
    register_lines(out, hw::TiltMcu::register_map(), [&](std::uint16_t reg) {
      return tilt.get_register(static_cast<std::uint8_t>(reg), now);
    });
    return 0;
  }});
  auto fault = std::make_shared<ContentFile>(ContentFile::Ops{0200, nullptr, [&head](std::string_view bytes) {
    return apply_faults(head, "tilt", bytes,
                        [](const Action& a) { return std::holds_alternative<FaultTiltFrame>(a); });
  }});
  auto dir = std::make_shared<Directory>();
  dir->add("state", state).add("fault", fault);
  return dir;
}

}  // namespace

NodePtr model_directory(Head& head) {
  auto dir = std::make_shared<Directory>();
  dir->add("pan", pan_directory(head)).add("tilt", tilt_directory(head));
  return dir;
}

}  // namespace orvsim::live

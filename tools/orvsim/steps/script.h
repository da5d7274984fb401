// A parsed orvsim script: its steps in order, each with the line it came
// from. The parser (parser.h) builds it; the simulator (tools/orvsim/
// session.h) and the kernel guest (kmod/guest/orvsim_guest.cpp) run it.
// Every argument has been checked by the parser, so a step is always one
// the runner can try to carry out. Steps compare equal field by field.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <variant>
#include <vector>

namespace orvsim {

using Duration = std::chrono::nanoseconds;

enum class Mcu : std::uint8_t { Pan, Tilt };

// How `hw MCU reg` puts a value into a register of a model with motion physics.
enum class RegisterRole : std::uint8_t {
  Stored,          // the register holds the value
  Mode,            // the motor takes the command, as from a write on the bus
  TargetSpeed,     // the same
  TargetPosition,  // the same
  Position,        // the motor is placed there
};

// Hardware.
struct HwPanFirmware {
  std::uint32_t version = 0;
  bool pec = true;
  friend bool operator==(const HwPanFirmware&, const HwPanFirmware&) = default;
};
struct HwPanBootloader {
  std::uint16_t version = 0;
  friend bool operator==(const HwPanBootloader&, const HwPanBootloader&) = default;
};
struct HwPanAbsent {
  friend bool operator==(const HwPanAbsent&, const HwPanAbsent&) = default;
};
struct HwPanPowerOn {
  friend bool operator==(const HwPanPowerOn&, const HwPanPowerOn&) = default;
};
struct HwPanShow {
  friend bool operator==(const HwPanShow&, const HwPanShow&) = default;
};
struct HwReg {
  Mcu mcu = Mcu::Pan;
  std::uint16_t reg = 0;
  std::uint32_t value = 0;
  RegisterRole role = RegisterRole::Stored;
  friend bool operator==(const HwReg&, const HwReg&) = default;
};

// Faults.
struct FaultPanNak {
  unsigned transfers = 0;
  unsigned after = 0;  // transfers left alone first
  friend bool operator==(const FaultPanNak&, const FaultPanNak&) = default;
};
struct FaultPanCrc {
  unsigned replies = 0;
  friend bool operator==(const FaultPanCrc&, const FaultPanCrc&) = default;
};
struct FaultTiltFrame {
  unsigned nth = 0;
  friend bool operator==(const FaultTiltFrame&, const FaultTiltFrame&) = default;
};
struct FaultPanRecordNak {
  unsigned count = 0;
  unsigned at = 1;
  friend bool operator==(const FaultPanRecordNak&, const FaultPanRecordNak&) = default;
};
struct FaultPanPowerLoss {
  unsigned after_records = 0;
  friend bool operator==(const FaultPanPowerLoss&, const FaultPanPowerLoss&) = default;
};

// Firmware files on the firmware search path.
struct FwFileCopy {
  std::string name;
  std::filesystem::path path;  // resolved against the script's folder
  friend bool operator==(const FwFileCopy&, const FwFileCopy&) = default;
};
struct FwFileGen {
  std::string name;
  std::uint32_t bytes = 0;
  std::uint16_t version = 0;
  bool crlf = false;
  friend bool operator==(const FwFileGen&, const FwFileGen&) = default;
};
struct FwFileNone {
  std::string name;
  friend bool operator==(const FwFileNone&, const FwFileNone&) = default;
};

// Module.
struct Load {
  friend bool operator==(const Load&, const Load&) = default;
};
struct Unload {
  friend bool operator==(const Unload&, const Unload&) = default;
};

// User space.
struct IoctlAccess {
  std::uint32_t cmd = 0;
  std::uint32_t value = 0;
  std::uint8_t status = 0;
  friend bool operator==(const IoctlAccess&, const IoctlAccess&) = default;
};
struct IoctlSpeedcomp {
  std::uint32_t devid = 0;
  std::uint32_t factor = 0;
  friend bool operator==(const IoctlSpeedcomp&, const IoctlSpeedcomp&) = default;
};
struct IoctlRaw {
  std::uint32_t number = 0;
  friend bool operator==(const IoctlRaw&, const IoctlRaw&) = default;
};
struct Poll {
  Duration timeout{0};
  friend bool operator==(const Poll&, const Poll&) = default;
};
struct SysfsRead {
  std::string name;
  friend bool operator==(const SysfsRead&, const SysfsRead&) = default;
};
struct SysfsWrite {
  std::string name;
  std::string bytes;  // escapes decoded
  friend bool operator==(const SysfsWrite&, const SysfsWrite&) = default;
};

// Time and observation.
struct Advance {
  Duration duration{0};
  friend bool operator==(const Advance&, const Advance&) = default;
};
struct Log {
  friend bool operator==(const Log&, const Log&) = default;
};
struct Bus {
  friend bool operator==(const Bus&, const Bus&) = default;
};
struct Records {
  friend bool operator==(const Records&, const Records&) = default;
};

// Checks.
// Two checks are equal when their patterns are (the regex is compiled from it).
struct Expect {
  std::string pattern;
  std::regex regex;
  friend bool operator==(const Expect& a, const Expect& b) { return a.pattern == b.pattern; }
};
struct ExpectNot {
  std::string pattern;
  std::regex regex;
  friend bool operator==(const ExpectNot& a, const ExpectNot& b) { return a.pattern == b.pattern; }
};

using Action = std::variant<HwPanFirmware, HwPanBootloader, HwPanAbsent, HwPanPowerOn, HwPanShow,
                            HwReg, FaultPanNak, FaultPanCrc, FaultTiltFrame, FaultPanRecordNak,
                            FaultPanPowerLoss, FwFileCopy, FwFileGen, FwFileNone, Load, Unload,
                            IoctlAccess, IoctlSpeedcomp, IoctlRaw, Poll, SysfsRead, SysfsWrite,
                            Advance, Log, Bus, Records, Expect, ExpectNot>;

struct Step {
  int line = 0;      // 1-based line number in the script
  std::string verb;  // the step's words as written ("hw pan firmware"), for messages
  Action action;
  std::string text;  // the line as written, without its comment: the step in the script's own words
};

// Whether the step is a check (expect, expect-not), judged on the
// transcript rather than carried out.
inline bool is_check(const Action& action) {
  return std::holds_alternative<Expect>(action) || std::holds_alternative<ExpectNot>(action);
}

struct Script {
  std::filesystem::path path;  // as given on the command line
  std::vector<Step> steps;
};

}  // namespace orvsim

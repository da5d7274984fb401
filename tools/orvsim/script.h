// A parsed orvsim script: its steps in order, each with the line it came
// from. The parser (parser.h) builds it; a session (session.h) runs it.
// Every argument has been checked by the parser, so a step is always one
// the runner can try to carry out.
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
};
struct HwPanBootloader {
  std::uint16_t version = 0;
};
struct HwPanAbsent {};
struct HwPanPowerOn {};
struct HwPanShow {};
struct HwReg {
  Mcu mcu = Mcu::Pan;
  std::uint16_t reg = 0;
  std::uint32_t value = 0;
  RegisterRole role = RegisterRole::Stored;
};

// Faults.
struct FaultPanNak {
  unsigned transfers = 0;
};
struct FaultPanCrc {
  unsigned replies = 0;
};
struct FaultTiltFrame {
  unsigned nth = 0;
};
struct FaultPanRecordNak {
  unsigned count = 0;
  unsigned at = 1;
};
struct FaultPanPowerLoss {
  unsigned after_records = 0;
};

// Firmware files on the firmware search path.
struct FwFileCopy {
  std::string name;
  std::filesystem::path path;  // resolved against the script's folder
};
struct FwFileGen {
  std::string name;
  std::uint32_t bytes = 0;
  std::uint16_t version = 0;
  bool crlf = false;
};
struct FwFileNone {
  std::string name;
};

// Module.
struct Load {};
struct Unload {};

// User space.
struct IoctlAccess {
  std::uint32_t cmd = 0;
  std::uint32_t value = 0;
  std::uint8_t status = 0;
};
struct IoctlSpeedcomp {
  std::uint32_t devid = 0;
  std::uint32_t factor = 0;
};
struct IoctlRaw {
  std::uint32_t number = 0;
};
struct Poll {
  Duration timeout{0};
};
struct SysfsRead {
  std::string name;
};
struct SysfsWrite {
  std::string name;
  std::string bytes;  // escapes decoded
};

// Time and observation.
struct Advance {
  Duration duration{0};
};
struct Log {};
struct Bus {};
struct Records {};

// Checks.
struct Expect {
  std::string pattern;
  std::regex regex;
};
struct ExpectNot {
  std::string pattern;
  std::regex regex;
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
};

struct Script {
  std::filesystem::path path;  // as given on the command line
  std::vector<Step> steps;
};

}  // namespace orvsim

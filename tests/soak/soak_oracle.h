// The soak's oracle: one time-ordered log of what the models answered, what
// the programs asked for and what the driver published, and the checks run
// over it afterwards. Nothing here reads the driver's variables: the
// expected values come from the register values the models served (their
// read hooks and the SPI wire) and the published formulas of the records.
//
// What is checked, from the log alone:
// - "position": panRevo and tiltRevo 57600; each of panPos and tiltPos is the
//   value of the record before (kept), or the published form of a position
//   the model served to a sampling pass since that record (or of the raw 0 a
//   freshly loaded module starts from).
// - "pt_speed": each speed kept or a quarter (toward zero) of a speed served
//   to a pass since the record before; flags bits 0 and 1 say which speed is
//   not 0, bits 2 and 3 are those of the last "move" published, no others.
// - "move": each target the published form of a target some program sent
//   (or 0), each speed 0 or plus or minus a quarter of a sent target speed
//   scaled by a factor some program set (or 1.0); the flag bits hang
//   together (PENDING and SPEED_MODE only while MOVING, EIS while MOVING),
//   no bits above 7.
// - Every record differs from the one before it of the same name since the
//   load (records are written only on change).
// - Every read that reported success (ioctl or attribute) carries a value
//   that its MCU served for that register before it (for the pan MCU, what a
//   read of that size gets from the reply stream); a cached-position read
//   one that a pass got. Tilt reads whose status byte reports a problem do
//   not claim their value and are not checked.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hw/sim_time.h"

namespace soak {

struct Event {
  enum class Kind : std::uint8_t {
    Load,        // the module is about to be loaded: its state starts from zero
    PanServed,   // the pan MCU's register `reg` answered a read with `value`
    TiltServed,  // the tilt MCU's register `reg` (7 bits) answered `value`
    TiltWire,    // a tilt reply frame on the wire with status != 0 (`status`, `value`)
    Record,      // the datacache record `name` was written with `words`
    Command,     // a program sends `value` to motion register `reg` of `devid`
    Factor,      // a program sets the speed factor of `devid` to `value`
    ReadOk,      // an ioctl read of `devid`, `reg`, `size` reported success: `value`, `status`
    AttrOk,      // an attribute of register `reg` (`size` bytes) showed `value`
  };
  Kind kind{};
  bool pass = false;  // in a sampling pass (a worker of the work queue)
  std::uint32_t devid = 0;
  std::uint16_t reg = 0;
  std::uint8_t size = 0;
  std::uint32_t value = 0;
  std::uint8_t status = 0;
  std::string name{};                // record name, or the program's op for ReadOk/AttrOk
  std::vector<std::int32_t> words{};  // a record's words
  hw::Time at{};
};

// Thread-safe append; called from the models' hooks (model lock held), the
// capture's sink and the datacache's observer (their locks held) and the
// programs. It takes only its own lock, which nothing else is taken under.
class EventLog {
 public:
  void add(Event e);
  std::vector<Event> events() const;
  // Whether the calling task is a worker of the work queue (a sampling pass).
  static bool in_pass();

 private:
  mutable std::mutex lock_;
  std::vector<Event> events_;
};

// Register widths of the pan MCU (the model's map): the stream it answers in.
using Widths = std::map<std::uint16_t, std::uint8_t>;

// What a pan read of `size` bytes delivers from a register `width` bytes wide
// holding `value`: the value MSB first, its check byte, then idle 0xFF, of
// which the read takes the first bytes as the register link builds a value.
std::uint32_t pan_delivered(std::uint32_t value, unsigned width, unsigned size);

// Published coordinates and speeds, in the record's 32-bit arithmetic.
std::int32_t published_pan(std::int32_t raw);
std::int32_t published_tilt(std::int32_t raw);
std::int32_t quarter_speed(std::int32_t raw);

struct Verdict {
  std::vector<std::string> failures;  // one line each
  std::uint64_t records = 0;          // records checked
  std::uint64_t reads = 0;            // successful reads checked (ioctls and attributes)
};

// Runs every check over the log.
Verdict check(const std::vector<Event>& events, const Widths& pan_widths);

}  // namespace soak

// Motion physics of one motor of the head, as its MCU runs it: a pure,
// time-based value type. Nothing ticks; every question is asked at a time,
// and the answer is computed from the last command and the time elapsed
// since it.
//
// Units:
// - Position: signed raw counts, 230400 per revolution. The motor keeps
//   counting past a revolution (no wrap to one turn); the position register
//   carries the low 32 bits, two's complement.
// - Speed: raw MCU units. One unit is 15 raw counts per second, a quarter
//   of a count per 1/60 s: 15360 units turn the motor once a second, and a
//   speed of 1600 advances it 400 counts per 1/60 s. The speed register
//   carries the signed speed (positive toward larger counts), two's
//   complement in 32 bits.
//
// Commands (the MCU's mode, target speed and target position registers):
// - mode 0: run toward the target position at the target speed (unsigned,
//   raw units) and stop exactly on it; target speed 0: stay where it is.
// - mode 1: run continuously toward larger counts at the target speed;
//   any other mode: toward smaller counts. Target speed 0: at rest.
// - There is no acceleration: the motor runs at the commanded speed from the
//   instant of the command and stops at once.
// - A command takes effect at its time: the motor goes on from where it is
//   then, with the new command. Times earlier than the last command count as
//   that command's time (the motor never runs backwards in time).
//
// Readings:
// - position: floor of the distance covered (in counts) since the command,
//   in the direction of travel; on the target once it is reached.
// - speed: +/- target speed while it moves, 0 at rest.
// - status register, bit 8 (kSpeedReached): the motor's speed magnitude
//   equals the commanded speed (so it is set while the motor runs, and at
//   rest only when the commanded speed is 0). The other bits are left to
//   the caller (the register file's stored value).
// - moving register, bit 31 (kNotMoving): set at rest, clear while the motor
//   moves. The other bits are the caller's.
#pragma once

#include <cstdint>
#include <optional>

#include "hw/sim_time.h"

namespace hw {

namespace motor {
inline constexpr std::int64_t kCountsPerRevolution = 230400;
inline constexpr std::int64_t kCountsPerSecondPerUnit = 15;
inline constexpr std::uint32_t kSpeedReached = 1u << 8;  // status register
inline constexpr std::uint32_t kNotMoving = 1u << 31;    // moving register
}  // namespace motor

class Motor {
 public:
  struct Reading {
    std::int64_t position = 0;
    std::int64_t speed = 0;  // signed raw units
    bool moving = false;
    bool speed_reached = false;
  };

  Motor() = default;
  // A motor at rest at `position`, with target position `position`, mode 0
  // and target speed 0.
  explicit Motor(std::int64_t position) : anchor_position_(position), target_(position) {}

  Reading at(Time now) const;

  void command_mode(Time now, std::uint32_t mode);
  void command_speed(Time now, std::uint32_t speed);
  void command_target(Time now, std::int32_t target);
  // Puts the motor at `position` at `now` (setting up a test, homing); the
  // commands stay as they are, so a motor in mode 0 heads for its target
  // from there.
  void place(Time now, std::int64_t position);

  std::uint32_t mode() const { return mode_; }
  std::uint32_t target_speed() const { return speed_; }
  std::int32_t target() const { return target_; }

  // Mode 0: when the motor reaches its target, if it is on its way; nullopt
  // when at rest, or in continuous mode.
  std::optional<Time> arrival(Time now) const;

  // Register views.
  std::uint32_t position_register(Time now) const {
    return static_cast<std::uint32_t>(at(now).position);
  }
  std::uint32_t speed_register(Time now) const { return static_cast<std::uint32_t>(at(now).speed); }
  std::uint32_t status_register(Time now, std::uint32_t other_bits) const;
  std::uint32_t moving_register(Time now, std::uint32_t other_bits) const;

 private:
  // Re-anchors the motion at `now`: the position reached becomes the start.
  void settle(Time now);
  Time since(Time now) const { return now > anchor_ ? now - anchor_ : Time::zero(); }
  bool continuous() const { return mode_ != 0; }
  int direction() const;

  Time anchor_{};
  std::int64_t anchor_position_ = 0;
  std::uint32_t mode_ = 0;
  std::uint32_t speed_ = 0;
  std::int32_t target_ = 0;
};

}  // namespace hw

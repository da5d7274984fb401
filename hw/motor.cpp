/*
 * Computes motion in closed form instead of stepping it: a reading is the anchor position plus the
 * travel since the anchor time, ended at the target in position mode. Each command first settles
 * the motion so far into a new anchor and then changes one setting. Readings change no state, so
 * they can be taken at any rate without affecting the motion.
 */
#include "hw/motor.h"

namespace hw {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// Far beyond any run a test makes, and far from overflowing a position.
constexpr std::int64_t kMaxTravel = std::int64_t{1} << 62;

// Whole counts covered in `dt` at `speed` raw units.
std::int64_t travel(std::uint32_t speed, Time dt) {
  using u128 = unsigned __int128;
  // Multiplies in 128 bits before dividing, so long runs neither overflow nor lose slow movement.
  // dt must not be negative, as the cast would make it huge.
  const u128 counts = u128{speed} * motor::kCountsPerSecondPerUnit *
                      static_cast<std::uint64_t>(dt.count()) / kNsPerSecond;
  return counts > static_cast<u128>(kMaxTravel) ? kMaxTravel : static_cast<std::int64_t>(counts);
}

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

}  // namespace

int Motor::direction() const {
  if (continuous()) return mode_ == 1 ? 1 : -1;
  return target_ >= anchor_position_ ? 1 : -1;
}

Motor::Reading Motor::at(Time now) const {
  Reading r;
  r.position = anchor_position_;
  const std::int64_t distance = continuous() ? kMaxTravel : magnitude(target_ - anchor_position_);
  if (speed_ != 0 && distance != 0) {
    const std::int64_t covered = travel(speed_, since(now));
    if (covered >= distance) {
      r.position = target_;  // mode 0 only: continuous travel never gets that far
    } else {
      r.position = anchor_position_ + direction() * covered;
      r.speed = direction() * std::int64_t{speed_};
      r.moving = true;
    }
  }
  // Compares magnitudes, since speed is negative when moving down.
  r.speed_reached = magnitude(r.speed) == std::int64_t{speed_};
  return r;
}

std::optional<Time> Motor::arrival(Time now) const {
  if (continuous() || !at(now).moving) return std::nullopt;
  using u128 = unsigned __int128;
  const u128 num = static_cast<u128>(magnitude(target_ - anchor_position_)) * kNsPerSecond;
  const u128 den = u128{speed_} * motor::kCountsPerSecondPerUnit;
  // Rounds up because travel() rounds down. One count at 3 counts per second needs 333333334 ns;
  // at 333333333 ns travel() still gives 0.
  return anchor_ + Time(static_cast<std::int64_t>((num + den - 1) / den));
}

// Must run before a setting changes, or the new value would also apply to time already elapsed.
void Motor::settle(Time now) {
  anchor_position_ = at(now).position;
  if (now > anchor_) anchor_ = now;
}

void Motor::command_mode(Time now, std::uint32_t mode) {
  settle(now);
  mode_ = mode;
}

void Motor::command_speed(Time now, std::uint32_t speed) {
  settle(now);
  speed_ = speed;
}

void Motor::command_target(Time now, std::int32_t target) {
  settle(now);
  target_ = target;
}

void Motor::place(Time now, std::int64_t position) {
  settle(now);
  // Mode, speed and target stay in force, so a running motor continues from the new position.
  anchor_position_ = position;
}

std::uint32_t Motor::status_register(Time now, std::uint32_t other_bits) const {
  return (other_bits & ~motor::kSpeedReached) | (at(now).speed_reached ? motor::kSpeedReached : 0);
}

std::uint32_t Motor::moving_register(Time now, std::uint32_t other_bits) const {
  return (other_bits & ~motor::kNotMoving) | (at(now).moving ? 0 : motor::kNotMoving);
}

}  // namespace hw

#include "hw/motor.h"

namespace hw {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// Far beyond any run a test makes, and far from overflowing a position.
constexpr std::int64_t kMaxTravel = std::int64_t{1} << 62;

// The models are built for the camera's 32-bit MIPS as well, which has no
// 128-bit integer: the products below stay within 64 bits by splitting the
// factors at a second (1e9 ns = 31250 * 32000).
constexpr std::uint64_t kNsFactorA = 31250;
constexpr std::uint64_t kNsFactorB = 32000;
static_assert(kNsFactorA * kNsFactorB == kNsPerSecond);

// Whole counts covered in `dt` at `speed` raw units: rate * dt / 1 s, at
// most kMaxTravel. rate * whole seconds is checked against kMaxTravel
// first; for the fraction of a second, rate / 1 s is below 69 (the rate
// below 2^36 counts/s) and rate % 1 s and the fraction below 10^9, so each
// partial product stays below 10^18.
std::int64_t travel(std::uint32_t speed, Time dt) {
  const std::uint64_t rate = std::uint64_t{speed} * motor::kCountsPerSecondPerUnit;
  const auto ns = static_cast<std::uint64_t>(dt.count());
  const std::uint64_t seconds = ns / kNsPerSecond, fraction = ns % kNsPerSecond;
  const auto max = static_cast<std::uint64_t>(kMaxTravel);
  if (rate != 0 && seconds > max / rate) return kMaxTravel;
  const std::uint64_t counts = rate * seconds + rate / kNsPerSecond * fraction +
                               rate % kNsPerSecond * fraction / kNsPerSecond;
  return counts > max ? kMaxTravel : static_cast<std::int64_t>(counts);
}

// ceil(distance * 1 s / rate) in ns for rate > 0, or nullopt past Time::max.
std::optional<std::uint64_t> ns_to_cover(std::uint64_t distance, std::uint64_t rate) {
  const std::uint64_t whole = distance / rate, rest = distance % rate;
  const auto max = static_cast<std::uint64_t>(Time::max().count());
  if (whole > max / kNsPerSecond) return std::nullopt;
  // rest < rate < 2^36: rest * kNsFactorA < 2^51, then the remainder
  // (< rate) times kNsFactorB < 2^51.
  const std::uint64_t a = rest * kNsFactorA;
  const std::uint64_t b = a % rate * kNsFactorB;
  const std::uint64_t part = a / rate * kNsFactorB + b / rate + (b % rate != 0 ? 1 : 0);
  const std::uint64_t ns = whole * kNsPerSecond;
  if (ns > max - part) return std::nullopt;
  return ns + part;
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
  const auto ns = ns_to_cover(static_cast<std::uint64_t>(magnitude(target_ - anchor_position_)),
                              std::uint64_t{speed_} * motor::kCountsPerSecondPerUnit);
  if (!ns || *ns > static_cast<std::uint64_t>((Time::max() - anchor_).count())) return Time::max();
  return anchor_ + Time(static_cast<std::int64_t>(*ns));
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

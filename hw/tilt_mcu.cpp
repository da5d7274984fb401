#include "hw/tilt_mcu.h"

#include <algorithm>

namespace hw {
namespace {

using namespace tilt_reg;

constexpr std::array<RegisterInfo, 7> kRegisters{{
    {kMode, "mode", 4, Access::RW},
    {kPosition, "position", 4, Access::R},
    {kSpeed, "speed", 4, Access::R},
    {kTargetSpeed, "target_speed", 4, Access::RW},
    {kTargetPosition, "target_position", 4, Access::RW},
    {kStatus, "status", 4, Access::R},
    {kMoving, "moving", 4, Access::R, 0x80000000},  // bit 31 set: not moving
}};

constexpr std::uint8_t kWriteBit = 0x80;
constexpr std::uint8_t kRegisterMask = 0x7f;
constexpr std::uint8_t kIdleMiso = 0xff;

// The one mode the MCU's port is set up for: mode 0, MSB first, chip select active low.
constexpr bool understood_mode(std::uint16_t mode) { return mode == 0; }

}  // namespace

TiltMcu::TiltMcu() : LockedRegisters(kRegisters), prepared_(reply(tilt_status::kNoRequest, 0)) {}

std::span<const RegisterInfo> TiltMcu::register_map() { return kRegisters; }

// Packs the value most significant byte first: status 0 and value 300 (0x12C) give 00 00 00 01 2C.
TiltMcu::Reply TiltMcu::reply(std::uint8_t status, std::uint32_t value) {
  return {status, static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

SpiOutcome TiltMcu::frame(const SpiFrame& f) {
  std::lock_guard lock(mutex_);
  ++counters_.frames;
  // fail_frame(2) lets one frame pass (2 to 1) and fails the next (1 to 0). The test for 0 comes
  // first, so an idle countdown does not wrap around.
  if (fail_countdown_ > 0 && --fail_countdown_ == 0) {
    ++counters_.failed;
    return SpiOutcome::Failed;
  }
  // A frame selected exactly at silent_until_ is answered again. The status queue is not touched
  // here, so queued bytes wait until the silence is over.
  if (f.selected < silent_until_) {
    std::fill(f.miso.begin(), f.miso.end(), kIdleMiso);
    prepared_ = reply(tilt_status::kNoRequest, 0);
    ++counters_.silent;
    return SpiOutcome::Ok;
  }
  // Must come before carry_out(), which replaces prepared_; otherwise a request would be answered
  // in its own frame. A frame that is not understood still receives the earlier reply.
  shift_out(f.miso);
  // The length check also protects carry_out(), which indexes bytes 0 to 4 unchecked.
  if (f.mosi.size() != kTiltFrameSize || !understood_mode(f.mode)) {
    prepared_ = reply(tilt_status::kNoRequest, 0);
    ++counters_.not_understood;
    return SpiOutcome::Ok;
  }
  prepared_ = carry_out(f.mosi, f.released);
  return SpiOutcome::Ok;
}

// The prepared reply goes out on MISO, with a queued status byte in place
// of its own; past the fifth byte the port has nothing more to send.
void TiltMcu::shift_out(std::span<std::uint8_t> miso) {
  Reply out = prepared_;
  if (!status_queue_.empty()) {
    out[0] = status_queue_.front();
    status_queue_.pop_front();
  }
  for (std::size_t i = 0; i < miso.size(); ++i) miso[i] = i < out.size() ? out[i] : kIdleMiso;
}

TiltMcu::Reply TiltMcu::carry_out(std::span<const std::uint8_t> request, Time now) {
  // Example: A7 00 00 01 2C has bit 7 set, so it is a write; the low bits give 0x27, target_speed,
  // and the value is 300.
  const bool write = (request[0] & kWriteBit) != 0;
  const auto reg = static_cast<std::uint8_t>(request[0] & kRegisterMask);
  const RegisterInfo* info = regs_.find(reg);
  if (!info) {
    ++counters_.rejected;
    return reply(tilt_status::kUnknownRegister, 0);
  }
  if (write ? !writable(info->access) : !readable(info->access)) {
    ++counters_.rejected;
    return reply(tilt_status::kAccessDenied, 0);
  }
  if (!write) {
    ++counters_.reads[reg];
    return reply(0, regs_.read(reg, now));
  }
  const std::uint32_t value = std::uint32_t{request[1]} << 24 | std::uint32_t{request[2]} << 16 |
                              std::uint32_t{request[3]} << 8 | request[4];
  regs_.write(reg, value, now);
  // Reply and last_write take the value the register holds after the write, not the one requested.
  // The dereference relies on find() having succeeded above.
  const std::uint32_t stored = *regs_.stored(reg);
  ++counters_.writes[reg];
  counters_.last_write = TiltWrite{reg, stored, now};
  return reply(0, stored);
}

void TiltMcu::fail_frame(unsigned nth) {
  std::lock_guard lock(mutex_);
  fail_countdown_ = nth;
}

void TiltMcu::silence_until(Time t) {
  std::lock_guard lock(mutex_);
  silent_until_ = t;
}

// An empty span clears the queue, so replies carry their own status again.
void TiltMcu::queue_status(std::span<const std::uint8_t> statuses) {
  std::lock_guard lock(mutex_);
  status_queue_.assign(statuses.begin(), statuses.end());
}

}  // namespace hw

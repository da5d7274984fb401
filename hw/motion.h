// Motion physics wired into an MCU model: a Motor (hw/motor.h) behind the
// register hooks of the pan MCU or the tilt MCU.
//
// Bus side, through the hooks, at the time of each transfer:
//   mode, target speed, target position  writes command the motor;
//                                        reads return what was written
//   position, speed                      reads compute the motor's reading
//   status                               bit 8 computed, other bits stored
//   moving                               bit 31 computed, other bits stored
// Test side: the MotorAxis, which places the motor, commands it and reads
// it at any time, without bus traffic. A command given there moves the
// motor but leaves the command registers as the bus last wrote them.
//
// Thread safety: the axis has its own mutex. The hooks run under the MCU
// model's mutex and take the axis mutex inside it; the axis never calls the
// model, so the order is fixed. The binding removes its hooks when it goes,
// so it must not outlive its MCU and may go before it.
#pragma once

#include <cstdint>
#include <mutex>
#include <type_traits>

#include "hw/motor.h"
#include "hw/pan_mcu.h"
#include "hw/tilt_mcu.h"

namespace hw {

class MotorAxis {
 public:
  Motor::Reading read(Time now) const {
    std::lock_guard g(lock_);
    return motor_.at(now);
  }
  // A copy of the motor as it stands (commands and motion).
  Motor snapshot() const {
    std::lock_guard g(lock_);
    return motor_;
  }
  void place(Time now, std::int64_t position) {
    std::lock_guard g(lock_);
    motor_.place(now, position);
  }
  void command_mode(Time now, std::uint32_t mode) {
    std::lock_guard g(lock_);
    motor_.command_mode(now, mode);
  }
  void command_speed(Time now, std::uint32_t speed) {
    std::lock_guard g(lock_);
    motor_.command_speed(now, speed);
  }
  void command_target(Time now, std::int32_t target) {
    std::lock_guard g(lock_);
    motor_.command_target(now, target);
  }

  std::uint32_t position_register(Time now) const {
    std::lock_guard g(lock_);
    return motor_.position_register(now);
  }
  std::uint32_t speed_register(Time now) const {
    std::lock_guard g(lock_);
    return motor_.speed_register(now);
  }
  std::uint32_t status_register(Time now, std::uint32_t stored) const {
    std::lock_guard g(lock_);
    return motor_.status_register(now, stored);
  }
  std::uint32_t moving_register(Time now, std::uint32_t stored) const {
    std::lock_guard g(lock_);
    return motor_.moving_register(now, stored);
  }

 private:
  mutable std::mutex lock_;
  Motor motor_;
};

// Register numbers of the motion block of one MCU.
struct MotionRegisters {
  std::uint16_t mode, position, speed, target_speed, target_position, status, moving;
};

inline constexpr MotionRegisters kPanMotionRegisters{
    pan_reg::kMode,           pan_reg::kPosition, pan_reg::kSpeed, pan_reg::kTargetSpeed,
    pan_reg::kTargetPosition, pan_reg::kStatus,   pan_reg::kMoving};
inline constexpr MotionRegisters kTiltMotionRegisters{
    tilt_reg::kMode,           tilt_reg::kPosition, tilt_reg::kSpeed, tilt_reg::kTargetSpeed,
    tilt_reg::kTargetPosition, tilt_reg::kStatus,   tilt_reg::kMoving};

// Installs the hooks of `regs` on an MCU model (PanMcu or TiltMcu) for the
// lifetime of the binding.
template <class Mcu>
class MotionBinding {
 public:
  MotionBinding(Mcu& mcu, const MotionRegisters& regs) : mcu_(mcu), regs_(regs) {
    MotorAxis* a = &axis_;
    on_write(regs_.mode, [a](Time now, std::uint32_t v) { a->command_mode(now, v); });
    on_write(regs_.target_speed, [a](Time now, std::uint32_t v) { a->command_speed(now, v); });
    on_write(regs_.target_position, [a](Time now, std::uint32_t v) {
      a->command_target(now, static_cast<std::int32_t>(v));
    });
    on_read(regs_.position, [a](Time now, std::uint32_t) { return a->position_register(now); });
    on_read(regs_.speed, [a](Time now, std::uint32_t) { return a->speed_register(now); });
    on_read(regs_.status,
            [a](Time now, std::uint32_t stored) { return a->status_register(now, stored); });
    on_read(regs_.moving,
            [a](Time now, std::uint32_t stored) { return a->moving_register(now, stored); });
  }
  ~MotionBinding() {
    for (std::uint16_t r : {regs_.mode, regs_.target_speed, regs_.target_position}) on_write(r, {});
    for (std::uint16_t r : {regs_.position, regs_.speed, regs_.status, regs_.moving})
      on_read(r, {});
  }
  MotionBinding(const MotionBinding&) = delete;
  MotionBinding& operator=(const MotionBinding&) = delete;

  MotorAxis& axis() { return axis_; }
  const MotorAxis& axis() const { return axis_; }

 private:
  void on_read(std::uint16_t r, RegisterFile::ReadHook h) { mcu_.on_read(narrow(r), std::move(h)); }
  void on_write(std::uint16_t r, RegisterFile::WriteHook h) {
    mcu_.on_write(narrow(r), std::move(h));
  }
  // The tilt MCU numbers its registers in 7 bits; the pan MCU in 16.
  template <class T = Mcu>
  static auto narrow(std::uint16_t r) {
    if constexpr (std::is_same_v<T, TiltMcu>)
      return static_cast<std::uint8_t>(r);
    else
      return r;
  }

  Mcu& mcu_;
  MotionRegisters regs_;
  MotorAxis axis_;
};

class PanMotion : public MotionBinding<PanMcu> {
 public:
  explicit PanMotion(PanMcu& mcu) : MotionBinding(mcu, kPanMotionRegisters) {}
};

class TiltMotion : public MotionBinding<TiltMcu> {
 public:
  explicit TiltMotion(TiltMcu& mcu) : MotionBinding(mcu, kTiltMotionRegisters) {}
};

}  // namespace hw

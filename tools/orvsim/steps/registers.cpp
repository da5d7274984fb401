/*
 * Checks a register number and value against the chosen MCU's register map and builds the step
 * that sets it. The checks run in order: the register exists, the value fits its size, and the
 * register may be set at all. The resulting role tells whoever carries out the step how the
 * motor's axis is involved.
 */
#include "tools/orvsim/steps/registers.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "hw/motion.h"
#include "hw/pan_mcu.h"
#include "hw/tilt_mcu.h"
#include "tools/orvsim/steps/literals.h"

namespace orvsim {
namespace {

std::string hex(std::int64_t v) {
  char buf[24];
  if (v < 0) std::snprintf(buf, sizeof buf, "-0x%llx", static_cast<unsigned long long>(-v));
  else std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Compares the number with the MCU's motion registers; one that matches none of them is plain
// storage. The name serves only the error text.
RegisterRole role_of(const hw::MotionRegisters& m, std::uint16_t reg, std::string_view name) {
  if (reg == m.mode) return RegisterRole::Mode;
  if (reg == m.target_speed) return RegisterRole::TargetSpeed;
  if (reg == m.target_position) return RegisterRole::TargetPosition;
  if (reg == m.position) return RegisterRole::Position;
  if (reg == m.speed)
    throw BadArgument("register " + hex(reg) + " (" + std::string(name) +
                      ") follows the motor's motion and cannot be set; command mode and "
                      "target speed instead");
  return RegisterRole::Stored;
}

}  // namespace

HwReg settable_register(Mcu mcu, std::int64_t number, std::int64_t value) {
  const bool pan = mcu == Mcu::Pan;
  const std::span<const hw::RegisterInfo> map =
      pan ? hw::PanMcu::register_map() : hw::TiltMcu::register_map();
  const hw::RegisterInfo* info = nullptr;
  // Compared at full 64-bit width, so a large number cannot match a register by truncation.
  for (const hw::RegisterInfo& r : map)
    if (r.number == number) info = &r;
  if (!info)
    throw BadArgument(std::string(pan ? "the pan" : "the tilt") + " MCU has no register " + hex(number));

  // Four-byte registers take any 32-bit value, negative ones in two's
  // complement; shorter ones take what their bytes hold.
  const bool fits = info->size >= 4 ? value >= INT32_MIN && value <= UINT32_MAX
                                    : value >= 0 && value <= hw::value_mask(info->size);
  // Must precede the cast below, which would silently turn 0x100000005 into 5.
  if (!fits)
    throw BadArgument("value " + hex(value) + " does not fit register " + hex(number) + " (" +
                      std::string(info->name) + ", " + std::to_string(info->size) + " byte" +
                      (info->size == 1 ? "" : "s") + ")");

  HwReg out;
  out.mcu = mcu;
  out.reg = info->number;
  // A negative value becomes its two's complement bits: -1 is kept as 0xffffffff.
  out.value = static_cast<std::uint32_t>(value);
  out.role = role_of(pan ? hw::kPanMotionRegisters : hw::kTiltMotionRegisters, info->number, info->name);
  return out;
}

}  // namespace orvsim

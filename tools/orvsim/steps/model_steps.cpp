/*
 * Applies a script step to the MCU models by visiting the action variant with a short-lived
 * ModelStep. The set of apply overloads decides both what a step does and whether it counts as a
 * model step, so the query and the execution cannot disagree. Register steps need more than one
 * call, because a motion register must also drive the motor's axis.
 */
#include "tools/orvsim/steps/model_steps.h"

#include <type_traits>

#include "tools/orvsim/steps/transcript_lines.h"

namespace orvsim {
namespace {

// A position goes to the axis alone. Any other role is stored in the MCU's backend first, and the
// three command roles are then passed on to the axis with the same time.
void set_register(const HwReg& s, Models& m, hw::Time now) {
  hw::MotorAxis& axis = s.mcu == Mcu::Pan ? m.pan_axis : m.tilt_axis;
  if (s.role == RegisterRole::Position) {
    // The cast reads the 32 bits as two's complement, so 0xffffffff places the axis at -1.
    axis.place(now, static_cast<std::int32_t>(s.value));
    return;
  }
  if (s.mcu == Mcu::Pan) m.pan.set_register(s.reg, s.value);
  else m.tilt.set_register(static_cast<std::uint8_t>(s.reg), s.value);
  switch (s.role) {
    case RegisterRole::Mode: axis.command_mode(now, s.value); break;
    case RegisterRole::TargetSpeed: axis.command_speed(now, s.value); break;
    case RegisterRole::TargetPosition: axis.command_target(now, static_cast<std::int32_t>(s.value)); break;
    case RegisterRole::Stored:
    case RegisterRole::Position: break;
  }
}

// What each model step does; `show` is the one that prints.
class ModelStep {
 public:
  using Line = std::optional<std::string>;

  ModelStep(Models& m, hw::Time now) : m_(m), now_(now) {}

  void apply(const HwPanFirmware& s) const { m_.pan.set_firmware(s.version, s.pec); }
  void apply(const HwPanBootloader& s) const { m_.pan.set_bootloader(s.version); }
  void apply(const HwPanAbsent&) const { m_.pan.set_absent(); }
  void apply(const HwPanPowerOn&) const { m_.pan.power_on(); }
  void apply(const HwReg& s) const { set_register(s, m_, now_); }
  void apply(const FaultPanNak& s) const { m_.pan.nak_next(s.transfers, s.after); }
  void apply(const FaultPanCrc& s) const { m_.pan.corrupt_next_replies(s.replies); }
  void apply(const FaultTiltFrame& s) const { m_.tilt.fail_frame(s.nth); }
  void apply(const FaultPanRecordNak& s) const { m_.pan.record_nak(s.count, s.at); }
  void apply(const FaultPanPowerLoss& s) const { m_.pan.power_loss_after(s.after_records); }
  Line show() const { return pan_state_line(m_.pan.state()); }

  // True when an apply overload accepts the step. HwPanShow is named separately because it prints
  // through show and has no overload.
  template <class Step>
  static constexpr bool takes = std::is_same_v<Step, HwPanShow> ||
                                requires(const ModelStep& m, const Step& s) { m.apply(s); };

  // std::visit needs a call for each alternative, so steps that are not for the models compile
  // too, do nothing and return nullopt.
  template <class Step>
  Line operator()(const Step& s) const {
    if constexpr (std::is_same_v<Step, HwPanShow>) return show();
    else if constexpr (takes<Step>) apply(s);
    return std::nullopt;
  }

 private:
  Models& m_;
  hw::Time now_;
};

}  // namespace

bool is_model_step(const Action& action) {
  return std::visit([](const auto& a) { return ModelStep::takes<std::decay_t<decltype(a)>>; }, action);
}

std::optional<std::string> apply_model_step(const Action& action, Models& models, hw::Time now) {
  return std::visit(ModelStep(models, now), action);
}

}  // namespace orvsim

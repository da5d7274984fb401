// The `hw` and `fault` steps carried out on the MCU models, one way for
// every path that holds the models: the simulator's head, the kernel
// guest's responder and the live mount's hw/ files. A step talks to the
// models only through their backends (state and faults) and the motors'
// axes, never over the bus.
#pragma once

#include <optional>
#include <string>

#include "hw/motion.h"
#include "hw/pan_mcu.h"
#include "hw/sim_time.h"
#include "hw/tilt_mcu.h"
#include "tools/orvsim/steps/script.h"

namespace orvsim {

struct Models {
  hw::PanMcuBackend& pan;
  hw::TiltMcuBackend& tilt;
  hw::MotorAxis& pan_axis;
  hw::MotorAxis& tilt_axis;
};

// Whether `action` is a `hw` or `fault` step.
bool is_model_step(const Action& action);

// Carries out the `hw` or `fault` step at `now`: the line it prints (`hw pan
// show`), or nothing. A register step on a register the model lacks cannot
// happen (the parser checked it against the same register map).
std::optional<std::string> apply_model_step(const Action& action, Models& models, hw::Time now);

}  // namespace orvsim

// What both MCU models share: their register file and counters behind the
// model's one mutex, with the backend's register setters and getters, the
// counters, and the hooks through which motion physics (hw/motion.h) joins
// the registers. `Backend` is the model's backend interface, `Number` its
// register numbers (16 bits on the pan MCU's I2C link, 8 on the tilt link),
// `Counters` what it counts of its traffic.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "hw/register_file.h"
#include "hw/sim_time.h"

namespace hw {

template <class Backend, class Number, class Counters>
class LockedRegisters : public Backend {
 public:
  // Backend side: stores the value masked to the register's size, no hooks
  // run; what a bus read would see at `now`. False / nullopt for an unknown
  // register.
  bool set_register(Number reg, std::uint32_t value) override {
    std::lock_guard lock(mutex_);
    return regs_.store(reg, value);
  }
  bool set_register(std::string_view name, std::uint32_t value) override {
    std::lock_guard lock(mutex_);
    return regs_.store(name, value);
  }
  std::optional<std::uint32_t> get_register(Number reg, Time now) const override {
    std::lock_guard lock(mutex_);
    return regs_.peek(reg, now);
  }
  std::optional<std::uint32_t> get_register(std::string_view name, Time now) const override {
    std::lock_guard lock(mutex_);
    return regs_.peek(name, now);
  }

  Counters counters() const override {
    std::lock_guard lock(mutex_);
    return counters_;
  }
  void reset_counters() override {
    std::lock_guard lock(mutex_);
    counters_ = {};
  }

  // Extension points (motion physics and the like): the read hook of a
  // register computes what a bus read returns at a time; the write hook runs
  // after a bus write was stored. False for an unknown register.
  bool on_read(Number reg, RegisterFile::ReadHook hook) {
    std::lock_guard lock(mutex_);
    return regs_.on_read(reg, std::move(hook));
  }
  bool on_write(Number reg, RegisterFile::WriteHook hook) {
    std::lock_guard lock(mutex_);
    return regs_.on_write(reg, std::move(hook));
  }

 protected:
  explicit LockedRegisters(std::span<const RegisterInfo> map) : regs_(map) {}

  mutable std::mutex mutex_;  // the whole model's state
  RegisterFile regs_;
  Counters counters_;
};

}  // namespace hw

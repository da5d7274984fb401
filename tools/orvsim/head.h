// The simulated head a script runs on: the host in virtual time, the pan MCU
// on I2C adapter 0 at address 0x64 and the tilt MCU on chip select 0 of the
// SoC's SPI master, each with its motor, and the module once loaded.
//
// The default head: the pan MCU runs application firmware 40 with the packet
// error code, over bootloader version 7 (which the application reports in
// register 0x1006); the tilt MCU answers; both motors rest at 0; no firmware
// file is on the search path.
#pragma once

#include <filesystem>
#include <memory>

#include "hw/motion.h"
#include "hw/pan_mcu.h"
#include "hw/tilt_mcu.h"
#include "host/host.h"
#include "host/module/module_loader.h"
#include "tools/orvsim/steps/model_steps.h"
#include "tools/orvsim/steps/script.h"

namespace orvsim {

class Head {
 public:
  static constexpr std::uint16_t kDefaultBootloaderVersion = 7;

  // Boots the host on the calling thread, which becomes its task "main";
  // on the virtual clock unless `host` says otherwise (the live mount).
  explicit Head(std::filesystem::path module_path, host::HostOptions host = {});
  ~Head();  // unloads a module still loaded
  Head(const Head&) = delete;
  Head& operator=(const Head&) = delete;

  host::Host& host() { return host_; }
  hw::PanMcu& pan() { return pan_; }
  hw::TiltMcu& tilt() { return tilt_; }
  hw::MotorAxis& axis(Mcu mcu) {
    return mcu == Mcu::Pan ? pan_motion_.axis() : tilt_motion_.axis();
  }
  // The models as the `hw` and `fault` steps reach them.
  Models& models() { return models_; }

  const std::filesystem::path& module_path() const { return module_path_; }
  // insmod: init's result, or the loader's (-EEXIST while loaded).
  int load();
  // rmmod: exit ran (0), or -ENOENT when the module is not loaded, -EAGAIN
  // while a file of its devices is open.
  int unload();
  bool loaded() const { return module_ && module_->loaded(); }
  // The loaded module (kallsyms), or nullptr.
  host::Module* module() { return loaded() ? module_.get() : nullptr; }

 private:
  host::Host host_;
  hw::PanMcu pan_;
  hw::TiltMcu tilt_;
  hw::PanMotion pan_motion_{pan_};
  hw::TiltMotion tilt_motion_{tilt_};
  Models models_{pan_, tilt_, pan_motion_.axis(), tilt_motion_.axis()};
  std::filesystem::path module_path_;
  std::unique_ptr<host::Module> module_;
};

}  // namespace orvsim

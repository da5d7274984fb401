// The simulated head as the benchmarks use it: the host, both MCUs with
// their motion physics, and the module loaded, whose start binds both MCUs
// and registers "pantilt".
#pragma once

#include <memory>

#include "hw/motion.h"
#include "hw/pan_mcu.h"
#include "hw/tilt_mcu.h"
#include "host/host.h"
#include "host/bus/i2c_core.h"
#include "host/module/module_loader.h"
#include "host/bus/spi_tamrix_iop.h"

extern "C" {
#include <linux/mutex.h>
}
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/orv_internal.h"

namespace orvbench {

struct BenchHead {
  explicit BenchHead(host::ClockMode mode = host::ClockMode::Virtual)
      : host(host::HostOptions{mode}) {
    auto& i2c = host.service<host::I2cCore>();
    i2c.add_adapter(0);
    i2c.attach(0, hw::PanMcu::kDefaultAddress, pan);
    host.service<host::SpiTamrixIop>().attach(0, tilt);
  }
  ~BenchHead() {
    if (mod) mod->unload();
  }

  // Loads the module; false if it did not load (its result in `ret`) or
  // its start did not bind the pan MCU.
  bool load() {
    mod = host::Module::load(ORV_MODULE_PATH, ret);
    if (!mod) return false;
    client = host.service<host::I2cCore>().client_at(0, hw::PanMcu::kDefaultAddress);
    return client && client->dev.driver_data;
  }

  // Both motors run on in continuous mode, commanded as the control device
  // would leave the state: the tracker keeps finding them moving.
  void run_both_motors() {
    const host::Time now = host.now();
    for (hw::MotorAxis* a : {&pan_motion.axis(), &tilt_motion.axis()}) {
      a->command_mode(now, 1);
      a->command_speed(now, 1600);
    }
    struct mutex* m = &mod->var<struct mutex>("dc_moving_mutex");
    mutex_lock(m);
    for (const char* w : {"pan_mode", "tilt_mode"}) mod->var<u32>(w) = 1;
    for (const char* w : {"pan_target_speed", "tilt_target_speed"}) mod->var<u32>(w) = 1600;
    ORV_FUNC(*mod, orv_datacache_update_move)(1, 1);
    mutex_unlock(m);
  }

  host::Host host;
  hw::PanMcu pan;
  hw::TiltMcu tilt;
  hw::PanMotion pan_motion{pan};
  hw::TiltMotion tilt_motion{tilt};
  i2c_client* client = nullptr;
  std::unique_ptr<host::Module> mod;
  int ret = 0;
};

}  // namespace orvbench

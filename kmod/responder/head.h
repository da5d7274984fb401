// The simulated head as the guest's buses see it: the pan MCU at 0x64 on
// the I2C bus and the tilt MCU on chip select 0 of the SPI master, both
// with their motors, and one capture of all their traffic.
#pragma once

#include "hw/capture.h"
#include "hw/motion.h"
#include "hw/pan_mcu.h"
#include "hw/tilt_mcu.h"
#include "i2c_wire.h"
#include "spi_wire.h"
#include "tools/orvsim/steps/model_steps.h"

namespace responder {

struct Head {
  // The default head of orvsim: application firmware 40 over bootloader 7.
  static constexpr std::uint16_t kDefaultBootloaderVersion = 7;

  Head() {
    pan.set_register(hw::pan_reg::kBootloaderVersion, kDefaultBootloaderVersion);
    i2c.attach(pan.address(), pan);
    spi.attach(0, tilt);
  }
  Head(const Head&) = delete;
  Head& operator=(const Head&) = delete;

  hw::Capture capture;
  hw::PanMcu pan;
  hw::TiltMcu tilt;
  hw::PanMotion pan_motion{pan};
  hw::TiltMotion tilt_motion{tilt};
  I2cWire i2c{capture};
  SpiWire spi{capture};
  // The models as the `hw` and `fault` steps reach them.
  orvsim::Models models{pan, tilt, pan_motion.axis(), tilt_motion.axis()};
};

}  // namespace responder

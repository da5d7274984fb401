// The buses of the fuzz targets that run the driver against the MCU models
// of hw/: i2c_transfer hands each transfer to one I2C target, as the host's
// I2C core does (every message to the target's address, or the address byte
// is not acknowledged), and the SPI calls of the tilt link reach one SPI
// target, one chip-select period per transfer. Time stands still: every
// transfer happens at now().
#pragma once

#include <cstddef>

#include "hw/i2c_target.h"
#include "hw/spi_target.h"

namespace fuzzshim {

struct ModelBus {
  hw::I2cTarget* i2c = nullptr;  // nullptr: nothing on the bus
  unsigned short i2c_address = 0;
  hw::SpiTarget* spi = nullptr;
  hw::Time now{};
  unsigned i2c_transfers = 0;  // i2c_transfer calls since reset
  unsigned i2c_refused = 0;    // of them, those that failed
  std::size_t i2c_bytes = 0;   // the bytes their messages carried
  unsigned spi_frames = 0;     // chip-select periods since reset
};

// Clears the counters and the log, and routes the buses to these targets.
ModelBus& model_bus();
void reset_model_bus(hw::I2cTarget* i2c, unsigned short address, hw::SpiTarget* spi);

}  // namespace fuzzshim

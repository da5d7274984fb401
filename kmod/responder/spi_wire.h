// The SPI wire behind the SoC's SPI master: clocks each message of the
// bridge in chip-select periods to the target on its chip select.
//
// Chip select is asserted at the start of the message and released at its
// end; a transfer with its chip-select change flag (not the last) releases it
// after that transfer and asserts it again for the next. Each period is one
// hw::SpiFrame: MOSI is the concatenation of the transmit bytes (zero bytes
// for a transfer without them), MISO reads 0xFF where no target drives it. A
// period the target fails ends the message with -EIO; its receive buffers
// and those after it are not written. A transfer of n bytes at f Hz takes
// ceil(8 n 1e9 / f) ns plus its delay. Every message is captured with the
// bytes that went out and those delivered ("spi0.0 tx a7 12 34 56 78 = 0").
#pragma once

#include <cstdint>
#include <map>

#include "bridge_channel.h"
#include "hw/capture.h"
#include "hw/spi_target.h"

namespace responder {

class SpiWire {
 public:
  explicit SpiWire(hw::Capture& capture) : capture_(capture) {}

  // The target on a chip select, on every bus of the master.
  void attach(unsigned chip_select, hw::SpiTarget& target) { targets_[chip_select] = &target; }
  BridgeMessage serve(const BridgeMessage& request);

 private:
  hw::Capture& capture_;
  std::map<unsigned, hw::SpiTarget*> targets_;
};

}  // namespace responder

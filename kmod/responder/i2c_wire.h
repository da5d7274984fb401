// The I2C bus behind the I2C bridge: carries each transfer to the targets
// at its addresses, as the wire would, and answers the bridge.
//
// Each run of consecutive messages to one address goes to the target there
// as one transfer of its own, at the time its START goes on the bus; the
// first byte not acknowledged ends the whole transfer (a message to an
// address nobody answers stops at its address byte). The result is the
// message count, -ENXIO (address byte not acknowledged) or -EIO (data
// byte). Every transfer is captured, and takes bus time at the bus clock:
//   bits = 1 (STOP) + per message on the wire 1 (START) + 9 (address, ACK)
//          + 9 per data byte, up to the byte where it stopped
// so a 4-byte register read (3-byte request, 5-byte reply) at 400 kHz takes
// 93 bits = 232.5 us.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "bridge_channel.h"
#include "hw/capture.h"
#include "hw/i2c_target.h"

namespace responder {

class I2cWire {
 public:
  static constexpr unsigned kDefaultHz = 400000;

  explicit I2cWire(hw::Capture& capture, unsigned hz = kDefaultHz) : capture_(capture), hz_(hz) {}

  void attach(std::uint16_t addr, hw::I2cTarget& target) { targets_[addr] = &target; }
  // The answer to one I2C request of the bridge.
  BridgeMessage serve(const BridgeMessage& request);

  static hw::Time bus_time(std::span<const hw::I2cMessage> msgs, const hw::I2cOutcome& outcome,
                           unsigned hz);

 private:
  hw::I2cOutcome route(std::span<hw::I2cMessage> msgs, hw::Time start) const;

  hw::Capture& capture_;
  unsigned hz_;
  std::map<std::uint16_t, hw::I2cTarget*> targets_;
};

}  // namespace responder

// The target (slave) side of an I2C bus, as the bus sees it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "hw/sim_time.h"

namespace hw {

// One message of a transfer: the controller sends the address byte
// (addr << 1 | read), then the bytes of buf. read: the target fills buf.
struct I2cMessage {
  std::uint16_t addr;
  bool read;
  std::span<std::uint8_t> buf;
};

enum class I2cStop : std::uint8_t {
  None,        // every byte of every message was acknowledged
  AddressNak,  // the address byte of message `message` was not acknowledged
  DataNak,     // byte `byte` of write message `message` was not acknowledged
};

// Where a transfer ended. The controller stops the transfer (STOP) at the
// first byte that is not acknowledged; later messages never reach the bus.
struct I2cOutcome {
  I2cStop stop = I2cStop::None;
  std::size_t message = 0;  // index of the message where the transfer stopped
  std::size_t byte = 0;     // DataNak: index of the byte in that message not acknowledged

  friend bool operator==(const I2cOutcome&, const I2cOutcome&) = default;
};

// What a released data line reads as: the byte a master clocks in when no
// target drives the bus.
inline constexpr std::uint8_t kI2cIdle = 0xff;

// A read message as a slave transmitter fills it. The slave puts byte 0 on
// the bus before it can know how many bytes the master will take (the master
// only NAKs the last one), so what it sends is a fixed stream: a master that
// reads fewer bytes gets the leading ones, and every byte clocked beyond the
// stream reads kI2cIdle.
inline void clock_out(std::span<const std::uint8_t> stream, std::span<std::uint8_t> read) {
  const std::size_t n = std::min(stream.size(), read.size());
  std::copy_n(stream.begin(), n, read.begin());
  std::fill(read.begin() + static_cast<std::ptrdiff_t>(n), read.end(), kI2cIdle);
}

// One transfer entry, Zephyr-emulator style: the bus routes each transfer
// (START .. STOP, messages joined by repeated STARTs) by address to its
// target. In a transfer whose messages address several devices, each target
// gets its own run of consecutive messages: a repeated START to another
// address ends a target's part as a STOP would.
class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  virtual I2cOutcome transfer(std::span<I2cMessage> msgs, Time now) = 0;
};

}  // namespace hw

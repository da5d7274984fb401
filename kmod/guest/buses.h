// The guest's bus interfaces as a test drives them: I2C_RDWR on
// /dev/i2c-N and SPI_IOC_MESSAGE on /dev/spidevB.C.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "guest_io.h"

namespace guest {

inline constexpr std::uint16_t kPanAddress = 0x64;

struct I2cMsg {
  std::uint16_t addr = kPanAddress;
  bool read = false;
  std::vector<std::uint8_t> bytes;  // write: sent; read: its length, filled in
};

struct BusResult {
  int ret = 0;  // the ioctl's result
  int err = 0;  // errno when ret < 0
  std::int64_t ns = 0;
};

BusResult i2c_transfer(const Fd& bus, std::vector<I2cMsg>& msgs);

// A request to the pan MCU with its packet error code: register number (two
// bytes, MSB first), value bytes, PEC over the address byte and all of them.
std::vector<std::uint8_t> pan_request(std::uint16_t reg, std::vector<std::uint8_t> value = {});

struct SpiXfer {
  std::vector<std::uint8_t> tx;  // empty: no transmit buffer
  std::size_t rx_len = 0;        // 0: no receive buffer
  bool cs_change = false;
  std::vector<std::uint8_t> rx;  // filled in
};

BusResult spi_message(const Fd& dev, std::vector<SpiXfer>& xfers);

}  // namespace guest

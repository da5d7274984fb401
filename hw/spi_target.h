// The target (slave) side of an SPI bus, as the bus sees it.
//
// One entry per chip-select period, Zephyr-emulator style: the controller
// asserts the target's chip select, clocks `mosi.size()` bytes full duplex
// (one byte out on MOSI and one byte in on MISO per eight clocks) and
// releases chip select. The bus hands the target the whole period at once,
// with the times at which chip select was asserted and released.
#pragma once

#include <cstdint>
#include <span>

#include "hw/sim_time.h"

namespace hw {

// SPI mode bits as the controller drives the link (the same values as the
// kernel's SPI_CPHA, SPI_CPOL, SPI_CS_HIGH and SPI_LSB_FIRST).
namespace spi_mode {
inline constexpr std::uint16_t kCpha = 0x01;      // data sampled on the trailing clock edge
inline constexpr std::uint16_t kCpol = 0x02;      // clock idles high
inline constexpr std::uint16_t kCsHigh = 0x04;    // chip select active high
inline constexpr std::uint16_t kLsbFirst = 0x08;  // least significant bit first
}  // namespace spi_mode

struct SpiFrame {
  // Bytes the controller shifts out. Where the caller gave it nothing to
  // send, the controller shifts out zero bytes.
  std::span<const std::uint8_t> mosi;
  // Same length as mosi. The bus fills it with 0xFF before the call (MISO
  // pulled up, nobody driving it); the target overwrites what it drives.
  std::span<std::uint8_t> miso;
  std::uint16_t mode = 0;  // spi_mode bits of the device being addressed
  Time selected{};         // chip select asserted
  Time released{};         // chip select released, after the last clock
};

enum class SpiOutcome : std::uint8_t {
  Ok,      // the period completed
  Failed,  // the controller reported an error for it: nothing was received
};

class SpiTarget {
 public:
  virtual ~SpiTarget() = default;
  virtual SpiOutcome frame(const SpiFrame& frame) = 0;
};

}  // namespace hw

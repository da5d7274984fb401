// CRC-8 as the SMBus packet error code uses it (CRC-8/SMBUS): polynomial
// x^8 + x^2 + x + 1 (0x07), initial value 0, most significant bit first,
// no reflection, no final XOR. Check value over "123456789": 0xF4.
#pragma once

#include <cstdint>
#include <span>

namespace hw {

constexpr std::uint8_t crc8_smbus_update(std::uint8_t crc, std::uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit)
    crc = (crc & 0x80) ? static_cast<std::uint8_t>((crc << 1) ^ 0x07)
                       : static_cast<std::uint8_t>(crc << 1);
  return crc;
}

// CRC over bytes, continuing from crc (0 to start afresh).
constexpr std::uint8_t crc8_smbus(std::span<const std::uint8_t> bytes, std::uint8_t crc = 0) {
  for (std::uint8_t b : bytes) crc = crc8_smbus_update(crc, b);
  return crc;
}

}  // namespace hw

// CRC-32 as zlib and Ethernet compute it (CRC-32/ISO-HDLC): reflected
// polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF. Check value
// over "123456789": 0xCBF43926. The pan MCU reports its application's
// checksum this way (register 0x1005).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace hw {

namespace detail {
constexpr std::array<std::uint32_t, 256> crc32_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}
inline constexpr auto kCrc32Table = crc32_table();
}  // namespace detail

// Running form: start from kCrc32Init, feed bytes, finish with crc32_final.
inline constexpr std::uint32_t kCrc32Init = 0xFFFFFFFFu;

constexpr std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) crc = detail::kCrc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}
constexpr std::uint32_t crc32_final(std::uint32_t crc) { return crc ^ 0xFFFFFFFFu; }

constexpr std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  return crc32_final(crc32_update(kCrc32Init, bytes));
}

namespace detail {
inline constexpr std::uint8_t kCrc32Check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc32(kCrc32Check) == 0xCBF43926u, "CRC-32/ISO-HDLC check value");
}  // namespace detail

}  // namespace hw

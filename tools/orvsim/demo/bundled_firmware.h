// The firmware image bundled with `orvsim demo`, made at build time by the
// project's HEX generator (tools/fwgen): a version above the default head's
// running firmware (40), so that the demo's load upgrades the pan MCU.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvsim::demo {

inline constexpr std::uint16_t kBundledFirmwareVersion = 41;
// 2048 data records of 16 bytes and the end-of-file record: about a second
// of record writes at 400 kHz.
inline constexpr std::size_t kBundledFirmwareBytes = 32 * 1024;

}  // namespace orvsim::demo

// The motion records the driver publishes to the datacache, decoded from
// their bytes by the records' field table (tools/orvsim/steps/
// record_fields.h: "position", "pt_speed"). A record of another size is not
// decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace orvsim::demo {

// "position": published positions, quarter counts (57600 per revolution).
struct PositionValue {
  std::int32_t pan = 0, tilt = 0, pan_revo = 0, tilt_revo = 0;
  friend bool operator==(const PositionValue&, const PositionValue&) = default;
};

// "pt_speed": published speeds, quarter units (raw counts per 1/60 s).
struct SpeedValue {
  std::uint32_t flags = 0;
  std::int32_t pan = 0, tilt = 0;
  friend bool operator==(const SpeedValue&, const SpeedValue&) = default;
};

std::optional<PositionValue> decode_position(std::span<const std::uint8_t> bytes);
std::optional<SpeedValue> decode_speed(std::span<const std::uint8_t> bytes);

}  // namespace orvsim::demo

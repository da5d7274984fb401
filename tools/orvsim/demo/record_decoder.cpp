#include "tools/orvsim/demo/record_decoder.h"

#include <cstring>

namespace orvsim::demo {
namespace {

template <class T>
T word(std::span<const std::uint8_t> bytes, std::size_t index) {
  T v;
  std::memcpy(&v, bytes.data() + index * 4, 4);
  return v;
}

}  // namespace

std::optional<PositionValue> decode_position(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 16) return std::nullopt;
  return PositionValue{word<std::int32_t>(bytes, 0), word<std::int32_t>(bytes, 1),
                       word<std::int32_t>(bytes, 2), word<std::int32_t>(bytes, 3)};
}

std::optional<SpeedValue> decode_speed(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 12) return std::nullopt;
  return SpeedValue{word<std::uint32_t>(bytes, 0), word<std::int32_t>(bytes, 1), word<std::int32_t>(bytes, 2)};
}

}  // namespace orvsim::demo

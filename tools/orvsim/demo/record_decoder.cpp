/*
 * Decodes a published record by copying its bytes into the matching struct, so values are taken in
 * the host's byte order, and then picking out the fields the demo uses.
 */
#include "tools/orvsim/demo/record_decoder.h"

#include <cstring>

#include "include/orv.h"

namespace orvsim::demo {
namespace {

// The record's bytes in its layout of orv.h; nullopt for another size.
template <class Layout>
std::optional<Layout> as(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != sizeof(Layout)) return std::nullopt;
  Layout r;
  // Copied, since the bytes of a span need not be aligned for Layout.
  std::memcpy(&r, bytes.data(), sizeof r);
  return r;
}

}  // namespace

std::optional<PositionValue> decode_position(std::span<const std::uint8_t> bytes) {
  const auto r = as<orv_pos_data>(bytes);
  if (!r) return std::nullopt;
  return PositionValue{r->panPos, r->tiltPos, r->panRevo, r->tiltRevo};
}

std::optional<SpeedValue> decode_speed(std::span<const std::uint8_t> bytes) {
  const auto r = as<orv_speed_data>(bytes);
  if (!r) return std::nullopt;
  return SpeedValue{r->flags, r->panSpeed, r->tiltSpeed};
}

}  // namespace orvsim::demo

/*
 * Decodes record bytes by field name through the layout that record_layout finds for the record's
 * name and size; with no such layout the result is nullopt, and MotionTrace then adds no point.
 */
#include "tools/orvsim/demo/record_decoder.h"

#include "tools/orvsim/steps/record_fields.h"

namespace orvsim::demo {
namespace {

// The cast reads the word as two's complement, so 0xffffffff becomes -1.
std::int32_t field(const RecordLayout& layout, std::span<const std::uint8_t> bytes, std::string_view name) {
  return static_cast<std::int32_t>(layout.word(bytes, name));
}

}  // namespace

std::optional<PositionValue> decode_position(std::span<const std::uint8_t> bytes) {
  const RecordLayout* l = record_layout("position", bytes.size());
  if (!l) return std::nullopt;
  return PositionValue{field(*l, bytes, "panPos"), field(*l, bytes, "tiltPos"), field(*l, bytes, "panRevo"),
                       field(*l, bytes, "tiltRevo")};
}

std::optional<SpeedValue> decode_speed(std::span<const std::uint8_t> bytes) {
  const RecordLayout* l = record_layout("pt_speed", bytes.size());
  if (!l) return std::nullopt;
  return SpeedValue{l->word(bytes, "flags"), field(*l, bytes, "panSpeed"), field(*l, bytes, "tiltSpeed")};
}

}  // namespace orvsim::demo

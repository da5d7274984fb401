/*
 * Formats a record's raw bytes by looking up a layout by name and size, then reading each field at
 * its compiled struct offset. A record that matches no layout is printed as numbered words
 * instead. The tables are constant, so lookups share no changing state.
 */
#include "tools/orvsim/steps/record_fields.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "include/orv.h"

namespace orvsim {
namespace {

constexpr std::array kPosition{
    RecordField{"panPos", offsetof(orv_pos_data, panPos)},
    RecordField{"tiltPos", offsetof(orv_pos_data, tiltPos)},
    RecordField{"panRevo", offsetof(orv_pos_data, panRevo)},
    RecordField{"tiltRevo", offsetof(orv_pos_data, tiltRevo)},
};
constexpr std::array kMove{
    RecordField{"flags", offsetof(orv_move_data, flags)},
    RecordField{"panSpeed", offsetof(orv_move_data, panSpeed)},
    RecordField{"tiltSpeed", offsetof(orv_move_data, tiltSpeed)},
    RecordField{"tiltTarget", offsetof(orv_move_data, tiltTarget)},
    RecordField{"panTarget", offsetof(orv_move_data, panTarget)},
};
constexpr std::array kSpeed{
    RecordField{"flags", offsetof(orv_speed_data, flags)},
    RecordField{"panSpeed", offsetof(orv_speed_data, panSpeed)},
    RecordField{"tiltSpeed", offsetof(orv_speed_data, tiltSpeed)},
};
// The spans refer to the arrays above, whose static storage keeps them valid for the whole run.
constexpr std::array<RecordLayout, 3> kLayouts{{
    {"position", sizeof(orv_pos_data), kPosition},
    {"move", sizeof(orv_move_data), kMove},
    {"pt_speed", sizeof(orv_speed_data), kSpeed},
}};

// memcpy allows for any alignment of the bytes. A word that would run past the end reads as 0.
std::uint32_t word_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t w = 0;
  if (offset + sizeof w <= bytes.size()) std::memcpy(&w, bytes.data() + offset, sizeof w);
  return w;
}

// The name is a view without a guaranteed terminator, hence the explicit length. The cast makes
// 0xffffffff print as -1.
std::string field_text(std::string_view name, std::uint32_t word) {
  char buf[64];
  if (name == "flags")
    std::snprintf(buf, sizeof buf, " flags=0x%02x", word);
  else
    std::snprintf(buf, sizeof buf, " %.*s=%d", static_cast<int>(name.size()), name.data(),
                  static_cast<std::int32_t>(word));
  return buf;
}

}  // namespace

std::uint32_t RecordLayout::word(std::span<const std::uint8_t> bytes, std::string_view field) const {
  for (const RecordField& f : fields)
    if (f.name == field) return word_at(bytes, f.offset);
  return 0;
}

// Both name and size must match, so a record of another length is never read through the wrong
// offsets. The result points into the static table and is not the caller's to free.
const RecordLayout* record_layout(std::string_view name, std::size_t size) {
  for (const RecordLayout& l : kLayouts)
    if (l.record == name && l.size == size) return &l;
  return nullptr;
}

std::string record_fields(std::string_view name, std::span<const std::uint8_t> bytes) {
  std::string out;
  if (const RecordLayout* l = record_layout(name, bytes.size())) {
    for (const RecordField& f : l->fields) out += field_text(f.name, word_at(bytes, f.offset));
    return out;
  }
  // Only whole words are shown: 10 bytes give word0 and word1, and the last two bytes are left
  // out.
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
    out += field_text("word" + std::to_string(i / 4), word_at(bytes, i));
  return out;
}

}  // namespace orvsim

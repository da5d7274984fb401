// The fields of the datacache records the driver publishes ("position",
// "move", "pt_speed"), from their layouts in include/orv.h: one table for
// every program that shows a record (orvsim's `records`, orvctl's `watch`,
// the demo). Fields are 32-bit words in the machine's byte order; "flags"
// is shown as 0x and two hex digits, every other field as a signed decimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvsim {

struct RecordField {
  std::string_view name;
  std::size_t offset = 0;
};

struct RecordLayout {
  std::string_view record;
  std::size_t size = 0;
  std::span<const RecordField> fields;

  // The 32-bit word of `field` in `bytes`, which hold the record: 0 for a
  // field the layout does not have.
  std::uint32_t word(std::span<const std::uint8_t> bytes, std::string_view field) const;
};

// The layout of record `name` when it is `size` bytes long; nullptr for a
// record of another name or size.
const RecordLayout* record_layout(std::string_view name, std::size_t size);

// The record's fields as " name=value ...": in its layout's order, or, for
// a record without a layout, its 32-bit words as " word0=... word1=...".
std::string record_fields(std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace orvsim

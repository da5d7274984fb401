#include "tools/orvsim/records.h"

#include <array>
#include <cstdio>
#include <span>
#include <string_view>

namespace orvsim {
namespace {

struct Layout {
  std::string_view name;
  std::span<const std::string_view> fields;  // one 32-bit word each, in order
};

// The records the driver publishes, field by field in the machine's byte order.
constexpr std::array<std::string_view, 4> kPosition{"panPos", "tiltPos", "panRevo", "tiltRevo"};
constexpr std::array<std::string_view, 5> kMove{"flags", "panSpeed", "tiltSpeed", "tiltTarget",
                                                "panTarget"};
constexpr std::array<std::string_view, 3> kSpeed{"flags", "panSpeed", "tiltSpeed"};
constexpr std::array<Layout, 3> kLayouts{{
    {"position", kPosition},
    {"move", kMove},
    {"pt_speed", kSpeed},
}};

const Layout* layout_of(const host::Datacache::Record& record) {
  for (const Layout& l : kLayouts)
    if (l.name == record.name && l.fields.size() * 4 == record.size) return &l;
  return nullptr;
}

std::string field(std::string_view name, std::uint32_t word) {
  char buf[64];
  if (name == "flags")
    std::snprintf(buf, sizeof buf, " flags=0x%02x", word);
  else
    std::snprintf(buf, sizeof buf, " %.*s=%d", static_cast<int>(name.size()), name.data(),
                  static_cast<std::int32_t>(word));
  return buf;
}

}  // namespace

std::string record_line(const host::Datacache::Record& record) {
  std::string out = "record " + record.name + " writes=" + std::to_string(record.writes);
  const host::Datacache::Entry zero{};
  const host::Datacache::Entry& value = record.last ? *record.last : zero;
  if (const Layout* l = layout_of(record)) {
    for (std::size_t i = 0; i < l->fields.size(); ++i)
      out += field(l->fields[i], value.word<std::uint32_t>(i));
  } else {
    for (std::size_t i = 0; i < record.size / 4; ++i)
      out += field("word" + std::to_string(i), value.word<std::uint32_t>(i));
  }
  return out;
}

}  // namespace orvsim

// The `records` lines: the driver's record layouts, field by field, with
// flags in hex and the rest as signed decimals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/orvsim/records.h"

namespace orvtest {
namespace {

// Builds a record as the datacache would hold it, with the words copied in the machine's own byte
// order.
host::Datacache::Record record(std::string name, std::vector<std::int32_t> words, std::uint64_t writes) {
  host::Datacache::Record r;
  r.name = std::move(name);
  // The size is set even for a record that was never written, since the layout depends on it: four
  // words give 16 bytes.
  r.size = static_cast<unsigned>(words.size() * 4);
  r.writes = writes;
  // With no writes, last stays unset and the words passed in serve only to give the size.
  if (writes > 0) {
    host::Datacache::Entry e;
    // memcpy does not grow the vector, so the room must be there first.
    e.bytes.resize(r.size);
    std::memcpy(e.bytes.data(), words.data(), r.size);
    r.last = e;
  }
  return r;
}

struct Case {
  const char* name;
  host::Datacache::Record record;
  const char* line;
};

// Without this, gtest would print the raw bytes of the record.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RecordLines : public ::testing::TestWithParam<Case> {};


TEST_P(RecordLines, PrintedFieldByField) { EXPECT_EQ(orvsim::record_line(GetParam().record), GetParam().line); }

// The name alone does not select a layout: move with five words prints named fields, but with one
// word it falls back to word0.
INSTANTIATE_TEST_SUITE_P(
    Orvsim, RecordLines,
    ::testing::Values(
        Case{"MoveAsDocumented", record("move", {0x45, 1000, 0, 0, 16200}, 1),
             "record move writes=1 flags=0x45 panSpeed=1000 tiltSpeed=0 tiltTarget=0 panTarget=16200"},
        Case{"NeverWrittenShowsZeros", record("position", {0, 0, 0, 0}, 0),
             "record position writes=0 panPos=0 tiltPos=0 panRevo=0 tiltRevo=0"},
        Case{"SignedFields", record("position", {57599, -28800, 57600, 57600}, 12),
             "record position writes=12 panPos=57599 tiltPos=-28800 panRevo=57600 tiltRevo=57600"},
        Case{"SpeedFlagsTwoDigits", record("pt_speed", {0x0d, -1, 400}, 3),
             "record pt_speed writes=3 flags=0x0d panSpeed=-1 tiltSpeed=400"},
        Case{"OtherRecordAsWords", record("other", {1, -1}, 2), "record other writes=2 word0=1 word1=-1"},
        Case{"KnownNameOtherSizeAsWords", record("move", {7}, 1), "record move writes=1 word0=7"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvtest

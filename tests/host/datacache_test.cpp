// The datacache module on the host: records by name, handles, the last
// record and its bounded, timestamped history, and failures on demand.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "host/locking/context.h"
#include "host/datacache/datacache.h"
#include "host/host.h"
#include "host/locking/report.h"
#include "tests/fixtures/host_fixture.h"

extern "C" {
#include <datacache.h>
}

namespace {

using namespace std::chrono_literals;

// Drives the C calls datacache_create and datacache_write, then reads the outcome back through the
// host's Datacache service. A create returns a handle and a write names its target by that handle,
// while the checks look records up by name. Tests that count on a refusal or a misuse also read
// the host's reports and clear them afterwards. Where times matter, the test advances the host's
// clock by hand, so the expected timestamps are exact.
class DatacacheTest : public orvtest::HostTest {
 protected:
  host::Datacache& dc() { return host.service<host::Datacache>(); }
  // value() throws when no record has the name, so tests that expect absence call find themselves.
  host::Datacache::Record rec(const char* name) { return dc().find(name).value(); }
};

TEST_F(DatacacheTest, CreationHandsOutHandlesInOrderAndKeepsRecordsByName) {
  EXPECT_EQ(datacache_create("position", 0, 16, 10), 0);
  EXPECT_EQ(datacache_create("move", 0, 20, 10), 1);
  EXPECT_EQ(datacache_create("pt_speed", 0, 12, 10), 2);
  // Creation order, not alphabetical: sorted, "move" would come first.
  EXPECT_EQ(dc().names(), (std::vector<std::string>{"position", "move", "pt_speed"}));
  // A record outlives its creator: the same name and size is the same record.
  EXPECT_EQ(datacache_create("move", 0, 20, 10), 1);
  const auto r = rec("move");
  EXPECT_EQ(r.size, 20u);
  EXPECT_EQ(r.depth, 10u);
  EXPECT_EQ(r.writes, 0u);
  EXPECT_FALSE(r.last.has_value());
  // Lookup takes the whole name, so the tail of "pt_speed" finds nothing.
  EXPECT_FALSE(dc().find("speed").has_value());
}

TEST_F(DatacacheTest, CreationRefusesWhatCannotBeARecord) {
  datacache_create("move", 0, 20, 10);
  struct Case {
    const char* name;
    unsigned size;
  };
  // One character over the limit. The string has its own variable because the table below keeps
  // only its c_str() pointer.
  const std::string long_name(host::Datacache::kMaxName + 1, 'x');
  // The first case clashes with the 20-byte record made above: a known name with another size is
  // refused, where the same size would return its handle.
  for (const Case& c : std::vector<Case>{{"move", 16},
                                         {"", 4},
                                         {nullptr, 4},
                                         {"empty", 0},
                                         {"huge", host::Datacache::kMaxSize + 1},
                                         {long_name.c_str(), 4}}) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(datacache_create(c.name, 0, c.size, 10), -TARGET_EINVAL);
  }
  // A refused creation leaves no record behind.
  EXPECT_EQ(dc().names(), std::vector<std::string>{"move"});
}

TEST_F(DatacacheTest, TestCanMakeTheNextCreationOfANameFail) {
  // The failure is tied to the name, so creating "position" in between succeeds and does not use
  // it up.
  dc().fail_create("move", -TARGET_ENOMEM);
  EXPECT_EQ(datacache_create("position", 0, 16, 10), 0);
  EXPECT_EQ(datacache_create("move", 0, 20, 10), -TARGET_ENOMEM);
  EXPECT_FALSE(dc().find("move").has_value());
  // Handle 1 directly follows position's 0: the failed attempt took no handle.
  EXPECT_EQ(datacache_create("move", 0, 20, 10), 1) << "only the next one fails";
}

TEST_F(DatacacheTest, WriteCopiesTheRecordWithTheHostTimeIntoABoundedHistory) {
  // Three 32-bit words make 12 bytes. Depth 3 is less than the five writes below, so the two
  // oldest entries must drop out.
  const int h = datacache_create("pt_speed", 0, 12, 3);
  std::array<std::int32_t, 3> words{};
  for (int i = 1; i <= 5; ++i) {
    host.advance(1ms);
    // Write i happens at i ms and stores {i, -i, 100 * i}, so each history entry shows which write
    // it came from.
    words = {i, -i, 100 * i};
    EXPECT_EQ(datacache_write(h, 0, words.data(), datacache_time{0, 0}), 0);
  }
  words = {99, 99, 99};  // the writer owns its record: later changes are not seen
  const auto r = rec("pt_speed");
  // Counts every write, including those the history no longer holds.
  EXPECT_EQ(r.writes, 5u);
  ASSERT_TRUE(r.last.has_value());
  EXPECT_EQ(r.last->words(), (std::vector<std::int32_t>{5, -5, 500}));
  EXPECT_EQ(r.last->seq, 5u);
  ASSERT_EQ(r.history.size(), 3u) << "depth 3";
  for (std::size_t i = 0; i < 3; ++i) {
    // The history runs oldest first: index 0 is write 3, taken at 3 ms, and index 2 is write 5.
    const int n = static_cast<int>(i) + 3;
    EXPECT_EQ(r.history[i].at, n * 1ms);
    EXPECT_EQ(r.history[i].word(0), n);
    // Same bits read as unsigned: -3 becomes 4294967293.
    EXPECT_EQ(r.history[i].word<std::uint32_t>(1), static_cast<std::uint32_t>(-n));
    // The stamp is the zero time the writer passed; the host's own time is kept apart in at.
    EXPECT_EQ(r.history[i].stamp_sec, 0u);
    EXPECT_EQ(r.history[i].stamp_nsec, 0u);
  }
  EXPECT_EQ(dc().writes("pt_speed"), 5u);
}

TEST_F(DatacacheTest, WriterTimeValueIsKeptAsPassed) {
  const int h = datacache_create("position", 0, 16, 10);
  const std::array<std::int32_t, 4> w{1, 2, 3, 4};
  datacache_write(h, 7, w.data(), datacache_time{12, 345});
  const auto r = rec("position");
  EXPECT_EQ(r.last->stamp_sec, 12u);
  EXPECT_EQ(r.last->stamp_nsec, 345u);
  EXPECT_EQ(r.last->flags, 7);
}

TEST_F(DatacacheTest, WriteToAnUnknownHandleIsRefusedAndReported) {
  datacache_create("move", 0, 20, 10);
  const std::array<std::int32_t, 5> w{};
  // The only record has handle 0, so these are below the range, just past its end and far beyond
  // it.
  for (int h : {-1, 1, 1000}) {
    EXPECT_EQ(datacache_write(h, 0, w.data(), datacache_time{0, 0}), -TARGET_EINVAL);
    ASSERT_EQ(host::reports().size(), 1u);
    EXPECT_NE(host::reports()[0].text.find("not a record of the datacache"), std::string::npos);
    // Without this the next pass would find more than one report.
    host::clear_reports();
  }
  EXPECT_EQ(rec("move").writes, 0u);
}

TEST_F(DatacacheTest, WriteFromAtomicContextIsReported) {
  const int h = datacache_create("move", 0, 20, 10);
  const std::array<std::int32_t, 5> w{};
  {
    // Atomic context lasts as long as this object, so it is over before the reports are checked.
    host::AtomicContext atomic;
    datacache_write(h, 0, w.data(), datacache_time{0, 0});
  }
  ASSERT_EQ(host::reports().size(), 1u);
  EXPECT_NE(host::reports()[0].text.find("datacache_write in atomic context"), std::string::npos);
  host::clear_reports();
}

}  // namespace

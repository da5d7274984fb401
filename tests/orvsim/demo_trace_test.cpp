// What the demo observes of the datacache: an observer sees every write of
// every record, beyond the record's own history, in order; the motion trace
// decodes "position" and "pt_speed" from the records' bytes and hands the
// display each changed record once with its latest value.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/datacache/datacache.h"
#include "host/host.h"
#include "tests/fixtures/host_fixture.h"
#include "tools/orvsim/demo/motion_trace.h"
#include "tools/orvsim/demo/record_decoder.h"

extern "C" {
#include <datacache.h>
}

namespace {

using namespace std::chrono_literals;
using orvsim::demo::MotionTrace;

// A record as the driver writes it: 32-bit words in the machine's byte order.
template <std::size_t N>
std::array<std::uint8_t, N * 4> words(const std::array<std::int32_t, N>& w) {
  // Copying the bytes keeps the machine's byte order and avoids reading the words through a
  // pointer of another type.
  std::array<std::uint8_t, N * 4> bytes{};
  std::memcpy(bytes.data(), w.data(), bytes.size());
  return bytes;
}

// Gives the tests a simulated host and a way to write whole records through the C interface the
// driver uses, so observers are reached by the same path.
class DemoTrace : public orvtest::HostTest {
 protected:
  host::Datacache& dc() { return host.service<host::Datacache>(); }
  template <std::size_t N>
  void write(int handle, const std::array<std::int32_t, N>& w) {
    // The call takes no length, so N must fit the size given when the record was created: four
    // words for 16 bytes. A failed ASSERT here leaves this helper and not the calling test.
    const auto bytes = words(w);
    ASSERT_EQ(datacache_write(handle, 0, bytes.data(), datacache_time{}), 0);
  }
};

// What a record held at the moment of one write, copied out because the record moves on with the
// next write.
struct Seen {
  std::string name;
  std::uint64_t writes;
  hw::Time at;
  std::int32_t first_word;
};

class Recorder : public host::Datacache::Observer {
 public:
  void written(const host::Datacache::Record& r) override {
    seen.push_back({r.name, r.writes, r.last->at, r.last->word(0)});
  }
  std::vector<Seen> seen;
};

TEST_F(DemoTrace, AnObserverSeesEveryWriteBeyondTheHistoryWhileItObserves) {
  const int position = datacache_create("position", 0, 16, 10);
  const int move = datacache_create("move", 0, 20, 10);
  Recorder a, b;
  {
    // Observation lasts as long as the returned object lives. The nested scopes end b's before
    // a's, so the two writes after them reach one observer and then none.
    auto observing_a = dc().observe(a);
    {
      auto observing_b = dc().observe(b);
      // 25 writes exceed the history depth of 10 given at creation, so an observer reading from
      // the history afterwards would miss the first ones.
      for (std::int32_t i = 1; i <= 25; ++i) {
        host.advance(16ms);
        write<4>(position, {i, -i, 57600, 57600});
      }
      write<5>(move, {0x45, 1000, 0, 0, 16200});
    }
    write<4>(position, {99, 0, 0, 0});  // b no longer observes
  }
  write<4>(position, {100, 0, 0, 0});  // nor does a

  EXPECT_EQ(dc().find("position")->history.size(), 10u);  // the record keeps only its depth
  // a sees 25 positions, the move and the write of 99; b stops after the move, one earlier.
  ASSERT_EQ(a.seen.size(), 27u);
  ASSERT_EQ(b.seen.size(), 26u);
  for (std::size_t i = 0; i < 25; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.seen[i].name, "position");
    EXPECT_EQ(a.seen[i].writes, i + 1);
    // The clock advances before each write, so the first is stamped 16 ms and the last of the 25
    // is stamped 400 ms.
    EXPECT_EQ(a.seen[i].at, 16ms * static_cast<int>(i + 1));
    EXPECT_EQ(a.seen[i].first_word, static_cast<std::int32_t>(i + 1));
  }
  EXPECT_EQ(a.seen[25].name, "move");
  EXPECT_EQ(a.seen[25].first_word, 0x45);
  EXPECT_EQ(a.seen[26].first_word, 99);
  EXPECT_EQ(b.seen[25].name, "move");
}

TEST_F(DemoTrace, DecodesPositionsAndSpeedsOfEveryWriteAndNothingElse) {
  const int position = datacache_create("position", 0, 16, 10);
  const int move = datacache_create("move", 0, 20, 10);
  const int speed = datacache_create("pt_speed", 0, 12, 10);
  // The name starts with "position" but is a different record: names must match whole, not by
  // prefix.
  const int odd = datacache_create("position2", 0, 12, 10);
  MotionTrace trace;
  {
    auto observing = dc().observe(trace);
    host.advance(1s);
    write<4>(position, {48800, 57500, 57600, 57600});
    write<3>(speed, {0x05, 400, -100});
    host.advance(16ms);
    write<4>(position, {48900, -7, 57600, 57600});
    write<5>(move, {0x45, 400, 0, 0, 16200});
    write<3>(odd, {1, 2, 3});
  }
  using orvsim::demo::PositionValue;
  using orvsim::demo::SpeedValue;
  // Read after the observation has ended: the trace keeps what it gathered.
  const auto positions = trace.positions();
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0].at, 1s);
  EXPECT_EQ(positions[0].value, (PositionValue{48800, 57500, 57600, 57600}));
  EXPECT_EQ(positions[1].at, 1016ms);
  EXPECT_EQ(positions[1].value, (PositionValue{48900, -7, 57600, 57600}));
  const auto speeds = trace.speeds();
  ASSERT_EQ(speeds.size(), 1u);
  EXPECT_EQ(speeds[0].value, (SpeedValue{0x05, 400, -100}));
  // The count covers all five writes, including "move" and "position2", which yield no decoded
  // value.
  EXPECT_EQ(trace.writes(), 5u);
}

TEST_F(DemoTrace, HandsTheDisplayEachChangedRecordOnceWithItsLatestValue) {
  const int position = datacache_create("position", 0, 16, 10);
  const int move = datacache_create("move", 0, 20, 10);
  MotionTrace trace;
  auto observing = dc().observe(trace);
  EXPECT_TRUE(trace.take_changes().empty());
  write<4>(position, {1, 2, 57600, 57600});
  host.advance(10ms);
  write<5>(move, {0x01, 400, 0, 0, 100});
  host.advance(10ms);
  write<4>(position, {3, 4, 57600, 57600});
  const auto changes = trace.take_changes();
  ASSERT_EQ(changes.size(), 2u);
  // Changes come in the order of each record's latest write. "position" was written first, at 0
  // ms, but again at 20 ms, so it follows "move" at 10 ms; its writes=2 tells of the write that
  // was folded in.
  EXPECT_EQ(changes[0].at, 10ms);
  EXPECT_EQ(changes[0].line, "record move writes=1 flags=0x01 panSpeed=400 tiltSpeed=0 tiltTarget=0 panTarget=100");
  EXPECT_EQ(changes[1].at, 20ms);
  EXPECT_EQ(changes[1].line, "record position writes=2 panPos=3 tiltPos=4 panRevo=57600 tiltRevo=57600");
  // Taking the changes clears them, so a second call without a write between gives nothing.
  EXPECT_TRUE(trace.take_changes().empty());
}

TEST(DemoRecordDecoder, DecodesOnlyRecordsOfTheirSize) {
  const auto pos = words<4>({-1, 2, 57600, 57600});
  EXPECT_EQ(orvsim::demo::decode_position(pos), (orvsim::demo::PositionValue{-1, 2, 57600, 57600}));
  // The size must match exactly: 12 of the 16 bytes don't make a position, and below the 16 bytes
  // of a position aren't accepted as a 12-byte speed.
  EXPECT_FALSE(orvsim::demo::decode_position(std::span(pos).first(12)).has_value());
  const auto speed = words<3>({0x0a, -400, 1600});
  EXPECT_EQ(orvsim::demo::decode_speed(speed), (orvsim::demo::SpeedValue{0x0a, -400, 1600}));
  EXPECT_FALSE(orvsim::demo::decode_speed(pos).has_value());
}

}  // namespace

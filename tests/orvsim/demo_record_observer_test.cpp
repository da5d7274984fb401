// The record writes the demo's progress bar counts: an observer on the pan
// MCU's backend sees every record write that reaches its bootloader (taken,
// refused, empty, faulted), and nothing else.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "hw/pan_mcu.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct Seen {
  hw::Time time;
  std::size_t length;
  bool taken;
  friend bool operator==(const Seen&, const Seen&) = default;
};

class Collect : public hw::PanRecordObserver {
 public:
  void record_write(const hw::PanRecordWrite& w) override { seen.push_back({w.time, w.length, w.taken}); }
  std::vector<Seen> seen;
};

hw::I2cOutcome lone_write(hw::PanMcu& mcu, Bytes bytes, hw::Time now) {
  std::array<hw::I2cMessage, 1> msgs{{{mcu.address(), false, bytes}}};
  return mcu.transfer(msgs, now);
}

// The data record ":0400000029000000D3" (the version word 41 at address 0).
const Bytes kRecord{0x86, 0x04, 0x00, 0x00, 0x00, 0x29, 0x00, 0x00, 0x00, 0xd3};

TEST(DemoRecordObserver, SeesEveryRecordWriteThatReachesTheBootloader) {
  hw::PanMcu mcu;
  lone_write(mcu, kRecord, 500ms);  // the application runs: no bootloader to reach
  mcu.set_bootloader(7);
  Collect collect;
  mcu.observe_records(&collect);
  lone_write(mcu, kRecord, 1s);
  Bytes bad = kRecord;
  bad.back() ^= 1;
  lone_write(mcu, bad, 2s);  // checksum refused
  lone_write(mcu, {}, 3s);   // the address alone
  Bytes version{0x10}, reply(3);
  std::array<hw::I2cMessage, 2> read{{{mcu.address(), false, version}, {mcu.address(), true, reply}}};
  mcu.transfer(read, 4s);  // not a record write
  mcu.record_nak(1, 1);
  lone_write(mcu, kRecord, 5s);  // refused at its address byte
  lone_write(mcu, kRecord, 6s);
  mcu.observe_records(nullptr);
  lone_write(mcu, kRecord, 7s);

  EXPECT_EQ(collect.seen, (std::vector<Seen>{{1s, 10, true}, {2s, 10, false}, {3s, 0, false}, {5s, 10, false},
                                             {6s, 10, true}}));
  EXPECT_EQ(mcu.bootloader_counters().records, 3u);  // the last one too, unobserved
}

}  // namespace

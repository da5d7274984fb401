// The pan MCU's bootloader model and its flash, driven through the bus
// entry as the I2C core drives them: what a slave acknowledges byte by byte,
// what it programs where, when the application counts as complete, and the
// upgrade faults.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hw/crc32.h"
#include "hw/crc8.h"
#include "hw/flash_memory.h"
#include "hw/pan_bootloader.h"
#include "hw/pan_mcu.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using hw::I2cOutcome;
using hw::I2cStop;
using hw::PanBootloader;

constexpr std::uint16_t kAddr = 0x64;

// Where a transfer stopped, printable.
struct Stop {
  I2cOutcome out;
  friend bool operator==(const Stop&, const Stop&) = default;
  friend void PrintTo(const Stop& s, std::ostream* os) {
    static constexpr const char* kinds[] = {"acked", "address nak", "data nak"};
    *os << kinds[static_cast<int>(s.out.stop)] << " message " << s.out.message << " byte " << s.out.byte;
  }
};
const Stop kAcked{};
Stop address_nak(std::size_t message) { return {{I2cStop::AddressNak, message, 0}}; }
Stop data_nak(std::size_t byte) { return {{I2cStop::DataNak, 0, byte}}; }

Stop lone_write(hw::I2cTarget& bl, Bytes bytes, hw::Time now = {}) {
  std::array<hw::I2cMessage, 1> msgs{{{kAddr, false, bytes}}};
  return {bl.transfer(msgs, now)};
}

Stop request(hw::I2cTarget& bl, Bytes req, Bytes& reply, hw::Time now = {}) {
  std::array<hw::I2cMessage, 2> msgs{{{kAddr, false, req}, {kAddr, true, reply}}};
  return {bl.transfer(msgs, now)};
}

// The record write of an Intel HEX record: 0x86, count, address, type, data, checksum.
Bytes record(std::uint8_t type, std::uint16_t address, Bytes data) {
  Bytes r{0x86, std::uint8_t(data.size()), std::uint8_t(address >> 8), std::uint8_t(address), type};
  r.insert(r.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::size_t i = 1; i < r.size(); ++i) sum = std::uint8_t(sum + r[i]);
  r.push_back(std::uint8_t(0x100 - sum));
  return r;
}
const Bytes kEof = record(0x01, 0, {});

TEST(PanBootloaderModel, VersionReplyIsAFixedStream) {
  PanBootloader bl(0x0107);
  const std::uint8_t check = hw::crc8_smbus(Bytes{0x01, 0x07});
  for (std::size_t len : {1u, 3u, 5u}) {
    Bytes reply(len, 0xee);
    EXPECT_EQ(request(bl, {0x10}, reply), kAcked);
    const Bytes stream{0x01, 0x07, check, 0xff, 0xff};
    EXPECT_EQ(reply, Bytes(stream.begin(), stream.begin() + long(len)));
  }
  // A request with more than the command (a register read with the PEC):
  // the byte after 0x10 is not acknowledged.
  Bytes reply(5);
  EXPECT_EQ(request(bl, {0x10, 0x04, 0x97}, reply), data_nak(1));
  // A request the bootloader has no reply to: the read is not acknowledged.
  EXPECT_EQ(request(bl, {0x81}, reply), address_nak(1));
  std::array<hw::I2cMessage, 1> read_alone{{{kAddr, true, reply}}};
  EXPECT_EQ(Stop{bl.transfer(read_alone, {})}, address_nak(0));
  EXPECT_EQ(bl.counters().version_reads, 3u);
}

TEST(PanBootloaderModel, RecordWritesAreCheckedAsTheBytesArrive) {
  struct Case {
    const char* what;
    Bytes bytes;
    Stop out;
    bool programmed;
  };
  const Bytes good = record(0x00, 0x0010, {1, 2, 3, 4});  // checksum at index 9
  Bytes bad_sum = good;
  bad_sum[9] ^= 1;
  Bytes surplus = good;
  surplus.push_back(0);
  const Case cases[] = {
      {"good", good, kAcked, true},
      {"checksum", bad_sum, data_nak(9), false},
      {"surplus", surplus, data_nak(10), false},
      {"cut short", Bytes(good.begin(), good.end() - 1), kAcked, false},
      {"command alone", {0x86}, kAcked, false},
      {"count 17", {0x86, 0x11, 0, 0, 0, 1, 2}, data_nak(1), false},
      {"unknown type", record(0x06, 0, {}), data_nak(5), false},
      {"end of file with data", record(0x01, 0, {1}), data_nak(6), false},
      {"linear address of 1 byte", record(0x04, 0, {1}), data_nak(6), false},
      {"unknown command", {0x55, 0x01}, data_nak(0), false},
      {"address alone", {}, kAcked, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanBootloader bl;
    bl.enter();
    EXPECT_EQ(lone_write(bl, c.bytes), c.out);
    EXPECT_EQ(bl.flash().programmed_bytes(), c.programmed ? 4u : 0u);
  }
}

TEST(PanBootloaderModel, ProgramsAtExtendedAddresses) {
  PanBootloader bl;
  bl.enter();
  ASSERT_EQ(lone_write(bl, record(0x04, 0, {0x00, 0x01})), kAcked);
  ASSERT_EQ(lone_write(bl, record(0x00, 0xfffe, {0xa0, 0xa1})), kAcked);
  ASSERT_EQ(lone_write(bl, record(0x02, 0, {0x30, 0x00})), kAcked);  // segment 0x3000: base 0x30000
  ASSERT_EQ(lone_write(bl, record(0x00, 0x0004, {0xb0})), kAcked);
  ASSERT_EQ(lone_write(bl, record(0x05, 0, {0, 0, 0, 0})), kAcked);  // start address: nothing programmed
  EXPECT_EQ(bl.flash().writes(), (std::vector<hw::FlashMemory::Write>{{0x1fffe, {0xa0, 0xa1}}, {0x30004, {0xb0}}}));
  EXPECT_EQ(bl.flash().read(0x1ffff), 0xa1);
  EXPECT_EQ(bl.flash().read(0x30003), 0xff);
  EXPECT_EQ(bl.counters().records, 5u);
}

TEST(PanBootloaderModel, ApplicationIsCompleteOnlyAfterTheSessionsEndOfFile) {
  PanBootloader bl;
  bl.set_application(40, 0x1234);
  bl.enter();
  EXPECT_EQ(bl.application(), (hw::PanApplication{true, 40, 0x1234}));

  const Bytes data{0x2a, 0x00, 0x00, 0x00, 0x55, 0x66};  // version word 42, little-endian
  ASSERT_EQ(lone_write(bl, record(0x00, 0x0100, data)), kAcked);
  EXPECT_FALSE(bl.application().complete);
  ASSERT_EQ(lone_write(bl, kEof), kAcked);
  EXPECT_EQ(bl.application(), (hw::PanApplication{true, 42, hw::crc32(data), true}));

  // A record after the end of file: incomplete again, nothing erased.
  ASSERT_EQ(lone_write(bl, record(0x00, 0x0106, {0x77})), kAcked);
  EXPECT_FALSE(bl.application().complete);
  EXPECT_EQ(bl.flash().programmed_bytes(), 7u);

  // A new session erases at its first record; refused ones erase nothing.
  bl.enter();
  Bytes refused = record(0x00, 0x0200, {9});
  refused.back() ^= 1;
  ASSERT_NE(lone_write(bl, refused), kAcked);
  EXPECT_EQ(bl.flash().programmed_bytes(), 7u);
  ASSERT_EQ(lone_write(bl, record(0x00, 0x0200, {9})), kAcked);
  EXPECT_EQ(bl.flash().programmed_bytes(), 1u);
}

TEST(PanBootloaderModel, StartCommand) {
  PanBootloader bl;
  EXPECT_EQ(lone_write(bl, {0x81, 0x02}), kAcked);
  EXPECT_FALSE(bl.take_start_request());
  EXPECT_EQ(lone_write(bl, {0x81, 0x01, 0x00}), data_nak(2));
  EXPECT_FALSE(bl.take_start_request());
  EXPECT_EQ(lone_write(bl, {0x81, 0x01}), kAcked);
  EXPECT_TRUE(bl.take_start_request());
  EXPECT_FALSE(bl.take_start_request());
}

TEST(PanBootloaderModel, BusyAfterEachRecordWrite) {
  PanBootloader bl;
  bl.enter();
  bl.set_busy_after_write(30ms);
  ASSERT_EQ(lone_write(bl, record(0x00, 0, {1}), 0ms), kAcked);
  const Stop refused = address_nak(0);
  EXPECT_EQ(lone_write(bl, record(0x00, 1, {2}), 10ms), refused);
  EXPECT_EQ(lone_write(bl, {}, 29ms), refused);
  Bytes reply(3);
  EXPECT_EQ(request(bl, {0x10}, reply, 29ms), refused);
  EXPECT_EQ(lone_write(bl, record(0x00, 1, {2}), 30ms), kAcked);
  // A refused or cut-short write leaves it idle.
  EXPECT_EQ(lone_write(bl, {0x86, 0x01}, 60ms), kAcked);
  EXPECT_EQ(lone_write(bl, {0x86, 0x01}, 61ms), kAcked);
}

TEST(PanBootloaderModel, RecordNakCountsEveryRecordWriteTransfer) {
  PanBootloader bl;
  bl.enter();
  bl.record_nak(2, 3);
  const Stop refused = address_nak(0);
  Bytes reply(3);
  EXPECT_EQ(lone_write(bl, record(0x00, 0, {1})), kAcked);  // 1
  EXPECT_EQ(request(bl, {0x10}, reply), kAcked);             // not a record write
  EXPECT_EQ(lone_write(bl, {}), kAcked);                     // 2: the address alone counts
  EXPECT_EQ(lone_write(bl, record(0x00, 1, {2})), refused);  // 3
  EXPECT_EQ(lone_write(bl, record(0x00, 1, {2})), refused);  // 4: the retry counts too
  EXPECT_EQ(lone_write(bl, record(0x00, 1, {2})), kAcked);   // 5
  EXPECT_EQ(bl.flash().programmed_bytes(), 2u);
}

TEST(PanBootloaderModel, PowerLossAfterTheKthAcknowledgedRecordWrite) {
  PanBootloader bl;
  bl.enter();
  bl.record_nak(1, 2);
  bl.power_loss_after(2);
  EXPECT_EQ(lone_write(bl, record(0x00, 0, {1})), kAcked);
  EXPECT_FALSE(bl.power_lost());
  EXPECT_NE(lone_write(bl, record(0x00, 1, {2})), kAcked);  // not acknowledged: not counted
  EXPECT_FALSE(bl.power_lost());
  EXPECT_EQ(lone_write(bl, record(0x00, 1, {2})), kAcked);
  EXPECT_TRUE(bl.power_lost());
  EXPECT_EQ(bl.flash().programmed_bytes(), 2u);  // the last write went in before the power
}

// A request with its packet error code (address byte 0xc8 first).
Bytes pec(Bytes frame) {
  frame.push_back(hw::crc8_smbus(frame, hw::crc8_smbus_update(0, 0xc8)));
  return frame;
}

// The pan MCU between its application and its bootloader.
TEST(PanMcuBootloaderModes, StartUpBootAndWhatTheApplicationKeeps) {
  namespace reg = hw::pan_reg;
  hw::PanMcu mcu;
  EXPECT_EQ(mcu.state(), (hw::PanState{hw::PanMode::Application, 40, 0}));
  EXPECT_EQ(mcu.get_register(reg::kBootloaderVersion, 0ns), PanBootloader::kDefaultVersion);
  mcu.set_register(reg::kGpioStateA, 0x55);
  mcu.set_register(reg::kPoeStatus, 1);

  // 0xA5 with the PEC: the bootloader answers 500 ms later.
  Bytes ack(1), version(3);
  ASSERT_EQ(request(mcu, pec({0x10, 0x02, 0xa5}), ack, 0ms), kAcked);
  EXPECT_EQ(mcu.state().mode, hw::PanMode::Bootloader);
  EXPECT_EQ(request(mcu, {0x10}, version, 499ms), address_nak(0));
  EXPECT_EQ(request(mcu, {0x10}, version, 500ms), kAcked);
  EXPECT_EQ(version[1], 0x07);

  // An image, and the start command: the application answers 50 ms later
  // with the version and checksum of what was flashed, its GPIO state
  // cleared and the PoE status as the hardware has it.
  const Bytes data{0x2d, 0x00, 0x00, 0x00, 0xaa};
  ASSERT_EQ(lone_write(mcu, record(0x00, 0, data), 501ms), kAcked);
  ASSERT_EQ(lone_write(mcu, kEof, 502ms), kAcked);
  ASSERT_EQ(lone_write(mcu, {0x81, 0x01}, 503ms), kAcked);
  Bytes fw(5);
  EXPECT_EQ(request(mcu, pec({0x10, 0x04}), fw, 552ms), address_nak(0));
  EXPECT_EQ(request(mcu, pec({0x10, 0x04}), fw, 553ms), kAcked);
  EXPECT_EQ(fw[3], 0x2d);
  EXPECT_EQ(mcu.state(), (hw::PanState{hw::PanMode::Application, 0x2d, hw::crc32(data)}));
  EXPECT_EQ(mcu.get_register(reg::kGpioStateA, 1s), 0u);
  EXPECT_EQ(mcu.get_register(reg::kPoeStatus, 1s), 1u);
}

TEST(PanMcuBootloaderModes, AnIncompleteApplicationKeepsTheMcuInItsBootloader) {
  hw::PanMcu mcu;
  mcu.set_bootloader(3);
  EXPECT_EQ(mcu.state(), (hw::PanState{hw::PanMode::Bootloader, 40, 0}));
  mcu.power_loss_after(1);
  ASSERT_EQ(lone_write(mcu, record(0x00, 0, {0x2d, 0, 0, 0}), 0ms), kAcked);
  EXPECT_EQ(mcu.state().mode, hw::PanMode::Off);
  Bytes version(3);
  EXPECT_EQ(request(mcu, {0x10}, version, 10s), address_nak(0));  // silent until power returns

  mcu.power_on();
  EXPECT_EQ(mcu.state().mode, hw::PanMode::Bootloader);
  EXPECT_EQ(request(mcu, {0x10}, version, 10s), kAcked);  // at once
  // The start command is taken, but there is nothing complete to start.
  ASSERT_EQ(lone_write(mcu, {0x81, 0x01}, 11s), kAcked);
  EXPECT_EQ(request(mcu, {0x10}, version, 12s), kAcked);
  EXPECT_EQ(mcu.state().mode, hw::PanMode::Bootloader);

  // Written again in this session and completed, then power lost and
  // back: it comes up running it.
  ASSERT_EQ(lone_write(mcu, record(0x00, 0, {0x2d, 0, 0, 0}), 12s), kAcked);
  ASSERT_EQ(lone_write(mcu, kEof, 12s), kAcked);
  mcu.power_loss_after(1);
  ASSERT_EQ(lone_write(mcu, {}, 13s), kAcked);
  EXPECT_EQ(mcu.state().mode, hw::PanMode::Off);
  mcu.power_on();
  EXPECT_EQ(mcu.state(), (hw::PanState{hw::PanMode::Application, 0x2d, hw::crc32(Bytes{0x2d, 0, 0, 0})}));
}

// Data far apart leaves whole pages never programmed between them, which
// count as erased bytes: none, one, some and 4 MiB of them.
TEST(FlashMemoryModel, ChecksumCoversBlankPagesBetweenData) {
  for (const std::uint32_t gap : {0x100u, 0x200u, 0x1234u, 0x400000u}) {
    SCOPED_TRACE(gap);
    hw::FlashMemory flash;
    flash.program(0x10ff, Bytes{0x12, 0x34});
    flash.program(0x1100 + gap, Bytes{0x56});
    flash.program(0x1100 + 2 * gap + 7, Bytes{0x78});
    EXPECT_EQ(flash.crc32(), hw::crc32(flash.image()));
  }
}

TEST(FlashMemoryModel, ProgrammingClearsBitsAndTheChecksumCoversGaps) {
  hw::FlashMemory flash;
  EXPECT_TRUE(flash.empty());
  EXPECT_EQ(flash.crc32(), 0u);
  const Bytes first{0xf0, 0x0f};
  flash.program(0x2fe, first);
  flash.program(0x2ff, Bytes{0x3c});  // AND of 0x0f and 0x3c
  flash.program(0x303, Bytes{0x01});
  EXPECT_EQ(flash.read(0x2ff), 0x0c);
  EXPECT_EQ(flash.lowest(), 0x2feu);
  EXPECT_EQ(flash.highest(), 0x303u);
  EXPECT_EQ(flash.programmed_bytes(), 3u);
  const Bytes image{0xf0, 0x0c, 0xff, 0xff, 0xff, 0x01};
  EXPECT_EQ(flash.image(), image);
  EXPECT_EQ(flash.crc32(), hw::crc32(image));
  EXPECT_EQ(flash.read_word_le(0x2fe), 0xffff0cf0u);
  flash.erase();
  EXPECT_TRUE(flash.empty());
  EXPECT_TRUE(flash.writes().empty());
}

}  // namespace

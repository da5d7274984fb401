// The pan MCU model, driven through its bus entry as the I2C core would drive
// it, and through its backend as tests and the simulator do.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hw/crc8.h"
#include "hw/pan_mcu.h"

namespace hw {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// I2cOutcome. Without it a failed comparison would print raw bytes.
void PrintTo(const I2cOutcome& o, std::ostream* os) {
  *os << "{stop=" << static_cast<int>(o.stop) << " message=" << o.message << " byte=" << o.byte << "}";
}
}  // namespace hw

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using hw::I2cOutcome;
using hw::I2cStop;
using hw::PanMcu;
namespace reg = hw::pan_reg;

constexpr std::uint16_t kAddr = 0x64;
// The 7-bit address shifted left with the read/write bit 0. Request codes start from this byte,
// even for a request whose value is then read.
constexpr std::uint8_t kAddrWrite = 0xc8;

const I2cOutcome kAcked{};
// The target did not answer at all: the address of message 0 was refused.
const I2cOutcome kNakAddress0{I2cStop::AddressNak, 0, 0};
// The request went through, but the address byte of the read after it was refused. This is how the
// model turns down a request it has received.
const I2cOutcome kNakReply{I2cStop::AddressNak, 1, 0};

// Request bytes followed by their packet error code (address byte in write form first).
Bytes pec(Bytes frame) {
  // Computed before the byte is appended, so the code does not cover itself. For 14 21 the bytes
  // covered are c8 14 21, which gives 0x38.
  const std::uint8_t crc = hw::crc8_smbus(frame, hw::crc8_smbus_update(0, kAddrWrite));
  frame.push_back(crc);
  return frame;
}

// Reply data bytes followed by their check byte.
Bytes checked(Bytes data) {
  // Unlike a request code, this one covers the data alone, without an address byte: 05 gives 0x1b.
  data.push_back(hw::crc8_smbus(data));
  return data;
}

struct Exchange {
  I2cOutcome out;
  Bytes reply;
};

// One transfer: the request (write message), then a read of reply_len bytes.
Exchange request(hw::I2cTarget& mcu, Bytes req, std::size_t reply_len, hw::Time now = {}) {
  // Filled with 0xee and not with the idle value 0xff, so that a byte the model left unwritten can
  // be told from an idle byte it sent.
  Bytes reply(reply_len, 0xee);
  // Both messages belong to one transfer, so the model sees the request together with the read
  // that follows and can refuse at message 1.
  std::array<hw::I2cMessage, 2> msgs{{{kAddr, false, req}, {kAddr, true, reply}}};
  const I2cOutcome out = mcu.transfer(msgs, now);
  return {out, reply};
}

// One transfer of a single write message, ended by STOP.
I2cOutcome lone_write(hw::I2cTarget& mcu, Bytes bytes, hw::Time now = {}) {
  std::array<hw::I2cMessage, 1> msgs{{{kAddr, false, bytes}}};
  return mcu.transfer(msgs, now);
}

// value() throws for a register outside the map, so a wrong number ends the test instead of
// passing as 0.
std::uint32_t value_of(const PanMcu& mcu, std::uint16_t r) { return mcu.get_register(r, 0ns).value(); }

// The register's own width in bytes, from the model's map.
int width_of(std::uint16_t r) {
  const auto map = PanMcu::register_map();
  // A number outside the map gives width 0, and a caller building a stream from it would get no
  // value bytes.
  const auto it = std::find_if(map.begin(), map.end(), [r](const hw::RegisterInfo& i) { return i.number == r; });
  return it == map.end() ? 0 : it->size;
}

TEST(HwCrc8, MatchesTheSmbusCodeOnKnownVectors) {
  const std::string digits = "123456789";
  // 0xf4 is the usual check value of this CRC: polynomial 0x07, start value 0, over the digits 1
  // to 9.
  EXPECT_EQ(hw::crc8_smbus(Bytes(digits.begin(), digits.end())), 0xf4);
  struct Case {
    Bytes bytes;
    std::uint8_t crc;
  };
  // The address byte is written out as ordinary data here, so these rows check the plain function
  // without the seeding that pec() uses. No bytes at all give the start value 0.
  const Case cases[] = {
      {{kAddrWrite, 0x14, 0x21}, 0x38},  // read request of 0x1421
      {{kAddrWrite, 0x10, 0x01}, 0x8c},  // read request of 0x1001
      {{kAddrWrite, 0x14}, 0x29},        // read request of the short register 0x14
      {{kAddrWrite, 0x10, 0x14}, 0xe7},  // read request of 0x1014
      {{kAddrWrite, 0x10, 0x02}, 0x85},  // write of size 0 to 0x1002
      {{kAddrWrite, 0x90, 0x00, 0x12, 0x34, 0x56, 0x78}, 0x4b},
      {{0xff, 0xff, 0xf8, 0x30}, 0xd6},  // reply data of 0xFFFFF830
      {{0x05}, 0x1b},
      {{}, 0x00},
  };
  for (const Case& c : cases) EXPECT_EQ(hw::crc8_smbus(c.bytes), c.crc) << testing::PrintToString(c.bytes);
}

// The reply is a fixed stream: the value in the register's own width, MSB
// first, the check byte, then idle 0xFF; a shorter read gets its leading bytes.
TEST(HwPanMcu, StreamsTheRegistersWidthThenTheCheckByteThenIdle) {
  struct Case {
    const char* what;
    std::uint16_t reg;
    std::uint32_t value;
    Bytes req;
    std::size_t reply_len;
    Bytes reply;
  };
  // Requests are either spelled out with their code or built by pec(). The row for the 2-byte
  // register shows that asking for 4 bytes does not widen the value: be ef, the check byte 1a over
  // those two, then idle.
  const Case cases[] = {
      {"position, 4 bytes and check", reg::kPosition, 0xfffff830, {0x14, 0x21, 0x38}, 5, {0xff, 0xff, 0xf8, 0x30, 0xd6}},
      {"error, 1 byte and check", reg::kError, 5, {0x10, 0x01, 0x8c}, 2, {0x05, 0x1b}},
      {"one byte read: the value byte, no check byte", reg::kError, 5, {0x10, 0x01, 0x8c}, 1, {0x05}},
      {"position read short: its leading bytes", reg::kPosition, 0xfffff830, pec({0x14, 0x21}), 3,
       {0xff, 0xff, 0xf8}},
      {"position read long: idle after the check byte", reg::kPosition, 0xfffff830, pec({0x14, 0x21}), 7,
       {0xff, 0xff, 0xf8, 0x30, 0xd6, 0xff, 0xff}},
      {"two-byte register with high byte 0x10", reg::kFwVersion, 0x00010203, pec({0x10, 0x04}), 5,
       checked({0x00, 0x01, 0x02, 0x03})},
      {"2-byte register read as 4: its 2 bytes, check, idle", reg::kGpioStateA, 0xbeef, pec({0x12, 0x02}), 5,
       {0xbe, 0xef, 0x1a, 0xff, 0xff}},
      {"2-byte bootloader version", reg::kBootloaderVersion, 0x0107, pec({0x10, 0x06}), 3, checked({0x01, 0x07})},
      {"1-byte register read as 4", reg::kPoeStatus, 1, pec({0x10, 0x03}), 5, {0x01, 0x07, 0xff, 0xff, 0xff}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanMcu mcu;
    // The backend may set registers that the bus may not write, such as the position.
    ASSERT_TRUE(mcu.set_register(c.reg, c.value));
    const Exchange ex = request(mcu, c.req, c.reply_len);
    EXPECT_EQ(ex.out, kAcked);
    EXPECT_EQ(ex.reply, c.reply);
    // One read is counted per request, whether it took fewer or more bytes than the register has.
    EXPECT_EQ(mcu.counters().reads.at(c.reg), 1u);
  }
}

// What the MCU sends cannot depend on how many bytes the master will take:
// every read length gets the leading bytes of the same stream.
TEST(HwPanMcu, ReplyDoesNotDependOnTheReadLength) {
  struct Case {
    std::uint16_t reg;
    std::uint32_t value;
    bool pec;
  };
  // One register of each width, 4, 2 and 1 bytes, with and without the packet error code.
  const Case cases[] = {
      {reg::kPosition, 0x12345678, true},  {reg::kGpioStateB, 0xa55a, true},  {reg::kError, 0x42, true},
      {reg::kPosition, 0x12345678, false}, {reg::kGpioStateB, 0xa55a, false}, {reg::kError, 0x42, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.reg << (c.pec ? " with PEC" : " without PEC"));
    PanMcu mcu;
    mcu.set_firmware(PanMcu::kDefaultFirmwareVersion, c.pec);
    ASSERT_TRUE(mcu.set_register(c.reg, c.value));
    // Without the code, the request is the bare register number, high byte first.
    const Bytes number = {static_cast<std::uint8_t>(c.reg >> 8), static_cast<std::uint8_t>(c.reg)};
    const Bytes req = c.pec ? pec(number) : number;
    // The register's width MSB first, the check byte (with the PEC), then idle.
    Bytes stream;
    // Takes the width from the model's map. For the 2-byte value 0xa55a, k = 1 gives a5 and k = 0
    // gives 5a.
    for (int k = width_of(c.reg) - 1; k >= 0; --k) stream.push_back(static_cast<std::uint8_t>(c.value >> (8 * k)));
    if (c.pec) stream = checked(stream);
    // The idle bytes go in after the check byte has been computed, so it does not cover them.
    stream.resize(12, 0xff);
    // The full 12 bytes are settled first, and the shorter reads below are compared with prefixes
    // of the same stream.
    ASSERT_EQ(request(mcu, req, 12).reply, stream);
    for (std::size_t len = 1; len < stream.size(); ++len)
      EXPECT_EQ(request(mcu, req, len).reply, Bytes(stream.begin(), stream.begin() + len)) << len;
  }
}

TEST(HwPanMcu, AppliesWriteFramesAndAnswersWithAnEmptyCheckByte) {
  struct Case {
    const char* what;
    Bytes frame;  // without PEC
    std::uint16_t reg;
    std::uint32_t stored;
  };
  // The number of value bytes sets the size of a write, not the register's width. A 4-byte
  // register takes one byte as 0x7f, and a 2-byte register sent 12 34 56 keeps the low two,
  // 0x3456.
  const Case cases[] = {
      {"test, size 4", {0x90, 0x00, 0x12, 0x34, 0x56, 0x78}, reg::kTest, 0x12345678},
      {"test, size 1", {0x90, 0x00, 0x7f}, reg::kTest, 0x7f},
      {"gpio a keeps 2 bytes", {0x12, 0x02, 0x12, 0x34, 0x56}, reg::kGpioStateA, 0x3456},
      {"error, written by the bus", {0x10, 0x01, 0x09}, reg::kError, 9},
      {"target position", {0x14, 0x2d, 0x00, 0x00, 0x3f, 0x48}, reg::kTargetPosition, 16200},
  };
  for (const Case& c : cases) {
    PanMcu mcu;
    // The time of 3 s comes back in last_write below, which shows that the model records when a
    // write happened.
    const Exchange ex = request(mcu, pec(c.frame), 3, 3s);
    EXPECT_EQ(ex.out, kAcked) << c.what;
    EXPECT_EQ(ex.reply, (Bytes{0x00, 0xff, 0xff})) << c.what;  // no data bytes, then idle
    EXPECT_EQ(value_of(mcu, c.reg), c.stored) << c.what;
    const auto counters = mcu.counters();
    EXPECT_EQ(counters.writes.at(c.reg), 1u) << c.what;
    // last_write holds the value as stored, cut to the register's width, and not as sent.
    EXPECT_EQ(counters.last_write, (hw::PanWrite{c.reg, c.stored, 3s})) << c.what;
  }
  // The documented frame of writing 0x12345678 to 0x9000.
  PanMcu mcu;
  EXPECT_EQ(request(mcu, {0x90, 0x00, 0x12, 0x34, 0x56, 0x78, 0x4b}, 1).out, kAcked);
  EXPECT_EQ(value_of(mcu, reg::kTest), 0x12345678u);
}

TEST(HwPanMcu, WriteOfSizeZeroIsARead) {
  PanMcu mcu;
  mcu.set_register(reg::kReset, 0x12);
  // 0x85 is the code over c8 10 02, so the frame holds a register number and no value bytes. The
  // same frame with a value byte would be a write.
  const Exchange ex = request(mcu, {0x10, 0x02, 0x85}, 1);
  EXPECT_EQ(ex.out, kAcked);
  // A write would have been answered with the empty check byte 0x00, so 0x12 shows that the
  // register was read.
  EXPECT_EQ(ex.reply, Bytes{0x12});  // the leading byte of the read's stream
  EXPECT_EQ(value_of(mcu, reg::kReset), 0x12u);
  const auto counters = mcu.counters();
  EXPECT_EQ(counters.reads.at(reg::kReset), 1u);
  EXPECT_TRUE(counters.writes.empty());
}

// Requests the firmware with the packet error code refuses: the address byte
// of the read message is not acknowledged and the cause is stored.
TEST(HwPanMcu, RefusesBadRequestsWithAnErrorCause) {
  struct Case {
    const char* what;
    Bytes req;
    std::size_t reply_len;
    hw::PanErrorCause cause;
  };
  using C = hw::PanErrorCause;
  // The last byte is taken as the code, whatever the sender meant. In 14 21 the 21 is compared
  // with 0x29, the code for c8 14, and fails. In 14 29 it matches, so that request passes the
  // check and fails on register 0x14 instead.
  const Case cases[] = {
      {"wrong PEC", {0x14, 0x21, 0x39}, 5, C::Pec},
      {"missing PEC, two-byte register", {0x14, 0x21}, 5, C::Pec},
      {"missing PEC, 0x1004 as an old firmware is read", {0x10, 0x04}, 5, C::Pec},
      {"missing PEC, bootloader version 0x10", {0x10}, 3, C::Pec},
      {"empty request", {}, 2, C::Pec},
      {"wrong PEC on a write frame", {0x90, 0x00, 0x12, 0x34, 0x56, 0x78, 0x4c}, 1, C::Pec},
      {"unknown register", pec({0x20, 0x00}), 5, C::UnknownRegister},
      {"short register 0x14 is not in the map", {0x14, 0x29}, 5, C::UnknownRegister},
      {"short write form 0x81 is not in the map", pec({0x81, 0x01}), 1, C::UnknownRegister},
      {"write to a read-only register", pec({0x14, 0x21, 0x00, 0x00, 0x00, 0x01}), 1, C::AccessDenied},
      {"write to fw version", pec({0x10, 0x04, 0x00, 0x00, 0x00, 0x63}), 1, C::AccessDenied},
  };
  for (const Case& c : cases) {
    PanMcu mcu;
    // A value other than 0 and other than the one the write rows send, so a refused write that got
    // through would show.
    mcu.set_register(reg::kPosition, 0x1234);
    const Exchange ex = request(mcu, c.req, c.reply_len);
    EXPECT_EQ(ex.out, kNakReply) << c.what;
    EXPECT_EQ(value_of(mcu, reg::kError), static_cast<std::uint32_t>(c.cause)) << c.what;
    EXPECT_EQ(value_of(mcu, reg::kPosition), 0x1234u) << c.what;
    EXPECT_EQ(value_of(mcu, reg::kFwVersion), PanMcu::kDefaultFirmwareVersion) << c.what;
    EXPECT_EQ(mcu.counters().rejected, 1u) << c.what;
    // The driver's error-cause read then fetches it.
    const Exchange cause = request(mcu, {0x10, 0x01, 0x8c}, 2);
    // Reading the cause is itself a good request, so it is acknowledged right after the refusal.
    EXPECT_EQ(cause.out, kAcked) << c.what;
    EXPECT_EQ(cause.reply, checked({static_cast<std::uint8_t>(c.cause)})) << c.what;
  }
}

TEST(HwPanMcu, ErrorCauseStaysUntilWritten) {
  PanMcu mcu;
  // The right code would be 0x38, so this stores cause 1.
  request(mcu, {0x14, 0x21, 0x00}, 5);
  // A good request in between does not clear the cause.
  EXPECT_EQ(request(mcu, {0x14, 0x21, 0x38}, 5).out, kAcked);
  EXPECT_EQ(value_of(mcu, reg::kError), 1u);
  // A bus write of 0 is what clears it, which works because the error register is writable.
  EXPECT_EQ(request(mcu, pec({0x10, 0x01, 0x00}), 1).out, kAcked);
  EXPECT_EQ(value_of(mcu, reg::kError), 0u);
}

TEST(HwPanMcu, LoneWritesAreAcknowledgedAndCheckedAfterwards) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint32_t test_after;  // register 0x9000, 0 before
    std::uint32_t cause;       // register 0x1001, 0x77 before
  };
  // The bytes of a lone write are acknowledged before the frame is judged, so a bad one shows just
  // in the cause. Writes of up to one byte, and a read request without its read, change nothing
  // and store no cause.
  const Case cases[] = {
      {"presence check, one byte", {0x00}, 0, 0x77},
      {"empty write", {}, 0, 0x77},
      {"write frame with good PEC", {0x90, 0x00, 0x12, 0x34, 0x56, 0x78, 0x4b}, 0x12345678, 0x77},
      {"write frame with wrong PEC", {0x90, 0x00, 0x12, 0x34, 0x56, 0x78, 0x4c}, 0, 1},
      {"write without PEC (last byte taken as PEC)", {0x90, 0x00, 0x12, 0x34, 0x56, 0x78}, 0, 1},
      {"read request without its read", {0x10, 0x01, 0x8c}, 0, 0x77},
      {"write to a read-only register", pec({0x14, 0x21, 0x01}), 0, 3},
      {"write to an unknown register", pec({0x90, 0x01, 0x01}), 0, 2},
  };
  for (const Case& c : cases) {
    PanMcu mcu;
    // The preset 0x77 tells a cause left alone from one written, even one written as 0.
    mcu.set_register(reg::kError, 0x77);
    EXPECT_EQ(lone_write(mcu, c.bytes), kAcked) << c.what;
    EXPECT_EQ(value_of(mcu, reg::kTest), c.test_after) << c.what;
    EXPECT_EQ(value_of(mcu, reg::kError), c.cause) << c.what;
  }
}

TEST(HwPanMcu, ModeControlWritesAreRecorded) {
  PanMcu mcu;
  // A mode write goes to the reset register, and its value is noted in mode_requests.
  EXPECT_EQ(request(mcu, pec({0x10, 0x02, 0xb4}), 1).out, kAcked);
  EXPECT_EQ(lone_write(mcu, {0x10, 0x02, 0xa5}), kAcked);  // without PEC: discarded
  EXPECT_EQ(request(mcu, pec({0x10, 0x02, 0xa5}), 1).out, kAcked);
  // Good writes are listed in the order they came. The middle frame had a5 taken as its code,
  // where 0x85 would be right, so it left no entry.
  EXPECT_EQ(mcu.counters().mode_requests, (std::vector<std::uint32_t>{0xb4, 0xa5}));
  EXPECT_EQ(value_of(mcu, reg::kReset), 0xa5u);
}

TEST(HwPanMcu, ReadWithoutRequestIsNotAcknowledged) {
  PanMcu mcu;
  Bytes reply(2);
  // The transfer begins with a read, so no register has been chosen. The model refuses message 0
  // and stores no cause.
  std::array<hw::I2cMessage, 1> msgs{{{kAddr, true, reply}}};
  EXPECT_EQ(mcu.transfer(msgs, 0ns), kNakAddress0);
  EXPECT_EQ(value_of(mcu, reg::kError), 0u);
}

TEST(HwPanMcu, OldFirmwareSpeaksWithoutPec) {
  PanMcu mcu;
  // False selects the firmware that neither expects a code on requests nor adds a check byte to
  // replies.
  mcu.set_firmware(7, false);
  mcu.set_register(reg::kPoeStatus, 1);
  EXPECT_EQ(mcu.firmware(), hw::PanFirmware::ApplicationNoPec);

  struct ReadCase {
    const char* what;
    Bytes req;
    std::size_t reply_len;
    I2cOutcome out;
    Bytes reply;  // when acknowledged
    std::uint32_t cause;
  };
  // Requests before a read are two bytes here. A third byte, meant as a code, or a whole write
  // frame is refused with cause 4, and a single byte with cause 2. In the replies, idle 0xff
  // follows the value directly.
  const ReadCase reads[] = {
      {"fw version without PEC", {0x10, 0x04}, 5, kAcked, {0x00, 0x00, 0x00, 0x07, 0xff}, 0},
      {"poe status", {0x10, 0x03}, 2, kAcked, {0x01, 0xff}, 0},
      {"gpio a read as 4 bytes", {0x12, 0x02}, 5, kAcked, {0x00, 0x00, 0xff, 0xff, 0xff}, 0},
      {"fw version with PEC", pec({0x10, 0x04}), 5, kNakReply, {}, 4},
      {"bootloader version 0x10", {0x10}, 3, kNakReply, {}, 2},
      {"write frame before a read", {0x90, 0x00, 0x12, 0x34, 0x56, 0x78, 0x4b}, 1, kNakReply, {}, 4},
  };
  for (const ReadCase& c : reads) {
    // The same MCU serves all the rows and a cause stays until written, so it is cleared before
    // each request.
    mcu.set_register(reg::kError, 0);
    const Exchange ex = request(mcu, c.req, c.reply_len);
    EXPECT_EQ(ex.out, c.out) << c.what;
    // A refused read delivers no reply, so those rows leave theirs empty and it is not compared.
    if (c.out == kAcked) {
      EXPECT_EQ(ex.reply, c.reply) << c.what;
    }
    EXPECT_EQ(value_of(mcu, reg::kError), c.cause) << c.what;
  }
  // The refused write frame in the last row above must not have reached the register.
  EXPECT_EQ(value_of(mcu, reg::kTest), 0u);

  struct WriteCase {
    const char* what;
    Bytes bytes;
    std::uint16_t reg;
    std::uint32_t stored;
  };
  // The rows build on each other. The first stores 0x12345678, and the next two expect to find it
  // unchanged, since neither a bare register number nor a presence check writes.
  const WriteCase writes[] = {
      {"test", {0x90, 0x00, 0x12, 0x34, 0x56, 0x78}, reg::kTest, 0x12345678},
      {"register number alone", {0x90, 0x00}, reg::kTest, 0x12345678},
      {"presence check", {0x00}, reg::kTest, 0x12345678},
      // Last: from here on the MCU runs its bootloader.
      {"start the bootloader", {0x10, 0x02, 0xa5}, reg::kReset, 0xa5},
  };
  for (const WriteCase& c : writes) {
    EXPECT_EQ(lone_write(mcu, c.bytes), kAcked) << c.what;
    EXPECT_EQ(value_of(mcu, c.reg), c.stored) << c.what;
  }
  EXPECT_EQ(mcu.counters().mode_requests, std::vector<std::uint32_t>{0xa5});
}

TEST(HwPanMcu, AbsentFirmwareAcknowledgesNothing) {
  PanMcu mcu;
  mcu.set_absent();
  // Even a presence check is refused at its address, unlike a request with a bad code, which fails
  // at message 1.
  EXPECT_EQ(lone_write(mcu, {0x00}), kNakAddress0);
  EXPECT_EQ(request(mcu, {0x14, 0x21, 0x38}, 5).out, kNakAddress0);
  // Choosing a firmware makes the MCU present again, with the given version in its register.
  mcu.set_firmware(41, true);
  EXPECT_EQ(request(mcu, {0x10, 0x04, 0x00}, 5).out, kNakReply);  // present again: PEC wrong
  EXPECT_EQ(request(mcu, pec({0x10, 0x04}), 5).reply, checked({0x00, 0x00, 0x00, 41}));
}

TEST(HwPanMcu, NakNextRefusesWholeTransfersAndChangesNoState) {
  PanMcu mcu;
  // The count covers whole transfers, and a lone write uses up one just as a request with a read
  // does.
  mcu.nak_next(2);
  const Bytes write_test = {0x90, 0x00, 0x12, 0x34, 0x56, 0x78, 0x4b};
  EXPECT_EQ(request(mcu, write_test, 1).out, kNakAddress0);
  EXPECT_EQ(lone_write(mcu, {0x00}), kNakAddress0);
  EXPECT_EQ(value_of(mcu, reg::kTest), 0u);
  // The same frame as the first one, now accepted, so the refusals above came from the count and
  // not from the bytes.
  EXPECT_EQ(request(mcu, write_test, 1).out, kAcked);
  EXPECT_EQ(value_of(mcu, reg::kTest), 0x12345678u);
  const auto counters = mcu.counters();
  // Refused transfers count as transfers too. They go to naks and not to rejected, which counts
  // requests the firmware itself turned down.
  EXPECT_EQ(counters.transfers, 3u);
  EXPECT_EQ(counters.naks, 2u);
  EXPECT_EQ(counters.rejected, 0u);
  EXPECT_EQ(value_of(mcu, reg::kError), 0u);
}

TEST(HwPanMcu, NakAfterLeavesTheFirstTransfersAloneWhateverTheirOutcome) {
  PanMcu mcu;
  // Refuse 2 transfers after leaving 3 alone: transfers 1 to 3 below meet their own fate, 4 and 5
  // are refused, and 6 is answered.
  mcu.nak_next(2, 3);
  const Bytes write_test = {0x90, 0x00, 0x12, 0x34, 0x56, 0x78, 0x4b};
  EXPECT_EQ(request(mcu, write_test, 1).out, kAcked);
  EXPECT_EQ(request(mcu, {0x10, 0x04, 0x00}, 5).out, kNakReply);  // refused by its PEC: counts too
  mcu.silence_until(2s);
  // The time is before 2 s, so silence causes this refusal, and it completes the 3 transfers left
  // alone.
  EXPECT_EQ(lone_write(mcu, {0x00}, 1s), kNakAddress0);  // silenced: counts too
  EXPECT_EQ(lone_write(mcu, {0x00}, 2s), kNakAddress0);
  EXPECT_EQ(request(mcu, pec({0x10, 0x04}), 5, 2s).out, kNakAddress0);
  EXPECT_EQ(request(mcu, pec({0x10, 0x04}), 5, 2s).reply, checked({0x00, 0x00, 0x00, 40}));
  EXPECT_EQ(mcu.counters().transfers, 6u);

  // N of 0 cancels, whatever K says; K of 0 is the plain form.
  mcu.nak_next(1, 1);
  // Without the cancel, the first write below would pass and the second would be refused.
  mcu.nak_next(0, 1);
  EXPECT_EQ(lone_write(mcu, {0x00}, 2s), kAcked);
  EXPECT_EQ(lone_write(mcu, {0x00}, 2s), kAcked);
  mcu.nak_next(1, 0);
  EXPECT_EQ(lone_write(mcu, {0x00}, 2s), kNakAddress0);
  EXPECT_EQ(lone_write(mcu, {0x00}, 2s), kAcked);
}

TEST(HwPanMcu, SilenceLastsUntilItsTime) {
  PanMcu mcu;
  mcu.silence_until(2s);
  EXPECT_EQ(lone_write(mcu, {0x00}, 0s), kNakAddress0);
  // The end time is exclusive: one nanosecond before 2 s is still silent, and at 2 s the MCU
  // answers.
  EXPECT_EQ(lone_write(mcu, {0x00}, 2s - 1ns), kNakAddress0);
  EXPECT_EQ(lone_write(mcu, {0x00}, 2s), kAcked);
  // Silence does not use up a pending nak_next.
  mcu.nak_next(1);
  // At 4 s silence refuses and the pending count of 1 stays. The first write at 5 s uses it up,
  // and the second gets through.
  mcu.silence_until(5s);
  EXPECT_EQ(lone_write(mcu, {0x00}, 4s), kNakAddress0);
  EXPECT_EQ(lone_write(mcu, {0x00}, 5s), kNakAddress0);
  EXPECT_EQ(lone_write(mcu, {0x00}, 5s), kAcked);
}

TEST(HwPanMcu, CorruptedRepliesCarryAWrongCheckByte) {
  PanMcu mcu;
  mcu.set_register(reg::kPosition, 0xfffff830);
  mcu.corrupt_next_replies(2);
  // A write frame's reply is not a read reply and uses nothing up.
  EXPECT_EQ(request(mcu, pec({0x90, 0x00, 0x01}), 1).reply, Bytes{0x00});
  // A corrupted check byte has all its bits flipped, 0xd6 becoming 0x29, while the value bytes
  // stay correct. This uses up the first of the two.
  EXPECT_EQ(request(mcu, {0x14, 0x21, 0x38}, 5).reply, (Bytes{0xff, 0xff, 0xf8, 0x30, 0xd6 ^ 0xff}));
  // A read that stops before the check byte still uses a corrupted reply up.
  EXPECT_EQ(request(mcu, {0x10, 0x01, 0x8c}, 1).reply, Bytes{0x00});
  // The one-byte read before this took the second corrupted reply, so this one is good again.
  EXPECT_EQ(request(mcu, {0x14, 0x21, 0x38}, 5).reply, (Bytes{0xff, 0xff, 0xf8, 0x30, 0xd6}));
  // The old firmware's replies carry no check byte to corrupt.
  mcu.set_firmware(7, false);
  // Set while the old firmware runs. The read below has no check byte, so the corruption stays
  // pending.
  mcu.corrupt_next_replies(1);
  EXPECT_EQ(request(mcu, {0x14, 0x21}, 5).reply, (Bytes{0xff, 0xff, 0xf8, 0x30, 0xff}));
  mcu.set_firmware(7, true);
  // The pending corruption takes effect on the first reply that does carry a check byte, after the
  // change of firmware.
  EXPECT_EQ(request(mcu, {0x14, 0x21, 0x38}, 5).reply, (Bytes{0xff, 0xff, 0xf8, 0x30, 0xd6 ^ 0xff}));
}

TEST(HwPanMcu, CrcRetryRegisterLatchesTheLastMotionRead) {
  PanMcu mcu;
  const Bytes retry = {0x10, 0x14, 0xe7};
  // Before the first motion read the latch holds 0, sent as four zero bytes with a good check
  // byte.
  EXPECT_EQ(request(mcu, retry, 5).reply, checked({0, 0, 0, 0}));  // nothing latched yet

  // Position moves with time, as motion physics would make it.
  mcu.on_read(reg::kPosition, [](hw::Time now, std::uint32_t) {
    return static_cast<std::uint32_t>(-2000 + std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  });
  mcu.corrupt_next_replies(1);
  // At 0 ms the hook returns -2000, which is 0xfffff830. The latch takes this value although the
  // check byte sent with it is wrong.
  const Exchange first = request(mcu, {0x14, 0x21, 0x38}, 5, 0ms);
  EXPECT_EQ(first.reply, (Bytes{0xff, 0xff, 0xf8, 0x30, 0xd6 ^ 0xff}));
  // The retry a little later delivers the same snapshot with a good check byte.
  EXPECT_EQ(request(mcu, retry, 5, 5ms).reply, (Bytes{0xff, 0xff, 0xf8, 0x30, 0xd6}));
  // The latched value is streamed like any register, so a short read gets its leading bytes.
  EXPECT_EQ(request(mcu, pec({0x10, 0x14}), 3, 6ms).reply, (Bytes{0xff, 0xff, 0xf8}));
  // Reads of other registers leave the latch alone; the next 0x14xx read replaces it.
  request(mcu, {0x10, 0x01, 0x8c}, 2, 7ms);
  // A live read at 8 ms would give -1992, so the unchanged bytes prove that the value comes from
  // the latch.
  EXPECT_EQ(request(mcu, retry, 5, 8ms).reply, (Bytes{0xff, 0xff, 0xf8, 0x30, 0xd6}));
  // At 2000 ms the position is exactly 0, and this read replaces the latch. The retry at 2100 ms
  // still gives 0, where a live read would give 100.
  request(mcu, {0x14, 0x21, 0x38}, 5, 2000ms);
  EXPECT_EQ(request(mcu, retry, 5, 2100ms).reply, checked({0, 0, 0, 0}));
  EXPECT_EQ(value_of(mcu, reg::kCrcRetry), 0u);
}

TEST(HwPanMcu, WriteHookRunsAfterABusWrite) {
  PanMcu mcu;
  std::vector<std::pair<hw::Time, std::uint32_t>> seen;
  ASSERT_TRUE(mcu.on_write(reg::kTargetSpeed, [&](hw::Time t, std::uint32_t v) { seen.emplace_back(t, v); }));
  // A hook on a number outside the map is refused and not kept for later.
  EXPECT_FALSE(mcu.on_write(0x4242, [](hw::Time, std::uint32_t) {}));
  // The value 03 e8 is 1000, and the hook receives it with the time of the transfer.
  request(mcu, pec({0x14, 0x27, 0x03, 0xe8}), 1, 10ms);
  mcu.set_register(reg::kTargetSpeed, 5);  // the backend bypasses hooks
  // One entry shows both that the bus write ran the hook once and that the backend's later 5 did
  // not run it.
  EXPECT_EQ(seen, (std::vector<std::pair<hw::Time, std::uint32_t>>{{10ms, 1000}}));
}

TEST(HwPanMcu, BackendNamesMasksAndDefaults) {
  PanMcu mcu;
  // Names, and the bytes a value holds (what is left of 0x01020304 + number).
  struct Case {
    const char* name;
    std::uint16_t reg;
    std::uint8_t size;
  };
  const Case names[] = {{"free_heap", 0x1000, 4},     {"error", 0x1001, 1},           {"reset", 0x1002, 1},
                        {"poe_status", 0x1003, 1},    {"fw_version", 0x1004, 4},      {"fw_crc", 0x1005, 4},
                        {"bootloader_version", 0x1006, 2}, {"crc_retry", 0x1014, 4}, {"gpio_state_a", 0x1202, 2},
                        {"gpio_state_b", 0x1205, 2},  {"test", 0x9000, 4},            {"mode", 0x1420, 4},
                        {"position", 0x1421, 4},      {"speed", 0x1422, 4},           {"target_speed", 0x1427, 4},
                        {"target_position", 0x142d, 4}, {"status", 0x1435, 4},        {"moving", 0x146f, 4}};
  // An equal count, together with the names checked below, means that the map holds no register
  // absent from this table.
  ASSERT_EQ(PanMcu::register_map().size(), std::size(names));
  for (const Case& c : names) {
    // Adding the number gives different registers different values, so a name tied to the wrong
    // register would be noticed.
    EXPECT_TRUE(mcu.set_register(c.name, 0x01020304u + c.reg)) << c.name;
    // Size 4 is handled apart, because shifting a 32-bit value by 32 is undefined. For the 1-byte
    // error register, 0x01021305 is held as 0x05.
    const std::uint32_t held = c.size == 4 ? 0xffffffffu : (1u << (8 * c.size)) - 1;
    EXPECT_EQ(mcu.get_register(c.reg, 0ns), (0x01020304u + c.reg) & held) << c.name;
    EXPECT_EQ(mcu.get_register(c.name, 0ns), mcu.get_register(c.reg, 0ns)) << c.name;
  }
  EXPECT_FALSE(mcu.set_register("no_such", 1));
  EXPECT_FALSE(mcu.set_register(0x4242, 1));
  EXPECT_EQ(mcu.get_register("no_such", 0ns), std::nullopt);
  EXPECT_EQ(mcu.get_register(0x4242, 0ns), std::nullopt);

  // A second MCU, since the loop above has overwritten the defaults of the first.
  PanMcu fresh;
  EXPECT_EQ(fresh.firmware(), hw::PanFirmware::Application);
  EXPECT_EQ(value_of(fresh, reg::kMoving), 0x80000000u);  // not moving
  EXPECT_EQ(value_of(fresh, reg::kFwVersion), PanMcu::kDefaultFirmwareVersion);
  fresh.set_firmware(0x2a, true);
  // The version passed to set_firmware is what the register reports.
  EXPECT_EQ(fresh.get_register("fw_version", 0ns), 0x2au);
}

TEST(HwPanMcu, BackendAndBusFromSeveralThreads) {
  PanMcu mcu;
  std::thread backend([&] {
    for (std::uint32_t i = 0; i < 2000; ++i) {
      // Changes the position under the bus reads, so a reply built from two different values would
      // fail its check byte.
      mcu.set_register(reg::kPosition, i);
      // Zero leaves no corruption pending. The call adds contention without spoiling a reply.
      mcu.corrupt_next_replies(0);
      (void)mcu.counters();
    }
  });
  unsigned good = 0;
  for (int i = 0; i < 2000; ++i) {
    const Exchange ex = request(mcu, {0x14, 0x21, 0x38}, 5);
    // The check byte has to fit the four value bytes of the same reply. Which value it is depends
    // on timing and is not tested.
    good += ex.out == kAcked && ex.reply.back() == hw::crc8_smbus(std::span(ex.reply).first(4));
  }
  // The thread works on this MCU and has to end before the MCU goes out of scope.
  backend.join();
  EXPECT_EQ(good, 2000u);
  // The backend's calls are not reads, so the count is that of the bus requests alone.
  EXPECT_EQ(mcu.counters().reads.at(reg::kPosition), 2000u);
}

}  // namespace

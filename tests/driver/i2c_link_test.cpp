// The driver's register link to the pan MCU: the bytes of every frame and
// check byte on the bus, the read and write transactions with their
// retries, error-cause reads, log lines and results, and the read that
// waits for a restarting MCU, in virtual time.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "include/orv.h"
#include "tests/fixtures/host_fixture.h"
#include "tests/fixtures/scripted_i2c_target.h"
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/orv_internal.h"

// The register table of tests/driver/orv_h_c_check.c: the header as C sees it.
extern "C" {
// One row of the table that a C source builds from the header. The table is filled on the C side
// and read here, so both definitions must keep the same members, in the same order and of the same
// types.
struct orv_h_register {
  const char* name;
  unsigned int number;
};
// Declared without a bound, so sizeof and std::size cannot measure it here; the C side therefore
// exports the length separately in orv_h_c_register_count.
extern const orv_h_register orv_h_c_registers[];
extern const unsigned int orv_h_c_register_count;
}

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using hw::Time;

// No read in these tables delivers this word, so finding it still in place after a call shows that
// the driver stored nothing. A failed read has to leave it whole, not partly overwritten.
constexpr std::uint32_t kUntouched = 0xdeadbeef;  // the caller's word before a read
// Four different bytes, so a swapped or shifted byte changes the value. On the bus they go high
// byte first: 01 02 a0 b0, followed by the check byte c1.
constexpr std::uint32_t kFwVersion = 0x0102a0b0;  // what the MCU holds in 0x1004

// The module loaded, the script in front of the pan MCU, the log and the
// bus read from here on.
class I2cLink : public orvtest::PanBusTest {
 protected:
  // The order matters: loading the module makes traffic of its own, so the script goes in front of
  // the model only afterwards, the registers are then given known values, and the log and the bus
  // are drained last. Anything left undrained would turn up in the first comparison of a test.
  void SetUp() override {
    // A fatal assertion: the later steps and the tests themselves look functions up in the loaded
    // module, so nothing can go on without it.
    ASSERT_EQ(load_module(), 0);
    host.service<host::I2cCore>().attach(0, hw::PanMcu::kDefaultAddress, mcu);
    ASSERT_TRUE(pan.set_register(hw::pan_reg::kFwVersion, kFwVersion));
    // The probe's look for the bootloader (0x10 without the PEC) left cause 1.
    ASSERT_TRUE(pan.set_register(hw::pan_reg::kError, 0));
    new_log();
    new_bus();
  }

  // Calls the driver's function by its name in the loaded module and hands back its result
  // unchanged. With `crc` false the frame has no check byte and no reply is read, so the transfer
  // is one message instead of two.
  int write(std::uint16_t reg, std::uint8_t size, std::uint32_t value, bool crc) {
    return ORV_FUNC(mod(), orv_i2c_write_val)(client, reg, size, value, crc);
  }
  // `value` is written by the driver only when the read succeeds; callers pass a word holding
  // kUntouched to see the difference.
  int read(std::uint16_t reg, std::uint8_t size, std::uint32_t* value, bool crc) {
    return ORV_FUNC(mod(), orv_i2c_read_val)(client, reg, size, value, crc);
  }
  // The variant that repeats a failed read after a pause. Each of its attempts is a full read with
  // that read's own retry and error-cause handling, so one call can put many transfers on the bus.
  int read_retry(std::uint16_t reg, std::uint8_t size, std::uint32_t* value, bool crc) {
    return ORV_FUNC(mod(), orv_i2c_read_val_retry)(client, reg, size, value, crc);
  }

  // Bus lines without the "i2c-0 0x64 " that every one of them starts with.
  Lines bus() {
    // Reading the lines also consumes them: a second call returns only what came later, so tests
    // that loop call this once per case. A line for another adapter or address keeps its prefix
    // and so fails the comparison with the expected text.
    Lines out = new_bus();
    for (auto& l : out)
      if (l.starts_with("i2c-0 0x64 ")) l.erase(0, 11);
    return out;
  }

  // Placed between the adapter and the model: transfers covered by a script get the scripted
  // outcome, and those after its end are answered by `pan`. Being a member of the derived class,
  // it is built after the model that it is given.
  orvtest::ScriptedI2cTarget mcu{pan};
};

// ---------------------------------------------------------------------------
// The check byte on its own.

struct MessageBytes {
  // The address without the direction bit. The address byte on the bus is this value shifted left
  // by one, plus 1 for a read: 0x64 gives 0xc8 for a write and 0xc9 with I2C_M_RD. That byte goes
  // into the CRC, which is why the same two bytes 14 21 give 0x38 in one case and 0x53 in the
  // other.
  std::uint16_t addr;
  std::uint16_t flags;
  Bytes bytes;
};

// The check byte is a CRC over the address byte and then the buffer, stored right behind the last
// byte while the length grows by one. The caller must therefore leave room for one more byte than
// `len` says. For 14 21 to address 0x64 the length goes from 2 to 3 and the buffer becomes 14 21
// 38.
TEST_F(I2cLink, AddCrcAppendsThePecOfAddressByteAndBuffer) {
  struct Case {
    MessageBytes msg;
    std::uint8_t pec;
  };
  const Case cases[] = {
      // Address 0 has an address byte of 0, which leaves the CRC at 0: the
      // CRC-8/SMBUS check value over the nine digits.
      {{0x00, 0, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}}, 0xf4},
      {{0x64, 0, {0x14, 0x21}}, 0x38},
      {{0x64, 0, {0x10, 0x01}}, 0x8c},
      {{0x64, 0, {0x10, 0x14}}, 0xe7},
      {{0x64, 0, {0x14}}, 0x29},
      {{0x64, 0, {0x90, 0x00, 0x12, 0x34, 0x56, 0x78}}, 0x4b},
      {{0x64, 0, {0x10, 0x02}}, 0x85},
      {{0x64, 0, {}}, 0x76},               // the address byte 0xc8 alone
      {{0x64, I2C_M_RD, {0x14, 0x21}}, 0x53},  // read form: address byte 0xc9
  };
  auto add_crc = ORV_FUNC(mod(), orv_i2c_add_crc);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.msg.bytes));
    Bytes buf = c.msg.bytes;
    // Resizing can move the vector's storage, so it has to come before buf.data() is put into the
    // message. Both extra bytes hold 0xa5 at first: the first must turn into the check byte, the
    // second shows a write beyond it.
    buf.resize(buf.size() + 2, 0xa5);  // the spare byte, and one that must stay
    i2c_msg msg{c.msg.addr, c.msg.flags, static_cast<std::uint16_t>(c.msg.bytes.size()), buf.data()};
    add_crc(&msg);
    Bytes want = c.msg.bytes;
    want.push_back(c.pec);
    want.push_back(0xa5);
    // The message must count the new byte, or the adapter would send the frame without its check
    // byte.
    EXPECT_EQ(msg.len, c.msg.bytes.size() + 1);
    EXPECT_EQ(buf, want);
  }
  EXPECT_EQ(new_log(), Lines{});
}

// Unlike the request, the reply is checked without any address byte: the last byte is compared
// with the CRC of those before it. For 05 1b the CRC of 05 is 0x1b, so the check passes; 05 1c
// fails with -EBADMSG and logs both numbers. With the check byte alone the CRC runs over nothing
// and is 0, so 00 passes and 05 does not.
TEST_F(I2cLink, CheckCrcTestsTheReplyDataAloneAndLeavesTheMessage) {
  struct Case {
    Bytes reply;
    int result;
    Lines log;
  };
  const Case cases[] = {
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xf4}, 0, {}},
      {{0xff, 0xff, 0xf8, 0x30, 0xd6}, 0, {}},
      {{0x05, 0x1b}, 0, {}},
      {{0x05, 0x1c}, -TARGET_EBADMSG, {"<3>orv: CRC ERROR received 0x1c, calculated 0x1b"}},
      {{0xff, 0xff, 0xf8, 0x30, 0x38}, -TARGET_EBADMSG, {"<3>orv: CRC ERROR received 0x38, calculated 0xd6"}},
      {{0x00}, 0, {}},  // check byte alone: calculated over nothing, 0
      {{0x05}, -TARGET_EBADMSG, {"<3>orv: CRC ERROR received 0x5, calculated 0x0"}},
      {{0x00, 0x00}, 0, {}},
  };
  auto check_crc = ORV_FUNC(mod(), orv_i2c_check_crc);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.reply));
    // The function gets a copy, so that the comparison with c.reply at the end of the loop notices
    // any change it makes to the received bytes.
    Bytes buf = c.reply;
    const i2c_msg msg{0x64, I2C_M_RD, static_cast<std::uint16_t>(buf.size()), buf.data()};
    EXPECT_EQ(check_crc(&msg), c.result);
    EXPECT_EQ(new_log(), c.log);
    EXPECT_EQ(buf, c.reply);
  }
}

// The read path receives its retry into the message it already has. If a failed check took the
// check byte off the length, the second transfer would ask for one byte too few and its own check
// would be run on the wrong bytes.
TEST_F(I2cLink, AFailedCheckLeavesTheMessageReadyToReceiveAgain) {
  auto check_crc = ORV_FUNC(mod(), orv_i2c_check_crc);
  Bytes buf{0x05, 0x1c};
  i2c_msg msg{0x64, I2C_M_RD, 2, buf.data()};
  EXPECT_EQ(check_crc(&msg), -TARGET_EBADMSG);
  EXPECT_EQ(msg.len, 2);  // still counts the check byte
  buf = {0x05, 0x1b};     // received again into the same buffer
  EXPECT_EQ(check_crc(&msg), 0);
}

// ---------------------------------------------------------------------------
// Register numbers in requests: one byte or two, by direction.

TEST_F(I2cLink, RegisterNumbersTakeTheirShortFormByDirection) {
  // The short form depends on the direction, so the same number can take one byte in a read and
  // two in a write: 0x10 is "10" when read but "00 10" when written, and 0x80 is the other way
  // round.
  struct Case {
    bool read;
    std::uint16_t reg;
    const char* request;  // message 1 of the frame without the PEC
  };
  // Reads shorten 0x10 to 0x14 and 0x1b; writes shorten 0x80 and 0x81. The neighbours 0x0f, 0x15,
  // 0x1a, 0x1c, 0x7f and 0x82 pin the edges of these ranges. Numbers such as 0x1b00 and 0x8000
  // show that the whole number decides, not its high byte.
  const Case cases[] = {
      {true, 0x10, "10"},      {true, 0x11, "11"},       {true, 0x12, "12"},
      {true, 0x13, "13"},      {true, 0x14, "14"},       {true, 0x1b, "1b"},
      {true, 0x0f, "00 0f"},   {true, 0x15, "00 15"},    {true, 0x1a, "00 1a"},
      {true, 0x1c, "00 1c"},   {true, 0x80, "00 80"},    {true, 0x81, "00 81"},
      {true, 0x1000, "10 00"}, {true, 0x1014, "10 14"},  {true, 0x1b00, "1b 00"},
      {false, 0x80, "80 07"},  {false, 0x81, "81 07"},   {false, 0x10, "00 10 07"},
      {false, 0x14, "00 14 07"}, {false, 0x1b, "00 1b 07"}, {false, 0x82, "00 82 07"},
      {false, 0x7f, "00 7f 07"}, {false, 0x8000, "80 00 07"}, {false, 0x8100, "81 00 07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // The read's reply is canned, so the outcome does not rest on the model having a register of
    // that number. Two bytes are needed for a read of size 1: the value and the check byte, which
    // is fetched even without the PEC and then left untested.
    mcu.play("r", c.read ? std::vector<Bytes>{{0x00, 0x00}} : std::vector<Bytes>{});
    std::uint32_t value = kUntouched;
    EXPECT_EQ(c.read ? read(c.reg, 1, &value, false) : write(c.reg, 1, 7, false), 0);
    const std::string want = std::string("w ") + c.request + (c.read ? " r 00 00 = 2" : " = 1");
    EXPECT_EQ(bus(), Lines{want});
  }
  EXPECT_EQ(new_log(), Lines{});
}

// ---------------------------------------------------------------------------
// Whole transactions: frames, and every path of the failure handling.

enum class Op { Read, Write };

// One transaction with its surroundings and everything it must leave behind. The defaults describe
// a read of four bytes with the PEC that succeeds and logs nothing, so a case names only what
// differs. Designated initializers must follow the order of declaration, so a field that is moved
// here has to be moved in the tables too.
struct Case {
  const char* name;
  Op op = Op::Read;
  std::uint16_t reg = 0;
  // The number of value bytes without the check byte. A read asks for one byte more than this:
  // size 4 fetches five.
  std::uint8_t size = 4;
  bool crc = true;
  bool old_firmware = false;  // the MCU runs the firmware without the PEC
  std::uint32_t value = 0;    // write: the value written; read: the value delivered
  // Set in the model before the transaction. Most often this is the error cause in 0x1001, which
  // is read only after a transaction has failed.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> presets = {};  // MCU registers
  // One letter per transfer: 'n' is not acknowledged, 'c' gets the model's reply with its check
  // byte inverted, and 'r' takes the next canned stream. Transfers after the last letter go to the
  // model as usual, so "n" alone means that the first try is lost and the retry works.
  std::string script = "";                                            // see ScriptedI2cTarget
  std::vector<Bytes> replies = {};                                    // its canned streams
  // Refused transfers count here as well: with the script "nn", a `short_after` of 2 and a
  // `short_count` of 1, the write and its retry are refused and the third transfer, the
  // error-cause read, is the one cut short.
  unsigned short_after = 0;  // transfers of two messages before the adapter ends
  unsigned short_count = 0;  // this many after their first message
  int result = 0;
  Lines bus = {};
  Lines log = {};
};

// GoogleTest finds this function by its name and argument type, so it must stay in the namespace
// of Case. Without it a failure message would show the parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Joins the loaded-module fixture to the parameter, so each row of the tables runs as a test of
// its own, with a fresh SetUp and no state carried over from the row before.
class I2cRun : public I2cLink, public ::testing::WithParamInterface<Case> {};

// Everything that shapes the outcome is set up before the single driver call: the firmware, the
// registers, the script and the adapter's early endings. The result, the bus lines and the log
// lines are then compared whole, so an extra transfer or an extra message fails the case just as a
// missing one does.
TEST_P(I2cRun, Outcome) {
  const Case& c = GetParam();
  if (c.old_firmware) pan.set_firmware(kFwVersion, false);
  for (auto [reg, value] : c.presets) ASSERT_TRUE(pan.set_register(reg, value)) << reg;
  mcu.play(c.script, c.replies);
  host.service<host::I2cCore>().end_after_first_message(0, c.short_count, c.short_after);
  std::uint32_t word = kUntouched;
  const int ret = c.op == Op::Read ? read(c.reg, c.size, &word, c.crc) : write(c.reg, c.size, c.value, c.crc);
  EXPECT_EQ(ret, c.result);
  EXPECT_EQ(bus(), c.bus);
  EXPECT_EQ(new_log(), c.log);
  if (c.op == Op::Read) {
    // On failure the caller's word must be untouched, even when data bytes did arrive: a reply
    // whose check byte is wrong must not reach the caller.
    EXPECT_EQ(word, c.result == 0 ? c.value : kUntouched);
  }
  // Letters left over would mean that the driver made fewer transfers than the case was written
  // for, so the failure it describes was not fully played.
  EXPECT_TRUE(mcu.used_up());
}

// GoogleTest makes these part of the test's name, so within one table they must be unique and
// consist of letters and digits.
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// The frames of the register protocol against the model, each register
// with its own size.
const Case kFrames[] = {
    {.name = "ReadPositionWithPec", .reg = 0x1421, .value = 0xfffff830,
     .presets = {{0x1421, 0xfffff830}},
     .bus = {"w 14 21 38 r ff ff f8 30 d6 = 2"}},
    {.name = "ReadErrorRegisterWithPec", .reg = 0x1001, .size = 1, .value = 5, .presets = {{0x1001, 5}},
     .bus = {"w 10 01 8c r 05 1b = 2"}},
    {.name = "ReadPoeStatusSize1", .reg = 0x1003, .size = 1, .value = 1, .presets = {{0x1003, 1}},
     .bus = {"w 10 03 82 r 01 07 = 2"}},
    {.name = "ReadBootloaderVersionSize2", .reg = 0x1006, .size = 2, .value = 0x0107,
     .presets = {{0x1006, 0x0107}}, .bus = {"w 10 06 99 r 01 07 00 = 2"}},
    {.name = "ReadGpioStateSize2", .reg = 0x1202, .size = 2, .value = 0xbeef, .presets = {{0x1202, 0xbeef}},
     .bus = {"w 12 02 af r be ef 1a = 2"}},
    {.name = "ReadShortRegister0x14WithPec", .reg = 0x14, .size = 1, .value = 7, .script = "r",
     .replies = {{0x07, 0x15}}, .bus = {"w 14 29 r 07 15 = 2"}},
    {.name = "ReadCrcRetryRegisterIsAnOrdinaryRead", .reg = 0x1014, .value = 0xfedcba98,
     .presets = {{0x1014, 0xfedcba98}}, .bus = {"w 10 14 e7 r fe dc ba 98 1e = 2"}},
    {.name = "ReadWithoutPecFromTheOldFirmware", .reg = 0x1004, .crc = false, .old_firmware = true,
     .value = kFwVersion, .bus = {"w 10 04 r 01 02 a0 b0 ff = 2"}},
    {.name = "ReadWithoutPecLeavesTheLastByteUnchecked", .reg = 0x1004, .crc = false, .value = kFwVersion,
     .script = "r", .replies = {{0x01, 0x02, 0xa0, 0xb0, 0xee}}, .bus = {"w 10 04 r 01 02 a0 b0 ee = 2"}},
    {.name = "WriteTestRegisterWithPec", .op = Op::Write, .reg = 0x9000, .value = 0x12345678,
     .bus = {"w 90 00 12 34 56 78 4b r 00 = 2"}},
    {.name = "WriteGpioStateSize2", .op = Op::Write, .reg = 0x1205, .size = 2, .value = 0xbeef,
     .bus = {"w 12 05 be ef d7 r 00 = 2"}},
    {.name = "WriteResetSize1", .op = Op::Write, .reg = 0x1002, .size = 1, .value = 0xb4,
     .bus = {"w 10 02 b4 97 r 00 = 2"}},
    {.name = "StartApplicationWithoutPecIsALoneWrite", .op = Op::Write, .reg = 0x81, .size = 1,
     .crc = false, .value = 1, .bus = {"w 81 01 = 1"}},
    // A size that is not the register's own does not pass: the MCU streams its
    // width, so the byte taken for the check byte is a data byte or idle.
    {.name = "SizeMixUpFailsTheCheck", .reg = 0x1202, .size = 4, .presets = {{0x1202, 0xbeef}},
     .result = -TARGET_EBADMSG, .bus = {"w 12 02 af r be ef 1a ff ff = 2", "w 12 02 af r be ef 1a ff ff = 2"},
     .log = {"<3>orv: CRC ERROR received 0xff, calculated 0xf3",
             "<6>orv: CRC error reading reg=0x1202 from pan_mcu, retrying..",
             "<3>orv: CRC ERROR received 0xff, calculated 0xf3",
             "<3>orv: Repeated CRC error when retrying to read reg=0x1202 from pan_mcu after CRC error"}},
};
// How to read a bus line, by "w 14 21 38 r ff ff f8 30 d6 = 2": the write message has the
// register, high byte first, and its PEC 38; the read message has four data bytes, high byte
// first, and the check byte d6 over those four; 2 is the number of messages carried out. A lone
// write ends in "= 1", and a negative number is the adapter's error.
INSTANTIATE_TEST_SUITE_P(Frames, I2cRun, ::testing::ValuesIn(kFrames), case_name);

// The driver's arithmetic of sizes 0 to 7, against canned streams as a slave
// sends them (idle 0xFF beyond): how many bytes a read asks for, which it
// checks and which make the value; which value bytes a write carries.
// Register 0x9000, data bytes 0x11, 0x22, ... and their check byte.
const Case kSizes[] = {
    {.name = "ReadSize0IsTheCheckByteAlone", .reg = 0x9000, .size = 0, .value = 0, .script = "r",
     .replies = {{0x00}}, .bus = {"w 90 00 3d r 00 = 2"}},
    {.name = "ReadSize1", .reg = 0x9000, .size = 1, .value = 0x11, .script = "r", .replies = {{0x11, 0x77}},
     .bus = {"w 90 00 3d r 11 77 = 2"}},
    {.name = "ReadSize2", .reg = 0x9000, .size = 2, .value = 0x1122, .script = "r",
     .replies = {{0x11, 0x22, 0xac}}, .bus = {"w 90 00 3d r 11 22 ac = 2"}},
    {.name = "ReadSize3", .reg = 0x9000, .size = 3, .value = 0x112233, .script = "r",
     .replies = {{0x11, 0x22, 0x33, 0xd4}}, .bus = {"w 90 00 3d r 11 22 33 d4 = 2"}},
    {.name = "ReadSize4", .reg = 0x9000, .size = 4, .value = 0x11223344, .script = "r",
     .replies = {{0x11, 0x22, 0x33, 0x44, 0xf9}}, .bus = {"w 90 00 3d r 11 22 33 44 f9 = 2"}},
    {.name = "ReadSize5ChecksFiveBytesAndDeliversFour", .reg = 0x9000, .size = 5, .value = 0x11223344,
     .script = "r", .replies = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x4d}},
     .bus = {"w 90 00 3d r 11 22 33 44 55 4d = 2"}},
    {.name = "ReadSize6ChecksSixBytesAndDeliversFour", .reg = 0x9000, .size = 6, .value = 0x11223344,
     .script = "r", .replies = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xd1}},
     .bus = {"w 90 00 3d r 11 22 33 44 55 66 d1 = 2"}},
    {.name = "ReadSize7ChecksSevenBytesAndDeliversFour", .reg = 0x9000, .size = 7, .value = 0x11223344,
     .script = "r", .replies = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x7b}},
     .bus = {"w 90 00 3d r 11 22 33 44 55 66 77 7b = 2"}},
    {.name = "ReadSize8IsRefusedUnsent", .reg = 0x9000, .size = 8, .result = -TARGET_EINVAL},
    {.name = "ReadSize255IsRefusedUnsent", .reg = 0x9000, .size = 255, .result = -TARGET_EINVAL},
    {.name = "ReadSize0WithoutPecDeliversTheByte", .reg = 0x9000, .size = 0, .crc = false, .value = 0x5a,
     .script = "r", .replies = {{0x5a}}, .bus = {"w 90 00 r 5a = 2"}},
    {.name = "ReadSize2WithoutPecTakesTheIdleByteUnchecked", .reg = 0x9000, .size = 2, .crc = false,
     .value = 0x1122, .script = "r", .replies = {{0x11, 0x22}}, .bus = {"w 90 00 r 11 22 ff = 2"}},
    {.name = "ReadSize7WithoutPec", .reg = 0x9000, .size = 7, .crc = false, .value = 0x11223344, .script = "r",
     .replies = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}}, .bus = {"w 90 00 r 11 22 33 44 55 66 77 ff = 2"}},
    {.name = "ReadSize0NonZeroByteFailsTheCheck", .reg = 0x9000, .size = 0, .script = "rr",
     .replies = {{0x05}, {0x05}}, .result = -TARGET_EBADMSG, .bus = {"w 90 00 3d r 05 = 2", "w 90 00 3d r 05 = 2"},
     .log = {"<3>orv: CRC ERROR received 0x5, calculated 0x0",
             "<6>orv: CRC error reading reg=0x9000 from pan_mcu, retrying..",
             "<3>orv: CRC ERROR received 0x5, calculated 0x0",
             "<3>orv: Repeated CRC error when retrying to read reg=0x9000 from pan_mcu after CRC error"}},

    // Writes of 0xa1b2c3d4, acknowledged by the 0x00 the MCU streams.
    {.name = "WriteSize0CarriesNoValue", .op = Op::Write, .reg = 0x1002, .size = 0, .value = 0xa5, .script = "r",
     .replies = {{0x00}}, .bus = {"w 10 02 85 r 00 = 2"}},
    {.name = "WriteSize1CarriesTheLowByte", .op = Op::Write, .reg = 0x9000, .size = 1, .value = 0xa1b2c3d4,
     .script = "r", .replies = {{0x00}}, .bus = {"w 90 00 d4 91 r 00 = 2"}},
    {.name = "WriteSize2CarriesTheLowBytes", .op = Op::Write, .reg = 0x9000, .size = 2, .value = 0xa1b2c3d4,
     .script = "r", .replies = {{0x00}}, .bus = {"w 90 00 c3 d4 e0 r 00 = 2"}},
    {.name = "WriteSize3CarriesTheLowBytes", .op = Op::Write, .reg = 0x9000, .size = 3, .value = 0xa1b2c3d4,
     .script = "r", .replies = {{0x00}}, .bus = {"w 90 00 b2 c3 d4 bc r 00 = 2"}},
    {.name = "WriteSize4", .op = Op::Write, .reg = 0x9000, .size = 4, .value = 0xa1b2c3d4, .script = "r",
     .replies = {{0x00}}, .bus = {"w 90 00 a1 b2 c3 d4 72 r 00 = 2"}},
    {.name = "WriteSize5CarriesFourValueBytes", .op = Op::Write, .reg = 0x9000, .size = 5, .value = 0xa1b2c3d4,
     .script = "r", .replies = {{0x00}}, .bus = {"w 90 00 a1 b2 c3 d4 72 r 00 = 2"}},
    {.name = "WriteSize6CarriesFourValueBytes", .op = Op::Write, .reg = 0x9000, .size = 6, .value = 0xa1b2c3d4,
     .script = "r", .replies = {{0x00}}, .bus = {"w 90 00 a1 b2 c3 d4 72 r 00 = 2"}},
    {.name = "WriteSize7CarriesFourValueBytes", .op = Op::Write, .reg = 0x9000, .size = 7, .value = 0xa1b2c3d4,
     .script = "r", .replies = {{0x00}}, .bus = {"w 90 00 a1 b2 c3 d4 72 r 00 = 2"}},
    {.name = "WriteSize8IsRefusedUnsent", .op = Op::Write, .reg = 0x9000, .size = 8, .value = 0xa1b2c3d4,
     .result = -TARGET_EINVAL},
    {.name = "WriteSize7WithoutPec", .op = Op::Write, .reg = 0x9000, .size = 7, .crc = false,
     .value = 0xa1b2c3d4, .bus = {"w 90 00 a1 b2 c3 d4 = 1"}},
    {.name = "WriteSize8WithoutPecIsRefusedUnsent", .op = Op::Write, .reg = 0x9000, .size = 8, .crc = false,
     .value = 0xa1b2c3d4, .result = -TARGET_EINVAL},
};
// A read of size n fetches n + 1 bytes and checks the first n, but the value is made of the first
// four at most: size 5 checks 11 22 33 44 55 against 4d and delivers 0x11223344. A write carries
// the low bytes of the value, four at most: size 3 of 0xa1b2c3d4 sends b2 c3 d4. From size 8 on,
// the answer is -EINVAL with nothing on the bus and nothing in the log.
INSTANTIATE_TEST_SUITE_P(Sizes, I2cRun, ::testing::ValuesIn(kSizes), case_name);

// Shorthands of the failure paths: a write of 0x12345678 to 0x9000 and a
// read of 0x1004 (kFwVersion), the error-cause read and its log lines.
const std::string kNak = "w = -6";
// These strings are built at start-up in the order in which they stand in the file, and the table
// below copies them, so they have to stay above it. The frame carries the register, four value
// bytes and the PEC 4b; the single 00 that is read back is the MCU's acknowledgement.
const std::string kWriteOk = "w 90 00 12 34 56 78 4b r 00 = 2";
const std::string kReadOk = "w 10 04 97 r 01 02 a0 b0 c1 = 2";
// The same data as in kReadOk with the check byte inverted: 0xc1 ^ 0xff = 0x3e. The value bytes
// are right, so only the check can tell this reply from a good one.
const std::string kReadBad = "w 10 04 97 r 01 02 a0 b0 3e = 2";
// The error-cause read is an ordinary read of 0x1001 with size 1 and the PEC: one cause byte, 05,
// and its check byte 1b. The inverted form below ends in e4.
const std::string kCause5 = "w 10 01 8c r 05 1b = 2";
const std::string kCause5Bad = "w 10 01 8c r 05 e4 = 2";
const std::string kCause0 = "w 10 01 8c r 00 00 = 2";
const std::string kWriteShort = "w 90 00 12 34 56 78 4b = 1";  // ended after message 1
// Only one of two messages was carried out. The adapter reports a positive count here, not an
// error, so the driver has to compare the count with the number of messages to see the failure.
const std::string kReadShort = "w 10 04 97 = 1";
const std::string kCauseShort = "w 10 01 8c = 1";
const std::string kRetryWrite = "<6>orv: Retry to write value=0x12345678 reg=0x9000 to pan_mcu..";
// Logged after the second lost transfer. The error cause is asked for after this line, so in the
// expected logs it comes before anything about register 0x1001.
const std::string kFailedWrite = "<3>orv: Failed retrying to write reg=0x9000 to pan_mcu after error";
const std::string kRetryRead = "<6>orv: Retry to read reg=0x1004 from pan_mcu..";
const std::string kFailedRead = "<3>orv: Failed retrying to read reg=0x1004 from pan_mcu after error";
const std::string kReadCrcError = "<3>orv: CRC ERROR received 0x3e, calculated 0xc1";
const std::string kReadCrcRetry = "<6>orv: CRC error reading reg=0x1004 from pan_mcu, retrying..";
// For a retry that is lost after a bad check byte. It differs from kFailedRead in its last words,
// "after CRC error", and from the "Repeated CRC error" line, which is for a retry that arrives but
// is bad again.
const std::string kReadFailedAfterCrc =
    "<3>orv: Failed retrying to read reg=0x1004 from pan_mcu after CRC error";
const std::string kCauseRetry = "<6>orv: Retry to read reg=0x1001 from pan_mcu..";
// Unlike kFailedRead, this line ends after "pan_mcu", without "after error". The error-cause read
// has its own wording, so its text cannot be derived from the ordinary read's by changing the
// register number.
const std::string kCauseFailed = "<3>orv: Failed retrying to read reg=0x1001 from pan_mcu";
const std::string kCauseCrcError = "<3>orv: CRC ERROR received 0xe4, calculated 0x1b";
const std::string kCauseCrcRetry = "<6>orv: CRC error reading reg=0x1001 from pan_mcu, retrying..";
// The last line when the cause itself could not be read. The transaction then returns -EIO,
// whatever code the error-cause read ended with.
const std::string kNoCauseAfterWrite =
    "<3>orv: Failed getting remote error cause from pan_mcu after error writing reg=0x9000";

constexpr Op W = Op::Write;

const Case kPaths[] = {
    // Writes.
    {.name = "WriteWithoutPecFailsOnceAndAsksNothing", .op = W, .reg = 0x9000, .crc = false,
     .value = 0x12345678, .script = "n", .result = -TARGET_EIO, .bus = {kNak},
     .log = {"<3>orv: Failed to write value=0x12345678 reg=0x9000 to pan_mcu"}},
    {.name = "WriteRetrySucceeds", .op = W, .reg = 0x9000, .value = 0x12345678, .script = "n",
     .bus = {kNak, kWriteOk}, .log = {kRetryWrite}},
    {.name = "WriteFailsTwiceCause5", .op = W, .reg = 0x9000, .value = 0x12345678,
     .presets = {{0x1001, 5}}, .script = "nn", .result = -TARGET_EBADMSG, .bus = {kNak, kNak, kCause5},
     .log = {kRetryWrite, kFailedWrite,
             "<3>orv: Remote error cause 0x5 from pan_mcu after error writing reg=0x9000"}},
    {.name = "WriteFailsTwiceCause0", .op = W, .reg = 0x9000, .value = 0x12345678, .script = "nn",
     .result = -TARGET_EIO, .bus = {kNak, kNak, kCause0},
     .log = {kRetryWrite, kFailedWrite,
             "<3>orv: Remote error cause 0x0 from pan_mcu after error writing reg=0x9000"}},
    {.name = "WriteFailsCauseUnreadable", .op = W, .reg = 0x9000, .value = 0x12345678,
     .presets = {{0x1001, 5}}, .script = "nnnn", .result = -TARGET_EIO, .bus = {kNak, kNak, kNak, kNak},
     .log = {kRetryWrite, kFailedWrite, kCauseRetry, kCauseFailed, kNoCauseAfterWrite}},
    {.name = "WriteFailsCauseReadRetried", .op = W, .reg = 0x9000, .value = 0x12345678,
     .presets = {{0x1001, 5}}, .script = "nnn", .result = -TARGET_EBADMSG, .bus = {kNak, kNak, kNak, kCause5},
     .log = {kRetryWrite, kFailedWrite, kCauseRetry,
             "<3>orv: Remote error cause 0x5 from pan_mcu after error writing reg=0x9000"}},
    {.name = "WriteFailsCauseReplyBadThenGood", .op = W, .reg = 0x9000, .value = 0x12345678,
     .presets = {{0x1001, 5}}, .script = "nnc", .result = -TARGET_EBADMSG, .bus = {kNak, kNak, kCause5Bad, kCause5},
     .log = {kRetryWrite, kFailedWrite, kCauseCrcError, kCauseCrcRetry,
             "<3>orv: Remote error cause 0x5 from pan_mcu after error writing reg=0x9000"}},
    {.name = "WriteFailsCauseReplyBadTwice", .op = W, .reg = 0x9000, .value = 0x12345678,
     .presets = {{0x1001, 5}}, .script = "nncc", .result = -TARGET_EIO,
     .bus = {kNak, kNak, kCause5Bad, kCause5Bad},
     .log = {kRetryWrite, kFailedWrite, kCauseCrcError, kCauseCrcRetry, kCauseCrcError,
             "<3>orv: Repeated CRC error when retrying to read reg=0x1001 from pan_mcu after CRC error",
             kNoCauseAfterWrite}},
    {.name = "WriteFailsCauseReplyBadThenLost", .op = W, .reg = 0x9000, .value = 0x12345678,
     .presets = {{0x1001, 5}}, .script = "nncn", .result = -TARGET_EIO, .bus = {kNak, kNak, kCause5Bad, kNak},
     .log = {kRetryWrite, kFailedWrite, kCauseCrcError, kCauseCrcRetry,
             "<3>orv: Failed retrying to read reg=0x1001 from pan_mcu after CRC error", kNoCauseAfterWrite}},
    {.name = "WriteToReadOnlyRegisterRefusedByTheMcu", .op = W, .reg = 0x1004, .size = 1, .value = 1,
     .result = -TARGET_EBADMSG, .bus = {"w 10 04 01 eb r = -6", "w 10 04 01 eb r = -6", "w 10 01 8c r 03 09 = 2"},
     .log = {"<6>orv: Retry to write value=0x1 reg=0x1004 to pan_mcu..",
             "<3>orv: Failed retrying to write reg=0x1004 to pan_mcu after error",
             "<3>orv: Remote error cause 0x3 from pan_mcu after error writing reg=0x1004"}},

    // The adapter ends a transfer after its first message: 1 of 2 is a failure.
    {.name = "WriteShortCountIsRetried", .op = W, .reg = 0x9000, .value = 0x12345678, .short_count = 1,
     .bus = {kWriteShort, kWriteOk}, .log = {kRetryWrite}},
    {.name = "WriteShortCountTwiceAsksTheCause", .op = W, .reg = 0x9000, .value = 0x12345678,
     .presets = {{0x1001, 5}}, .short_count = 2, .result = -TARGET_EBADMSG, .bus = {kWriteShort, kWriteShort, kCause5},
     .log = {kRetryWrite, kFailedWrite,
             "<3>orv: Remote error cause 0x5 from pan_mcu after error writing reg=0x9000"}},
    {.name = "WriteShortCountThenCauseReadShortIsRetried", .op = W, .reg = 0x9000, .value = 0x12345678,
     .presets = {{0x1001, 5}}, .script = "nn", .short_after = 2, .short_count = 1, .result = -TARGET_EBADMSG,
     .bus = {kNak, kNak, kCauseShort, kCause5},
     .log = {kRetryWrite, kFailedWrite, kCauseRetry,
             "<3>orv: Remote error cause 0x5 from pan_mcu after error writing reg=0x9000"}},
    {.name = "WriteShortCountCauseUnreadable", .op = W, .reg = 0x9000, .value = 0x12345678,
     .presets = {{0x1001, 5}}, .short_count = 4, .result = -TARGET_EIO,
     .bus = {kWriteShort, kWriteShort, kCauseShort, kCauseShort},
     .log = {kRetryWrite, kFailedWrite, kCauseRetry, kCauseFailed, kNoCauseAfterWrite}},
    {.name = "ReadShortCountIsRetried", .reg = 0x1004, .value = kFwVersion, .short_count = 1,
     .bus = {kReadShort, kReadOk}, .log = {kRetryRead}},
    {.name = "ReadShortCountTwiceCause0", .reg = 0x1004, .short_count = 2, .result = -TARGET_EIO,
     .bus = {kReadShort, kReadShort, kCause0},
     .log = {kRetryRead, kFailedRead,
             "<3>orv: Remote error cause 0x0 from pan_mcu after error reading reg=0x1004"}},
    {.name = "ReadShortCountCauseUnreadable", .reg = 0x1004, .presets = {{0x1001, 5}}, .short_count = 4,
     .result = -TARGET_EIO, .bus = {kReadShort, kReadShort, kCauseShort, kCauseShort},
     .log = {kRetryRead, kFailedRead, kCauseRetry, kCauseFailed,
             "<3>orv: Failed getting remote error cause from pan_mcu after error reading reg=0x1004"}},
    {.name = "ReadCrcErrorThenShortCountAsksTheCause", .reg = 0x1004, .presets = {{0x1001, 5}}, .script = "c",
     .short_after = 1, .short_count = 1, .result = -TARGET_EBADMSG, .bus = {kReadBad, kReadShort, kCause5},
     .log = {kReadCrcError, kReadCrcRetry, kReadFailedAfterCrc,
             "<3>orv: Remote error cause 0x5 from pan_mcu after CRC error reading reg=0x1004"}},
    {.name = "ReadWithoutPecShortCountFailsOnce", .reg = 0x1004, .crc = false, .short_count = 1, .result = -TARGET_EIO,
     .bus = {"w 10 04 = 1"}, .log = {"<3>orv: Failed to read reg=0x1004 from pan_mcu"}},

    // Reads: the transfer fails.
    {.name = "ReadWithoutPecFailsOnce", .reg = 0x1004, .crc = false, .script = "n", .result = -TARGET_EIO,
     .bus = {kNak}, .log = {"<3>orv: Failed to read reg=0x1004 from pan_mcu"}},
    {.name = "BootloaderVersionRefusedByTheApplicationIsNotLogged", .reg = 0x10, .size = 2, .crc = false,
     .result = -TARGET_EIO, .bus = {"w 10 r = -6"}},
    {.name = "ReadRetrySucceeds", .reg = 0x1004, .value = kFwVersion, .script = "n", .bus = {kNak, kReadOk},
     .log = {kRetryRead}},
    {.name = "ReadFailsTwiceCause5", .reg = 0x1004, .presets = {{0x1001, 5}}, .script = "nn",
     .result = -TARGET_EBADMSG, .bus = {kNak, kNak, kCause5},
     .log = {kRetryRead, kFailedRead,
             "<3>orv: Remote error cause 0x5 from pan_mcu after error reading reg=0x1004"}},
    {.name = "ReadFailsTwiceCause0", .reg = 0x1004, .script = "nn", .result = -TARGET_EIO,
     .bus = {kNak, kNak, kCause0},
     .log = {kRetryRead, kFailedRead,
             "<3>orv: Remote error cause 0x0 from pan_mcu after error reading reg=0x1004"}},
    {.name = "ReadFailsCauseUnreadable", .reg = 0x1004, .script = "nnnn", .result = -TARGET_EIO,
     .bus = {kNak, kNak, kNak, kNak},
     .log = {kRetryRead, kFailedRead, kCauseRetry, kCauseFailed,
             "<3>orv: Failed getting remote error cause from pan_mcu after error reading reg=0x1004"}},
    {.name = "ReadOfUnknownRegisterRefusedByTheMcu", .reg = 0x1007, .result = -TARGET_EBADMSG,
     .bus = {"w 10 07 9e r = -6", "w 10 07 9e r = -6", "w 10 01 8c r 02 0e = 2"},
     .log = {"<6>orv: Retry to read reg=0x1007 from pan_mcu..",
             "<3>orv: Failed retrying to read reg=0x1007 from pan_mcu after error",
             "<3>orv: Remote error cause 0x2 from pan_mcu after error reading reg=0x1007"}},

    // Reads: the reply fails its check byte.
    {.name = "ReadCrcErrorRetriedWithTheSameRequest", .reg = 0x1004, .value = kFwVersion, .script = "c",
     .bus = {kReadBad, kReadOk}, .log = {kReadCrcError, kReadCrcRetry}},
    {.name = "ReadCrcErrorTwiceAsksNoCause", .reg = 0x1004, .presets = {{0x1001, 5}}, .script = "cc",
     .result = -TARGET_EBADMSG, .bus = {kReadBad, kReadBad},
     .log = {kReadCrcError, kReadCrcRetry, kReadCrcError,
             "<3>orv: Repeated CRC error when retrying to read reg=0x1004 from pan_mcu after CRC error"}},
    {.name = "ReadCrcErrorThenLostCause5", .reg = 0x1004, .presets = {{0x1001, 5}}, .script = "cn",
     .result = -TARGET_EBADMSG, .bus = {kReadBad, kNak, kCause5},
     .log = {kReadCrcError, kReadCrcRetry, kReadFailedAfterCrc,
             "<3>orv: Remote error cause 0x5 from pan_mcu after CRC error reading reg=0x1004"}},
    {.name = "ReadCrcErrorThenLostCause0", .reg = 0x1004, .script = "cn", .result = -TARGET_EIO,
     .bus = {kReadBad, kNak, kCause0},
     .log = {kReadCrcError, kReadCrcRetry, kReadFailedAfterCrc,
             "<3>orv: Remote error cause 0x0 from pan_mcu after CRC error reading reg=0x1004"}},
    {.name = "ReadCrcErrorThenLostCauseUnreadable", .reg = 0x1004, .presets = {{0x1001, 5}}, .script = "cnnn",
     .result = -TARGET_EIO, .bus = {kReadBad, kNak, kNak, kNak},
     .log = {kReadCrcError, kReadCrcRetry, kReadFailedAfterCrc, kCauseRetry, kCauseFailed,
             "<3>orv: Failed getting remote error cause from pan_mcu after CRC error reading reg=0x1004"}},
    {.name = "ReadLostThenCrcErrorMakesAThirdTransfer", .reg = 0x1004, .value = kFwVersion, .script = "nc",
     .bus = {kNak, kReadBad, kReadOk}, .log = {kRetryRead, kReadCrcError, kReadCrcRetry}},
    {.name = "ReadLostThenCrcErrorTwice", .reg = 0x1004, .script = "ncc", .result = -TARGET_EBADMSG,
     .bus = {kNak, kReadBad, kReadBad},
     .log = {kRetryRead, kReadCrcError, kReadCrcRetry, kReadCrcError,
             "<3>orv: Repeated CRC error when retrying to read reg=0x1004 from pan_mcu after CRC error"}},

    // Reads of the motion registers 0x14xx: the retry asks for 0x1014.
    {.name = "PositionCrcRetryDeliversThe0x1014Reply", .reg = 0x1421, .value = 0xfedcba98, .script = "rr",
     .replies = {{0xff, 0xff, 0xf8, 0x30, 0x29}, {0xfe, 0xdc, 0xba, 0x98, 0x1e}},
     .bus = {"w 14 21 38 r ff ff f8 30 29 = 2", "w 10 14 e7 r fe dc ba 98 1e = 2"},
     .log = {"<3>orv: CRC ERROR received 0x29, calculated 0xd6",
             "<6>orv: CRC error reading reg=0x1421 from pan_mcu, retrying.."}},
    {.name = "PositionCrcRetryGetsTheSampleTheMcuKept", .reg = 0x1421, .value = 0xfffff830,
     .presets = {{0x1421, 0xfffff830}}, .script = "c",
     .bus = {"w 14 21 38 r ff ff f8 30 29 = 2", "w 10 14 e7 r ff ff f8 30 d6 = 2"},
     .log = {"<3>orv: CRC ERROR received 0x29, calculated 0xd6",
             "<6>orv: CRC error reading reg=0x1421 from pan_mcu, retrying.."}},
    {.name = "ShortRegister0x14CrcRetryAsksFor0x1014", .reg = 0x14, .size = 1, .value = 0x42, .script = "rr",
     .replies = {{0x07, 0xea}, {0x42, 0xc9}}, .bus = {"w 14 29 r 07 ea = 2", "w 10 14 e7 r 42 c9 = 2"},
     .log = {"<3>orv: CRC ERROR received 0xea, calculated 0x15",
             "<6>orv: CRC error reading reg=0x14 from pan_mcu, retrying.."}},
    {.name = "PositionCrcRetryLostNamesTheRegisterAskedFor", .reg = 0x1421,
     .presets = {{0x1421, 0xfffff830}, {0x1001, 5}}, .script = "cn", .result = -TARGET_EBADMSG,
     .bus = {"w 14 21 38 r ff ff f8 30 29 = 2", kNak, kCause5},
     .log = {"<3>orv: CRC ERROR received 0x29, calculated 0xd6",
             "<6>orv: CRC error reading reg=0x1421 from pan_mcu, retrying..",
             "<3>orv: Failed retrying to read reg=0x1421 from pan_mcu after CRC error",
             "<3>orv: Remote error cause 0x5 from pan_mcu after CRC error reading reg=0x1421"}},
};
// The rules behind the table: with the PEC a lost transfer is repeated once, and if that is lost
// too the error cause is read. A cause other than 0 gives -EBADMSG; a cause of 0 or an unreadable
// one gives -EIO. Two bad check bytes in a row give -EBADMSG without asking for the cause. Without
// the PEC there is one try, no retry and no cause. A motion register's CRC retry goes to 0x1014,
// yet the log still names the register first asked for.
INSTANTIATE_TEST_SUITE_P(Paths, I2cRun, ::testing::ValuesIn(kPaths), case_name);

// The error-cause read on its own: the cause byte is stored only on success,
// and its own failures never lead to another error-cause read.
TEST_F(I2cLink, ReadErrorStoresTheCauseOnlyOnSuccess) {
  // Ends with the number of transfers, which tells apart scripts with the same result: "nn" stops
  // after the lost retry, while "ncc" is lost once, then bad, then bad again, and so makes three.
  struct Case {
    const char* script;
    int result;
    std::size_t transfers;
  };
  const Case cases[] = {
      {"", 0, 1},       {"n", 0, 2},         {"c", 0, 2},           {"nn", -TARGET_EIO, 2},
      {"cn", -TARGET_EIO, 2},  {"cc", -TARGET_EBADMSG, 2}, {"ncc", -TARGET_EBADMSG, 3},
  };
  // Set once for the whole loop, so reading the register must leave the cause in place: each later
  // case that succeeds expects the 5 again.
  ASSERT_TRUE(pan.set_register(hw::pan_reg::kError, 5));
  auto read_error = ORV_FUNC(mod(), orv_i2c_read_error);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    mcu.play(c.script, {});
    // A marker different from the cause 5. A failed read must leave it, so that a caller cannot
    // take an old or damaged byte for a cause.
    std::uint8_t cause = 0xee;
    EXPECT_EQ(read_error(client, &cause), c.result);
    EXPECT_EQ(cause, c.result == 0 ? 5 : 0xee);
    // The exact count shows that a failing error-cause read does not start another one. Taking the
    // lines from the bus also empties it, so the next case counts only its own transfers.
    EXPECT_EQ(bus().size(), c.transfers);
  }
}

// ---------------------------------------------------------------------------
// The read that waits for a restarting MCU, in virtual time.

// Bus time at 400 kHz, 2.5 us a bit (START, 9 per byte with its ACK, STOP).
constexpr Time kRefused = 27'500ns;    // address byte not acknowledged: 1 + 9 + 1 bits
// The request is START plus four bytes of 9 bits (address, two of the register, PEC), 37 bits; the
// reply is a repeated START plus six bytes, 55 bits; STOP adds one. That makes 93 bits of 2.5 us,
// or 232.5 us.
constexpr Time kRead4 = 232'500ns;     // 3-byte request, 5-byte reply: 37 + 55 + 1 bits
// The request goes through, and then the MCU refuses the read address: START and one byte make 10
// bits. In total 48 bits, or 120 us.
constexpr Time kReplyRefused = 120us;  // 3-byte request, reply not acknowledged: 37 + 10 + 1
constexpr Time kCauseRead = 165us;     // 3-byte request, 2-byte reply: 37 + 28 + 1
// With the MCU silent, each of the four transfers ends at its address byte, so an attempt takes
// 110 us.
constexpr Time kSilentAttempt = 4 * kRefused;  // read, retry, cause read, its retry
// Here the MCU is alive and refuses only the register: the request and its retry fail at the
// reply, but the cause is read at the first try. 240 us and 165 us make 405 us.
constexpr Time kRefusedAttempt = 2 * kReplyRefused + kCauseRead;

// The function makes at most 11 attempts, with a 200 ms sleep after each failed one except the
// last. The test compares the virtual clock at the end exactly, which pins the number of transfers
// in each attempt as well as the number and length of the sleeps.
TEST_F(I2cLink, ReadRetryWaits200msBetweenAttemptsInVirtualTime) {
  struct Case {
    const char* what;
    std::uint16_t reg;
    // Counted from the start of the call; 0 means that the MCU answers at once. With 600 ms the
    // attempts at 0, just over 200 and just over 400 ms fail. The fourth begins after 600 ms,
    // because the bus time and the rounding of the sleeps only add to the total, so three waits
    // are expected.
    std::optional<Time> silent_for;  // nullopt: the MCU is gone
    int result;
    int waits;
    Time failed, last;  // bus time of a failed attempt and of the last one
  };
  const Case cases[] = {
      {"answers at once", 0x1004, 0ns, 0, 0, kSilentAttempt, kRead4},
      {"answers from the fourth attempt", 0x1004, 600ms, 0, 3, kSilentAttempt, kRead4},
      {"never answers", 0x1004, std::nullopt, -TARGET_EIO, 10, kSilentAttempt, kSilentAttempt},
      {"refuses the register every time", 0x1007, 0ns, -TARGET_EBADMSG, 10, kRefusedAttempt, kRefusedAttempt},
  };
  // Each failed attempt is followed by msleep(200), which ends on a tick.
  auto end_of = [](Time start, const Case& c) {
    Time t = start;
    // Walked wait by wait, not multiplied: each sleep starts when the failed attempt's last
    // transfer ends and is rounded to a tick from there, so its length depends on where it begins.
    for (int i = 0; i < c.waits; ++i) t = host::msleep_wakeup(t + c.failed, 200);
    return t + c.last;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings the MCU back to a running firmware after the case before, which may have left it
    // absent. The case that refuses a register needs an MCU that answers.
    pan.set_firmware(kFwVersion, true);
    const Time start = host.now();
    if (c.silent_for) pan.silence_until(start + *c.silent_for);
    else pan.set_absent();
    // Taken after the set-up and just before the call, so that the records read later belong to
    // this call alone.
    auto cursor = host.capture().cursor();
    std::uint32_t value = kUntouched;

    // The retries wait in virtual time: the call takes less wall time than
    // the head's time it spans (a bound against real sleeps, not a speed).
    const auto wall = std::chrono::steady_clock::now();
    EXPECT_EQ(read_retry(c.reg, 4, &value, true), c.result);
    const auto spent = std::chrono::steady_clock::now() - wall;
    EXPECT_EQ(host.now(), end_of(start, c));
    // Left out when there is no wait: the call then spans only 232.5 us of virtual time, and the
    // real run time of the code could well be longer than that.
    if (c.waits > 0) {
      EXPECT_LT(spent, end_of(start, c) - start);
    }
    EXPECT_EQ(value, c.result == 0 ? kFwVersion : kUntouched);

    // The waits are the gaps between one attempt's last transfer and the next.
    int waits = 0;
    const auto records = host.capture().read_new(cursor).records;
    for (std::size_t i = 1; i < records.size(); ++i) {
      const Time gap = records[i].time - records[i - 1].time;
      // Transfers of the same attempt follow each other within microseconds, so a gap of 200 ms or
      // more can only be a sleep between attempts.
      if (gap < 200ms) continue;
      ++waits;
      // The upper bound is one sleep started on a tick plus 1 ms for the bus time around it. Two
      // sleeps in a row, or a longer one, would exceed it.
      EXPECT_LT(gap, host::msleep_wakeup(0ns, 200) + 1ms);
    }
    EXPECT_EQ(waits, c.waits);
    const std::string retry = host::kformat("<6>orv: Retry to read reg=%#x from pan_mcu..", c.reg);
    const Lines log = new_log();
    // Each failed attempt logs this line once. A read that succeeds in the end has as many failed
    // attempts as waits, 3 in the second case; one that gives up also fails in its last attempt,
    // which no wait follows, so 10 waits go with 11 lines. Lines about the error-cause read name
    // 0x1001 and are not counted.
    EXPECT_EQ(std::count(log.begin(), log.end(), retry), c.result == 0 ? c.waits : c.waits + 1);
    new_bus();
  }
}

// ---------------------------------------------------------------------------
// The register names of the user-space header: the MCU's numbers, in C too.

// ---------------------------------------------------------------------------
// The fault matrix: every kind of transaction against every outcome (carried
// out, not acknowledged, wrong check byte) at each of its transfers, with an
// error cause of 0 and of 5. What it must
// give comes from a model of the transaction rules written here from their
// description (the failure table: results, log lines, transfers), not from
// the driver.

enum class Kind { WritePec, WriteNoPec, ReadPec, ReadNoPec, ErrorCause };

// The transactions' rules, walked over one outcome per transfer: '.'
// carried out, 'n' not acknowledged, 'c' the reply's check byte wrong.
class TransactionModel {
 public:
  // A model serves one run: the position in the script and the log only grow, so a second run() on
  // the same object would carry on from where the first one stopped.
  TransactionModel(std::string script, std::uint8_t cause) : script_(std::move(script)), cause_(cause) {}

  // Returns the result that the driver must give and, on the way, collects the log lines and
  // counts the transfers. Each call of next() stands for one transfer on the bus, so the order of
  // next() and the log lines here is the expected order of events.
  int run(Kind kind) {
    switch (kind) {
      case Kind::WriteNoPec:
        // With no reply to check, only 'n' can fail this write; a 'c' in the script has nothing to
        // act on and counts as carried out.
        if (next() == 'n') return fail("<3>orv: Failed to write value=0x12345678 reg=0x9000 to pan_mcu");
        return 0;
      case Kind::ReadNoPec:
        if (next() == 'n') return fail("<3>orv: Failed to read reg=0x1004 from pan_mcu");
        return 0;  // the check byte is not tested
      case Kind::WritePec:
        if (next() != 'n') return 0;  // the reply byte is not looked at
        log_.push_back(kRetryWrite);
        if (next() != 'n') return 0;
        log_.push_back(kFailedWrite);
        return after_cause("error writing reg=0x9000");
      case Kind::ReadPec: {
        char t = next();
        if (t == 'n') {
          log_.push_back(kRetryRead);
          // The retry's outcome replaces the first one, so a retry that arrives with a bad check
          // byte goes on to the CRC handling below and gets one more transfer. The script "ncc"
          // therefore uses three transfers before it fails.
          if ((t = next()) == 'n') {
            log_.push_back(kFailedRead);
            return after_cause("error reading reg=0x1004");
          }
        }
        // Here `t` belongs to a transfer that did deliver a reply, whether the first or the retry.
        // Only a bad check byte leads further.
        if (t != 'c') return 0;
        log_.push_back(kReadCrcError);
        log_.push_back(kReadCrcRetry);
        t = next();
        if (t == 'n') {
          log_.push_back(kReadFailedAfterCrc);
          return after_cause("CRC error reading reg=0x1004");
        }
        if (t != 'c') return 0;
        log_.push_back(kReadCrcError);
        // Ends at once with -EBADMSG: the MCU answered both times, and the error cause is not
        // asked for, so no transfer follows.
        return fail("<3>orv: Repeated CRC error when retrying to read reg=0x1004 from pan_mcu after CRC error",
                    -TARGET_EBADMSG);
      }
      case Kind::ErrorCause: return read_cause();
    }
    // Reached only by a value outside the enumeration. The transactions give 0 or a negative code,
    // so 1 cannot match and the comparison would fail.
    return 1;
  }
  const Lines& log() const { return log_; }
  std::size_t transfers() const { return used_; }
  // The caller's word after a successful read.
  std::uint32_t delivered(Kind kind) const { return kind == Kind::ErrorCause ? cause_ : kFwVersion; }

 private:
  // Both branches count the transfer, so used_ is the number of transfers even past the end of the
  // script, where each one counts as carried out.
  char next() { return used_ < script_.size() ? script_[used_++] : (++used_, '.'); }
  // Logs the closing line of a failed transaction and returns its code, so that the two are
  // written side by side. -EIO is the default; the callers that mean a bad check byte, or a cause
  // other than 0, pass -EBADMSG.
  int fail(std::string line, int ret = -TARGET_EIO) {
    log_.push_back(std::move(line));
    return ret;
  }
  std::string cause_crc_error() const {
    // Covers the two causes that the matrix uses; a third would need its own PEC here. The
    // received byte is the inverted one, as the script makes it: 0x1b becomes 0xe4 and 0x00
    // becomes 0xff.
    const unsigned good = cause_ ? 0x1b : 0x00;  // the PEC of the reply 05 or 00
    return "<3>orv: CRC ERROR received " + hex(good ^ 0xff) + ", calculated " + hex(good);
  }
  static std::string hex(unsigned v) {  // as the kernel's %#x prints it: 0 too as 0x0
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
  }
  // The same steps as a read with the PEC: one retry after a lost transfer, then one after a bad
  // check byte, so three transfers at most. The difference is that its failures end here with a
  // result and do not ask for a cause, which keeps the error handling from calling itself.
  int read_cause() {
    char t = next();
    if (t == 'n') {
      log_.push_back(kCauseRetry);
      if ((t = next()) == 'n') return fail(kCauseFailed);
    }
    if (t != 'c') return 0;
    log_.push_back(cause_crc_error());
    log_.push_back(kCauseCrcRetry);
    t = next();
    if (t == 'n') return fail("<3>orv: Failed retrying to read reg=0x1001 from pan_mcu after CRC error");
    if (t != 'c') return 0;
    log_.push_back(cause_crc_error());
    return fail("<3>orv: Repeated CRC error when retrying to read reg=0x1001 from pan_mcu after CRC error",
                -TARGET_EBADMSG);
  }
  // `after`: "error writing reg=0x9000" and the like.
  int after_cause(const std::string& after) {
    // The code of the failed cause read is dropped: two bad check bytes make it return -EBADMSG,
    // yet the transaction reports -EIO, because nothing is known about the cause.
    if (read_cause() != 0) return fail("<3>orv: Failed getting remote error cause from pan_mcu after " + after);
    // A cause of 5 gives -EBADMSG and a cause of 0 gives -EIO. The log line is the same in both
    // cases apart from the number.
    return fail("<3>orv: Remote error cause " + hex(cause_) + " from pan_mcu after " + after,
                cause_ ? -TARGET_EBADMSG : -TARGET_EIO);
  }

  std::string script_;
  std::uint8_t cause_;
  // Both the index of the next letter in the script and the number of transfers made so far.
  std::size_t used_ = 0;
  Lines log_;
};

// Each combination runs through the model and through the driver, and the result, the log, the
// number of transfers and the delivered word must agree. All runs share one fixture, so the loop
// has to restore the MCU's state and drain the log and the bus before each of them.
TEST_F(I2cLink, FaultMatrixGivesWhatTheRulesSay) {
  const std::pair<Kind, const char*> kinds[] = {{Kind::WritePec, "write with PEC"},
                                                {Kind::WriteNoPec, "write without PEC"},
                                                {Kind::ReadPec, "read with PEC"},
                                                {Kind::ReadNoPec, "read without PEC"},
                                                {Kind::ErrorCause, "error-cause read"}};
  auto read_error = ORV_FUNC(mod(), orv_i2c_read_error);
  // Every outcome at each of the six transfers a transaction can make at
  // most (a read with the PEC: three, and three of the error cause).
  std::vector<std::string> scripts;
  // There are three outcomes for each of six transfers, so 3 to the power of 6 = 729 scripts.
  for (int n = 0; n < 729; ++n) {
    std::string script;
    // Reads the number in base 3, lowest digit first. For n = 5 the digits are 2, 1, 0, 0, 0, 0,
    // which gives the script "cn....".
    for (int i = 0, rest = n; i < 6; ++i, rest /= 3) script += ".nc"[rest % 3];
    scripts.push_back(script);
  }
  int cases = 0, failures_seen = 0;
  for (const auto& [kind, kind_name] : kinds)
    for (const std::string& script : scripts)
      for (const std::uint8_t cause : {std::uint8_t{0}, std::uint8_t{5}}) {
        SCOPED_TRACE(std::string(kind_name) + ", script " + script + ", cause " + std::to_string(cause));
        // The frames without the PEC are those of the firmware without it.
        pan.set_firmware(kFwVersion, kind != Kind::WriteNoPec && kind != Kind::ReadNoPec);
        // Set again in each run, after the firmware has been chosen, so the cause that the model
        // is given is also the one the MCU holds.
        ASSERT_TRUE(pan.set_register(hw::pan_reg::kError, cause));
        new_log();
        new_bus();
        TransactionModel model(script, cause);
        const int expected = model.run(kind);
        // Many transactions end before the sixth letter, so this test does not ask whether the
        // script was used up; the count of bus lines below does that work. Letters left over must
        // give way to the script of the next run.
        mcu.play(script, {});
        std::uint32_t word = kUntouched;
        std::uint8_t cause_byte = 0xee;
        int ret = 0;
        switch (kind) {
          case Kind::WritePec: ret = write(0x9000, 4, 0x12345678, true); break;
          case Kind::WriteNoPec: ret = write(0x9000, 4, 0x12345678, false); break;
          case Kind::ReadPec: ret = read(0x1004, 4, &word, true); break;
          case Kind::ReadNoPec: ret = read(0x1004, 4, &word, false); break;
          // The cause byte is copied into `word`, so that the check below can treat all three
          // kinds of read alike. When it was not stored, the copy holds the marker 0xee instead of
          // kUntouched.
          case Kind::ErrorCause: ret = read_error(client, &cause_byte); word = cause_byte; break;
        }
        EXPECT_EQ(ret, expected);
        EXPECT_EQ(new_log(), model.log());
        EXPECT_EQ(bus().size(), model.transfers());
        if (kind != Kind::WritePec && kind != Kind::WriteNoPec) {
          const std::uint32_t before = kind == Kind::ErrorCause ? 0xee : kUntouched;
          EXPECT_EQ(word, expected == 0 ? model.delivered(kind) : before);
        }
        ++cases;
        failures_seen += expected != 0;
      }
  // Shows that the loops ran in full, 7290 runs. An empty list of kinds or scripts would otherwise
  // pass without having tested anything.
  EXPECT_EQ(cases, 5 * 729 * 2);
  // Shows that the model does predict failures; if it expected success throughout, the matrix
  // would say nothing about the failure paths.
  EXPECT_GT(failures_seen, 0);
}

// Ties three sources together: the header compiled as C++, the same header compiled as C, and the
// numbers that the MCU model uses. A register renumbered in only one of them is reported under its
// name.
TEST(I2cLinkRegisterMap, HeaderNamesTheMcuNumbersInCAndCpp) {
  namespace r = hw::pan_reg;
  struct Case {
    const char* name;
    unsigned int cpp;     // the header as C++ sees it
    unsigned int number;  // the pan MCU model's number (the bootloader's: as documented)
  };
  // The rows are compared with the C table by position, so a register added here must be added at
  // the same place there. The names are checked too, which makes a swapped pair show up as such.
  const Case cases[] = {
      {"ORV_REG_BL_VERSION", ORV_REG_BL_VERSION, 0x10},
      {"ORV_REG_BL_START_APP", ORV_REG_BL_START_APP, 0x81},
      {"ORV_REG_FREE_HEAP", ORV_REG_FREE_HEAP, r::kFreeHeap},
      {"ORV_REG_ERROR", ORV_REG_ERROR, r::kError},
      {"ORV_REG_RESET", ORV_REG_RESET, r::kReset},
      {"ORV_REG_POE_STATUS", ORV_REG_POE_STATUS, r::kPoeStatus},
      {"ORV_REG_FW_VERSION", ORV_REG_FW_VERSION, r::kFwVersion},
      {"ORV_REG_FW_CRC", ORV_REG_FW_CRC, r::kFwCrc},
      {"ORV_REG_BOOTLOADER_VERSION", ORV_REG_BOOTLOADER_VERSION, r::kBootloaderVersion},
      {"ORV_REG_CRC_RETRY", ORV_REG_CRC_RETRY, r::kCrcRetry},
      {"ORV_REG_GPIO_STATE_A", ORV_REG_GPIO_STATE_A, r::kGpioStateA},
      {"ORV_REG_GPIO_STATE_B", ORV_REG_GPIO_STATE_B, r::kGpioStateB},
      {"ORV_REG_TEST", ORV_REG_TEST, r::kTest},
      {"ORV_REG_MODE", ORV_REG_MODE, r::kMode},
      {"ORV_REG_POSITION", ORV_REG_POSITION, r::kPosition},
      {"ORV_REG_SPEED", ORV_REG_SPEED, r::kSpeed},
      {"ORV_REG_TARGET_SPEED", ORV_REG_TARGET_SPEED, r::kTargetSpeed},
      {"ORV_REG_TARGET_POSITION", ORV_REG_TARGET_POSITION, r::kTargetPosition},
      {"ORV_REG_STATUS", ORV_REG_STATUS, r::kStatus},
      {"ORV_REG_MOVING", ORV_REG_MOVING, r::kMoving},
      // Answered by the driver from its last sample: no MCU register.
      {"ORV_REG_CACHED_POSITION", ORV_REG_CACHED_POSITION, 0x14a1},
  };
  // Fatal on purpose: the loop below indexes the C table by the length of this one, so with a
  // shorter C table it would read past the end.
  ASSERT_EQ(orv_h_c_register_count, std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].cpp, cases[i].number);
    EXPECT_STREQ(orv_h_c_registers[i].name, cases[i].name);
    // The number seen by C is compared with the one seen by C++, and that one was compared with
    // the model's just above, so the three agree when both checks pass.
    EXPECT_EQ(orv_h_c_registers[i].number, cases[i].cpp);
  }
}

}  // namespace

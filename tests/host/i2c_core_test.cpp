// The host's I2C core, transfer path: messages carried to each address in
// turn, the first byte not acknowledged ending the whole transfer, an
// adapter that ends a transfer after its first message, the capture lines and
// the bus time of each.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fixtures/host_fixture.h"
#include "tests/fixtures/scripted_i2c_target.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using hw::Time;
using Seen = orvtest::ScriptedI2cTarget::SeenMessage;

// Two devices on adapter 0, scripted, at 0x50 and 0x64.
class I2cCoreTransfer : public orvtest::HostTest {
 protected:
  I2cCoreTransfer() {
    adapter = i2c().add_adapter(0);
    i2c().attach(0, 0x50, eeprom);
    i2c().attach(0, 0x64, mcu);
    new_bus();
  }

  host::I2cCore& i2c() { return host.service<host::I2cCore>(); }

  // One transfer of msgs; returns i2c_transfer's result and the bus time.
  int transfer(std::vector<i2c_msg>& msgs, Time* took = nullptr) {
    const Time start = host.now();
    const int ret = i2c_transfer(adapter, msgs.data(), static_cast<int>(msgs.size()));
    if (took) *took = host.now() - start;
    return ret;
  }

  static i2c_msg write_msg(std::uint16_t addr, Bytes& bytes) {
    return {addr, 0, static_cast<std::uint16_t>(bytes.size()), bytes.data()};
  }
  static i2c_msg read_msg(std::uint16_t addr, Bytes& bytes) {
    return {addr, I2C_M_RD, static_cast<std::uint16_t>(bytes.size()), bytes.data()};
  }

  i2c_adapter* adapter = nullptr;
  orvtest::ScriptedI2cTarget eeprom;  // 0x50
  orvtest::ScriptedI2cTarget mcu;     // 0x64
};

// At 400 kHz one bit is 2.5 us: START, 9 for the address byte, 9 per byte, STOP.
constexpr Time bits(unsigned n) { return Time(n * 2500); }

TEST_F(I2cCoreTransfer, MessagesToSeveralAddressesReachEachInTurn) {
  Bytes reg{0x01}, reply(2), more{0x02};
  mcu.play("r", {{0xab}});
  std::vector<i2c_msg> msgs{write_msg(0x50, reg), read_msg(0x64, reply), write_msg(0x50, more)};
  const Time start = host.now();
  Time took;
  EXPECT_EQ(transfer(msgs, &took), 3);
  EXPECT_EQ(reply, (Bytes{0xab, 0xff}));  // the stream, then idle
  EXPECT_EQ(took, bits(19 + 28 + 19 + 1));
  EXPECT_EQ(new_bus(), std::vector<std::string>{"i2c-0 0x50 w 01 0x64 r ab ff 0x50 w 02 = 3"});

  // A repeated START to another address ends a device's part: each run of
  // messages is a transfer of its own, seen at the time its START went out.
  ASSERT_EQ(eeprom.seen().size(), 2u);
  EXPECT_EQ(eeprom.seen()[0].msgs, (std::vector<Seen>{{0x50, false, {0x01}}}));
  EXPECT_EQ(eeprom.seen()[0].time, start);
  EXPECT_EQ(eeprom.seen()[1].msgs, (std::vector<Seen>{{0x50, false, {0x02}}}));
  EXPECT_EQ(eeprom.seen()[1].time, start + bits(19 + 28));
  ASSERT_EQ(mcu.seen().size(), 1u);
  EXPECT_EQ(mcu.seen()[0].msgs, (std::vector<Seen>{{0x64, true, {0xab, 0xff}}}));
  EXPECT_EQ(mcu.seen()[0].time, start + bits(19));
}

TEST_F(I2cCoreTransfer, ConsecutiveMessagesToOneAddressAreOneTransfer) {
  Bytes req{0x10, 0x01}, reply(1), other{0x07};
  mcu.play("r", {{0x05}});
  std::vector<i2c_msg> msgs{write_msg(0x64, req), read_msg(0x64, reply), write_msg(0x50, other)};
  EXPECT_EQ(transfer(msgs), 3);
  ASSERT_EQ(mcu.seen().size(), 1u);
  EXPECT_EQ(mcu.seen()[0].msgs, (std::vector<Seen>{{0x64, false, {0x10, 0x01}}, {0x64, true, {0x05}}}));
  EXPECT_EQ(eeprom.seen().size(), 1u);
}

// The first byte not acknowledged ends the whole transfer with STOP: later
// messages, to whatever address, never reach the bus.
TEST_F(I2cCoreTransfer, ARefusalAtAnyAddressEndsTheWholeTransfer) {
  struct Case {
    const char* what;
    std::uint16_t second;  // address of message 1
    const char* mcu_script;
    int result;
    std::string line;
    Time took;
    std::size_t eeprom_transfers;
  };
  const Case cases[] = {
      {"no device at the second address", 0x51, "", -TARGET_ENXIO, "i2c-0 0x50 w 01 0x51 w = -6", bits(19 + 10 + 1), 1},
      {"the second device does not answer", 0x64, "n", -TARGET_ENXIO, "i2c-0 0x50 w 01 0x64 w = -6", bits(19 + 10 + 1),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orvtest::ScriptedI2cTarget fresh;
    i2c().attach(0, 0x50, fresh);
    mcu.play(c.mcu_script);
    Bytes a{0x01}, b{0x02}, d{0x03};
    std::vector<i2c_msg> msgs{write_msg(0x50, a), write_msg(c.second, b), write_msg(0x50, d)};
    Time took;
    EXPECT_EQ(transfer(msgs, &took), c.result);
    EXPECT_EQ(took, c.took);
    EXPECT_EQ(new_bus(), std::vector<std::string>{c.line});
    EXPECT_EQ(fresh.seen().size(), c.eeprom_transfers);
    i2c().attach(0, 0x50, eeprom);
  }
}

TEST_F(I2cCoreTransfer, AnAdapterCanEndATransferAfterItsFirstMessage) {
  Bytes req{0x10, 0x04, 0x97}, reply(5, 0xee), lone{0x00};
  std::vector<i2c_msg> two{write_msg(0x64, req), read_msg(0x64, reply)};
  std::vector<i2c_msg> one{write_msg(0x64, lone)};

  // Let one two-message transfer pass, then end the next two early. A
  // transfer of one message cannot end early and does not count.
  i2c().end_after_first_message(0, 2, 1);
  Time took;
  EXPECT_EQ(transfer(two, &took), 2);
  EXPECT_EQ(transfer(one), 1);
  EXPECT_EQ(transfer(two, &took), 1);
  EXPECT_EQ(took, bits(1 + 9 + 27 + 1));  // the request alone, then STOP
  reply.assign(5, 0xee);
  EXPECT_EQ(transfer(two), 1);
  EXPECT_EQ(reply, Bytes(5, 0xee)) << "the reply was never fetched";
  EXPECT_EQ(transfer(two), 2);
  EXPECT_EQ(new_bus(), (std::vector<std::string>{"i2c-0 0x64 w 10 04 97 r ff ff ff ff ff = 2", "i2c-0 0x64 w 00 = 1",
                                                 "i2c-0 0x64 w 10 04 97 = 1", "i2c-0 0x64 w 10 04 97 = 1",
                                                 "i2c-0 0x64 w 10 04 97 r ff ff ff ff ff = 2"}));
  // The device saw a lone write where the transfer ended.
  ASSERT_EQ(mcu.seen().size(), 5u);
  EXPECT_EQ(mcu.seen()[2].msgs, (std::vector<Seen>{{0x64, false, {0x10, 0x04, 0x97}}}));

  // A new setting replaces the old one; 0 ends nothing.
  i2c().end_after_first_message(0, 5);
  i2c().end_after_first_message(0, 0);
  EXPECT_EQ(transfer(two), 2);
}

TEST_F(I2cCoreTransfer, MalformedTransfersAreRefusedUnsent) {
  Bytes byte{0x00};
  i2c_msg good = write_msg(0x64, byte);
  i2c_msg no_buffer{0x64, 0, 1, nullptr};
  std::vector<i2c_msg> with_hole{good, no_buffer};
  EXPECT_EQ(i2c_transfer(adapter, &good, 0), -TARGET_EINVAL);
  EXPECT_EQ(i2c_transfer(adapter, nullptr, 1), -TARGET_EINVAL);
  EXPECT_EQ(i2c_transfer(adapter, with_hole.data(), 2), -TARGET_EINVAL);
  EXPECT_EQ(new_bus(), std::vector<std::string>{});
  EXPECT_TRUE(mcu.seen().empty());
}

}  // namespace

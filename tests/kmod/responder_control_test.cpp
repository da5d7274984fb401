// The responder's control socket commands: `hw` and `fault` steps reach its
// models exactly as the simulator's steps reach the simulator's, through the
// step library, with the parser's own messages for a step it refuses.
#include <gtest/gtest.h>

#include <string>

#include "guest_clock.h"
#include "head.h"
#include "head_control.h"

namespace orvtest {
namespace {

class ResponderControl : public ::testing::Test {
 protected:
  std::string run(const std::string& command) { return control_.execute(command); }

  // A one-byte write to the pan MCU, now: where the transfer stopped.
  hw::I2cStop pan_write() {
    std::uint8_t byte = 0x10;
    hw::I2cMessage msg{head_.pan.address(), false, std::span(&byte, 1)};
    return head_.pan.transfer(std::span(&msg, 1), responder::guest_now()).stop;
  }

  responder::Head head_;
  responder::HeadControl control_{head_};
};

// `hw pan reg` of the position places the motor (what a bus read then
// sees), of the mode commands it, of a plain register stores the value.
TEST_F(ResponderControl, RegisterStepsTakeTheRolesOfTheSimulator) {
  EXPECT_EQ(run("hw pan reg 0x1421 -2000"), "ok\n");
  EXPECT_EQ(run("get pan 0x1421"), "ok\n0xfffff830\n");
  EXPECT_EQ(run("hw tilt reg 0x27 0x12345678"), "ok\n");
  EXPECT_EQ(run("get tilt 0x27"), "ok\n0x12345678\n");
  EXPECT_EQ(run("hw pan reg 0x1422 5").rfind("error: register 0x1422 (speed) follows the motor's motion", 0), 0u);
}

TEST_F(ResponderControl, ShowRepliesTheTranscriptLine) {
  EXPECT_EQ(run("hw pan firmware 41"), "ok\n");
  const std::string reply = run("hw pan show");
  EXPECT_EQ(reply.rfind("ok\nhw pan mode=application version=41 crc=0x", 0), 0u) << reply;
  EXPECT_EQ(run("hw pan absent"), "ok\n");
  EXPECT_EQ(run("hw pan show").rfind("ok\nhw pan mode=off version=", 0), 0u);
}

// A fault step takes effect on the next transfer; a silence is the
// responder's own command, with the script's durations.
TEST_F(ResponderControl, FaultsAndSilences) {
  EXPECT_EQ(run("fault pan nak 1 after 1   # comment"), "ok\n");
  EXPECT_NE(pan_write(), hw::I2cStop::AddressNak);
  EXPECT_EQ(pan_write(), hw::I2cStop::AddressNak);
  EXPECT_NE(pan_write(), hw::I2cStop::AddressNak);
  EXPECT_EQ(run("fault pan silence 500ms"), "ok\n");
  EXPECT_EQ(pan_write(), hw::I2cStop::AddressNak);
  EXPECT_EQ(run("fault tilt silence 2"), "error: duration '2' needs a unit: ns, us, ms or s\n");
  EXPECT_EQ(run("fault pan nak -1").rfind("error: N -1 is out of range", 0), 0u);
}

TEST_F(ResponderControl, OnlyHwAndFaultStepsAreCommands) {
  EXPECT_EQ(run("load"), "error: unknown command\n");
  EXPECT_EQ(run("fault pan bogus 1").rfind("error: unknown step 'fault pan bogus'", 0), 0u);
  EXPECT_EQ(run("get pan 0x9999"), "error: no such register 0x9999\n");
}

}  // namespace
}  // namespace orvtest

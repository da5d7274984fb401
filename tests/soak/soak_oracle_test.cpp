// The soak's oracle on short logs written by hand: what it must accept and
// what it must report, case by case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/orv.h"
#include "tests/soak/soak_oracle.h"

namespace {

using soak::Event;
using Kind = Event::Kind;

// With `pass` set, the value counts as one a sampling pass got, the only kind that "position" and
// "pt_speed" may publish. PositionFromAUserRead writes its event out without the flag, so the same
// 35600 must be reported there.
Event served_to_pass(std::uint16_t reg, std::uint32_t value) {
  return {.kind = Kind::PanServed, .pass = true, .reg = reg, .value = value};
}
// The words stand in record order. In "position" the second is tiltPos: raw tilt 4 gives 57599,
// one below the 57600 of raw 0. In "move" the flags come first and the pan target last: raw 100000
// less 35200, over 4, is 16200, while raw 0 wraps from -8800 to 48800.
Event record(const char* name, std::vector<std::int32_t> words) {
  return {.kind = Kind::Record, .name = name, .words = std::move(words)};
}
// `value` is the raw one sent, before scaling: a tilt speed of 8000, halved by the factor 2048 and
// then quartered, is the 1000 a "move" may show with either sign.
Event command(std::uint32_t devid, std::uint16_t reg, std::uint32_t value) {
  return {.kind = Kind::Command, .devid = devid, .reg = reg, .value = value};
}
// `size` is what the program asked for, which may differ from the register's width; the oracle
// takes the width from its own table.
Event read_ok(std::uint32_t devid, std::uint16_t reg, std::uint8_t size, std::uint32_t value) {
  return {.kind = Kind::ReadOk, .devid = devid, .reg = reg, .size = size, .value = value, .name = "read"};
}

struct Case {
  const char* name;
  std::vector<Event> events;
  // An exact count, so a log that draws a second failure line for the same mistake fails its case
  // as well.
  std::size_t failures;
};

class Oracle : public ::testing::TestWithParam<Case> {};

TEST_P(Oracle, JudgesTheLog) {
  const soak::Widths widths = {{ORV_REG_POSITION, 4}, {ORV_REG_SPEED, 4}, {ORV_REG_TEST, 4}, {ORV_REG_ERROR, 1}};
  // The load comes first in the log, so the checks start from raw 0 positions. That is why a
  // tiltPos of 57600 is accepted in cases without any tilt read.
  std::vector<Event> events = {{.kind = Kind::Load}};
  events.insert(events.end(), GetParam().events.begin(), GetParam().events.end());
  const soak::Verdict v = soak::check(events, widths);
  std::string text;
  for (const auto& f : v.failures) text += f + "\n";
  EXPECT_EQ(v.failures.size(), GetParam().failures) << text;
}

// Raw 35200 + 400 is published as 100; a speed of -7 as -1.
const Case kCases[] = {
    {"PositionFromAPass", {served_to_pass(ORV_REG_POSITION, 35600), record("position", {100, 57600, 57600, 57600})},
     0},
    {"PositionNoPassGot", {served_to_pass(ORV_REG_POSITION, 35600), record("position", {101, 57600, 57600, 57600})},
     1},
    {"PositionFromAUserRead",
     {{.kind = Kind::PanServed, .reg = ORV_REG_POSITION, .value = 35600},
      record("position", {100, 57600, 57600, 57600})},
     1},
    {"PositionKeptAfterAFailedRead",
     {served_to_pass(ORV_REG_POSITION, 35600), record("position", {100, 57600, 57600, 57600}),
      {.kind = Kind::TiltServed, .pass = true, .reg = 0x21, .value = 4},
      record("position", {100, 57599, 57600, 57600})},
     0},
    {"PositionUnchanged",
     {served_to_pass(ORV_REG_POSITION, 35600), record("position", {100, 57600, 57600, 57600}),
      record("position", {100, 57600, 57600, 57600})},
     1},
    {"SpeedQuarterTowardZero", {served_to_pass(ORV_REG_SPEED, 0xfffffff9), record("pt_speed", {1, -1, 0})}, 0},
    {"SpeedRoundedDown", {served_to_pass(ORV_REG_SPEED, 0xfffffff9), record("pt_speed", {1, -2, 0})}, 1},
    {"SpeedFlagsWithoutTheSpeed", {served_to_pass(ORV_REG_SPEED, 0xfffffff9), record("pt_speed", {0, -1, 0})}, 1},
    {"MoveFromCommands",
     {command(ORV_DEVID_PAN, ORV_REG_TARGET_SPEED, 4000), command(ORV_DEVID_PAN, ORV_REG_TARGET_POSITION, 100000),
      record("move", {0x45, 1000, 0, 0, 16200})},
     0},
    {"MoveSpeedNeverCommanded",
     {command(ORV_DEVID_PAN, ORV_REG_TARGET_SPEED, 4000), record("move", {0x45, 999, 0, 0, 48800})}, 1},
    {"MoveFactorScalesTheSpeed",
     {command(ORV_DEVID_TILT, ORV_REG_TARGET_SPEED, 8000),
      {.kind = Kind::Factor, .devid = ORV_DEVID_TILT, .value = 2048},
      record("move", {0xaa, 0, -1000, 57600, 0})},
     0},
    {"MovePendingWithoutMoving",
     {command(ORV_DEVID_PAN, ORV_REG_TARGET_SPEED, 4000), record("move", {0x44, 0, 0, 0, 48800})}, 1},
    {"ReadOfAServedValue", {{.kind = Kind::PanServed, .reg = ORV_REG_TEST, .value = 7}, read_ok(1, ORV_REG_TEST, 4, 7)},
     0},
    {"ReadOfAValueNeverServed",
     {{.kind = Kind::PanServed, .reg = ORV_REG_TEST, .value = 7}, read_ok(1, ORV_REG_TEST, 4, 8)}, 1},
    // A 1-byte register read with size 2: its value, then its check byte.
    {"ReadOfTheReplyStream",
     {{.kind = Kind::PanServed, .reg = ORV_REG_ERROR, .value = 5}, read_ok(1, ORV_REG_ERROR, 2, 0x051b)}, 0},
    {"CachedPositionNoPassGot", {read_ok(1, ORV_REG_CACHED_POSITION, 4, 35600)}, 1},
};

// The case name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Log, Oracle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

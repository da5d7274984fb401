// Several programs use "pantilt" at once, on both MCUs, while the sampling
// cycle runs: every call must succeed with the value its MCU holds, nothing
// may deadlock, and no task may hold two of the module's locks (the lock
// checker fails the test). The virtual clock runs one task at a time between
// blocking points, so the same runs on the real clock too, where the threads
// truly overlap (and ThreadSanitizer sees them do it).
#include <memory>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/driver/control_device_fixture.h"

namespace {

using orvtest::Command;
using orvtest::Move;

constexpr int kThreads = 4;
constexpr int kRounds = 150;
// What the MCUs hold in registers nothing writes: each read must return it.
constexpr std::uint32_t kPanMark = 0x9A5A0001;
constexpr std::uint32_t kTiltMark = 0x7A5A0002;

struct ClockCase {
  const char* name;
  host::ClockMode mode;
};
std::ostream& operator<<(std::ostream& os, const ClockCase& c) { return os << c.name; }

class ControlDeviceConcurrency : public orvtest::ControlDeviceTest,
                                 public ::testing::WithParamInterface<ClockCase> {
 protected:
  ControlDeviceConcurrency() : ControlDeviceTest(orvtest::Head{.clock = GetParam().mode}) {}

  // One program's calls; what went wrong, if anything, as text.
  static void program(int id, std::vector<std::string>& failures) {
    host::Process proc("user" + std::to_string(id));
    host::AddressSpace& mem = proc.memory();
    const unsigned long rec = mem.map(sizeof(orv_access_reg_req), host::UserProt::ReadWrite);
    const int fd = proc.open("pantilt");
    if (fd < 0) {
      failures.push_back("open: " + std::to_string(fd));
      return;
    }
    auto access = [&](std::uint32_t cmd, std::uint32_t value, std::uint32_t* out) {
      mem.store_value(rec, orv_access_reg_req{cmd, value, 0, {}});
      const long ret = proc.ioctl(fd, ORV_IOC_ACCESS_REG, rec);
      if (out) *out = mem.get<orv_access_reg_req>(rec)->value;
      return ret;
    };
    for (int round = 0; round < kRounds; ++round) {
      const int op = (id / 2 + round) % 6;  // two programs at a time make the same call
      std::uint32_t value = 0;
      long ret = 0;
      std::uint32_t expect = 0;
      bool check = false;
      switch (op) {
        case 0:
          ret = access(orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, ORV_REG_TEST), 0, &value);
          expect = kPanMark, check = true;
          break;
        case 1:  // SPI register 0x2D: the target position, untracked as 0x002D
          ret = access(orv_cmd(ORV_CMD_READ, ORV_DEVID_TILT, 4, 0x002D), 0, &value);
          expect = kTiltMark, check = true;
          break;
        case 2:
          ret = access(orv_cmd(ORV_CMD_WRITE, ORV_DEVID_PAN, 4, ORV_REG_MODE), 1, nullptr);
          break;
        case 3:
          ret = access(orv_cmd(ORV_CMD_WRITE, ORV_DEVID_TILT, 4, ORV_REG_TARGET_SPEED), 1600, nullptr);
          break;
        case 4:
          ret = access(orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, ORV_REG_CACHED_POSITION), 0, &value);
          break;
        case 5: {
          mem.store_value(rec, orv_speed_comp_req{static_cast<std::uint32_t>(1 + id % 2), 4096});
          ret = proc.ioctl(fd, ORV_IOC_SET_SPEED_COMP, rec);
          break;
        }
      }
      if (ret != 0 || (check && value != expect))
        failures.push_back("user" + std::to_string(id) + " round " + std::to_string(round) + " op " +
                           std::to_string(op) + ": ret " + std::to_string(ret) + " value " +
                           std::to_string(value));
    }
    proc.close(fd);
  }
};

TEST_P(ControlDeviceConcurrency, EachProgramGetsItsMcusValue) {
  command_pan(Command{1, 1600, 0});
  command_tilt(Command{1, 1600, 0});
  ASSERT_TRUE(pan.set_register(hw::pan_reg::kTest, kPanMark));
  ASSERT_TRUE(tilt.set_register(hw::tilt_reg::kTargetPosition, kTiltMark));
  const auto passes_before = passes();

  std::vector<std::vector<std::string>> failures(kThreads);
  {
    // Each program is attached to the clock before it starts; joining them
    // waits through the clock, so time goes on while they run.
    std::vector<std::unique_ptr<orvtest::HelperTask>> programs;
    for (int id = 0; id < kThreads; ++id)
      programs.push_back(std::make_unique<orvtest::HelperTask>(
          "user" + std::to_string(id), [&, id] { program(id, failures[id]); }));
    for (auto& p : programs) p->join();
  }

  for (const auto& f : failures) EXPECT_EQ(f, std::vector<std::string>{});
  EXPECT_GT(passes() - passes_before, 0u) << "the sampling cycle ran meanwhile";
  // Nothing was lost: the last "move" published is the tracker's state
  // (read under its lock: on the real clock a pass may be running).
  struct mutex* m = &var<struct mutex>("dc_moving_mutex");
  mutex_lock(m);
  const std::optional<Move> published = last<Move>("move");
  const Move state = var<Move>("move_data");
  mutex_unlock(m);
  EXPECT_EQ(published, state);
  new_log();
}

INSTANTIATE_TEST_SUITE_P(Clock, ControlDeviceConcurrency,
                         ::testing::Values(ClockCase{"Virtual", host::ClockMode::Virtual},
                                           ClockCase{"Real", host::ClockMode::Real}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

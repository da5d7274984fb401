// Removal of the pan MCU while control-device requests and sampling passes
// use its record: removal withdraws the record and waits until the last
// user has given it back, and only then frees it. In virtual time the
// removal is placed inside a request's and a pass's transfer, so the order
// is exact; the race runs on the real clock too, where threads truly
// overlap and AddressSanitizer sees any use after the free.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/firmware_fixture.h"
#include "tests/fixtures/motion_fixture.h"
#include "tools/fwgen/fwgen.h"

extern "C" {
#include <linux/delay.h>
#include <linux/poll.h>
}

namespace {

using namespace std::chrono_literals;
using orvtest::Command;
using Lines = std::vector<std::string>;

constexpr unsigned kSlowBusHz = 10000;  // a 4-byte read with the PEC: 93 bits, 9.3 ms
const std::string kNoPan = "<3>orv: orv_dev_access_reg_handler() i2c_client not initialized for devid 1";

struct Result {
  long ret = 0;
  std::uint32_t value = 0;
};

// One program's read of a pan register through "pantilt", on its own thread.
Result read_pan(std::uint16_t reg) {
  host::Process proc("reader");
  orv_access_reg_req req{orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, reg), 0, 0, {}};
  const unsigned long addr = proc.memory().put(req);
  const int fd = proc.open("pantilt");
  if (fd < 0) return {fd, 0};
  const long ret = proc.ioctl(fd, ORV_IOC_ACCESS_REG, addr);
  proc.close(fd);
  return {ret, proc.memory().get<orv_access_reg_req>(addr)->value};
}

class RemovalInFlight : public orvtest::MotionTest {
 protected:
  RemovalInFlight() : MotionTest(orvtest::Head{.pan_bus_hz = kSlowBusHz}) {}

  // When the last transfer to the pan MCU since the cursor ended.
  host::Time last_transfer_end() {
    const auto frames = orvtest::frames_since(host, cursor_, kSlowBusHz);
    EXPECT_FALSE(frames.empty());
    return frames.empty() ? host::Time{} : frames.back().end;
  }
  hw::Capture::Cursor cursor_ = host.capture().cursor();
};

// A request holds the record, in the middle of its transfer, when the
// removal begins: the removal returns only after the request has finished
// with it. A request that comes while the removal waits finds no pan MCU.
TEST_F(RemovalInFlight, RemovalWaitsForTheRequestThatHoldsTheRecord) {
  orvtest::frames_since(host, cursor_, kSlowBusHz);
  const host::Time t0 = host.now();
  Result first, late;
  orvtest::HelperTask request("request", [&] { first = read_pan(ORV_REG_FW_VERSION); });
  orvtest::HelperTask latecomer("latecomer", [&] {
    host::sleep_until(t0 + 2ms, "latecomer");
    late = read_pan(ORV_REG_FW_VERSION);
  });
  host.advance(1ms);  // the request is on the bus
  remove_pan();
  const host::Time removed = host.now();
  request.join();
  latecomer.join();

  EXPECT_EQ(first.ret, 0);
  EXPECT_EQ(first.value, hw::PanMcu::kDefaultFirmwareVersion);
  EXPECT_GE(removed, last_transfer_end()) << "the record was freed under the request";
  EXPECT_EQ(late.ret, -1);
  const Lines log = new_log();
  EXPECT_NE(std::find(log.begin(), log.end(), kNoPan), log.end());
}

// "pantilt" polled by a program of its own, at once.
int poll_pan() {
  host::Process proc("poller");
  const int fd = proc.open("pantilt");
  if (fd < 0) return fd;
  const int events = proc.poll(fd, POLLIN, 0ms);
  proc.close(fd);
  return events;
}

// Poll agrees with the requests: while the removal waits for the record,
// a request finds no pan MCU, and poll reports the device gone.
TEST_F(RemovalInFlight, PollReportsThePanMcuGoneOnceTheRemovalBegins) {
  const host::Time t0 = host.now();
  EXPECT_EQ(poll_pan(), 0);
  int during = -1;
  orvtest::HelperTask request("request", [&] { read_pan(ORV_REG_FW_VERSION); });
  orvtest::HelperTask poller("poller", [&] {
    host::sleep_until(t0 + 2ms, "poller");
    during = poll_pan();
  });
  host.advance(1ms);  // the request holds the record, on the bus until 9.3 ms
  remove_pan();
  request.join();
  poller.join();
  EXPECT_EQ(during, POLLERR | POLLHUP);
  EXPECT_EQ(poll_pan(), POLLERR | POLLHUP);
  new_log();
}

// A new probe of the pan MCU: until it has finished (an upgrade of seconds
// here) requests find no pan MCU, and poll says so; then both have it.
TEST_F(RemovalInFlight, PollReportsThePanMcuGoneUntilItsProbeHasFinished) {
  orvtest::FirmwareDir dir;
  dir.use(host);
  dir.put("pan_mcu.hex", fwgen::generate({.data_bytes = 64, .version = 41}).text);
  remove_pan();
  const host::Time t0 = host.now();
  int during = -1;
  Result read;
  orvtest::HelperTask poller("poller", [&] {
    host::sleep_until(t0 + 1s, "poller");  // the probe waits 5 s for the firmware to wind down
    during = poll_pan();
    read = read_pan(ORV_REG_FW_VERSION);
  });
  add_pan();
  poller.join();
  EXPECT_EQ(during, POLLERR | POLLHUP);
  EXPECT_EQ(read.ret, -1);
  EXPECT_EQ(poll_pan(), 0);
  EXPECT_EQ(read_pan(ORV_REG_FW_VERSION).value, 41u);
  new_log();
}

// The same for a sampling pass that reads the pan MCU when the removal
// begins; later passes leave the pan MCU alone.
TEST_F(RemovalInFlight, RemovalWaitsForTheSamplingPassThatHoldsTheRecord) {
  advance_past_tick(1);
  command_pan(Command{1, 1600, 0});  // three writes of 9.3 ms: sampling from tick 4
  advance_to_tick(4);
  orvtest::frames_since(host, cursor_, kSlowBusHz);
  const auto before = passes();
  host.advance(1ms);  // the pass of tick 4 is reading the pan MCU
  remove_pan();
  const host::Time removed = host.now();
  EXPECT_GE(removed, last_transfer_end()) << "the record was freed under the pass";
  EXPECT_GE(removed, tick(4) + 2 * 9300us) << "both of its reads";
  // The pass gave the record back before its work function returned: let
  // that return (time stays before tick 6) before the runs are counted.
  host.advance_to(removed);
  EXPECT_EQ(passes() - before, 1u);

  pan.reset_counters();
  const auto later = passes();
  advance_past_tick(20);
  EXPECT_GT(passes() - later, 0u) << "the motor still counts as moving";
  EXPECT_EQ(pan.counters().transfers, 0u);
}

struct ClockCase {
  const char* name;
  host::ClockMode mode;
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class RemovalRace : public orvtest::MotionTest, public ::testing::WithParamInterface<ClockCase> {
 protected:
  RemovalRace() : MotionTest(orvtest::Head{.clock = GetParam().mode}) {}
};

constexpr int kReaders = 3;
constexpr int kReplugs = 25;
constexpr std::uint32_t kMark = 0x9A5A0001;  // in register 0x9000, which nothing writes

// Programs read the pan MCU without pause while both motors run (a pass
// every period) and the pan MCU is unplugged and plugged again and again.
// Each read either gets the MCU's value or finds no pan MCU; nothing else,
// and nothing touches a freed record.
TEST_P(RemovalRace, ReadersAndPassesAcrossRepeatedRemovals) {
  command_pan(Command{1, 1600, 0});
  command_tilt(Command{1, 1600, 0});
  ASSERT_TRUE(pan.set_register(hw::pan_reg::kTest, kMark));
  const auto passes_before = passes();
  std::atomic<bool> stop = false;
  std::vector<Lines> failures(kReaders);
  std::vector<int> served(kReaders, 0), refused(kReaders, 0);
  {
    std::vector<std::unique_ptr<orvtest::HelperTask>> readers;
    for (int id = 0; id < kReaders; ++id)
      readers.push_back(std::make_unique<orvtest::HelperTask>("reader" + std::to_string(id), [&, id] {
        while (!stop) {
          const Result r = read_pan(ORV_REG_TEST);
          if (r.ret == 0 && r.value == kMark) ++served[id];
          else if (r.ret == -1) {
            ++refused[id];
            usleep_range(500, 500);  // no bus time to wait for: let time go on
          } else failures[id].push_back("ret " + std::to_string(r.ret) + " value " + std::to_string(r.value));
        }
      }));
    for (int i = 0; i < kReplugs; ++i) {
      host.advance(2ms);
      remove_pan();
      host.advance(1ms);
      add_pan();
    }
    host.advance(2ms);
    stop = true;
    for (auto& r : readers) r->join();
  }
  for (int id = 0; id < kReaders; ++id) {
    EXPECT_EQ(failures[id], Lines{}) << "reader " << id;
    EXPECT_GT(served[id], 0) << "reader " << id;
  }
  int refusals = 0;
  for (int n : refused) refusals += n;
  EXPECT_GT(refusals, 0) << "no read fell into a removal";
  EXPECT_GT(passes() - passes_before, 0u);
  new_log();
}

INSTANTIATE_TEST_SUITE_P(Clock, RemovalRace,
                         ::testing::Values(ClockCase{"Virtual", host::ClockMode::Virtual},
                                           ClockCase{"Real", host::ClockMode::Real}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

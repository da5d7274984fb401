// The tilt SPI link of the module: bring-up and teardown of the SPI master
// device and the tilt MCU's SPI device, and register exchanges in 5-byte
// frames, against the host's SPI core, its "spi_tamrix_iop" controller and
// the tilt MCU model. Module start brings the link up; the tests call the
// link's functions through kallsyms from the test thread (process context).
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/fixtures/host_fixture.h"
#include "hw/tilt_mcu.h"
#include "host/bus/platform_bus.h"
#include "host/bus/spi_core.h"
#include "host/bus/spi_tamrix_iop.h"
#include "host/mm/memory.h"

extern "C" {
#include <linux/slab.h>
}
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/orv_internal.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
namespace reg = hw::tilt_reg;

constexpr std::uint32_t kUntouched = 0xdeadbeef;
constexpr std::uint8_t kStatusUntouched = 0xee;
const char* const kNoMaster = "<3>start_motor_control: Failed to get spi tilt device";

struct Exchange {
  int ret;
  std::uint32_t value;
  std::uint8_t status;
};

class TiltLinkTest : public orvtest::HostTest {
 protected:
  void SetUp() override {
    host.service<host::SpiTamrixIop>().attach(0, tilt);
    ASSERT_EQ(load_module(), 0);
    new_bus();
    new_log();
  }

  int start() { return ORV_FUNC(mod(), start_motor_control)(); }
  void stop() { ORV_FUNC(mod(), stop_motor_control)(); }
  Exchange send(int rw, unsigned reg, std::uint32_t value = kUntouched) {
    Exchange x{0, value, kStatusUntouched};
    x.ret = ORV_FUNC(mod(), orv_send_spi)(rw, reg, &x.value,
                                                                                       &x.status);
    return x;
  }
  void queue_status(std::vector<std::uint8_t> statuses) { tilt.queue_status(statuses); }

  // The bus lines since the last call against patterns, in which ".."
  // stands for a byte the driver may choose (the first read request's
  // filler): so a frame's length and every fixed byte are still checked.
  void expect_bus(const Lines& patterns) {
    const Lines bus = new_bus();
    ASSERT_EQ(bus.size(), patterns.size()) << testing::PrintToString(bus);
    for (std::size_t i = 0; i < bus.size(); ++i) {
      const std::regex re(std::regex_replace(patterns[i], std::regex("\\.\\."), "[0-9a-f]{2}"));
      EXPECT_TRUE(std::regex_match(bus[i], re)) << bus[i] << " is not " << patterns[i];
    }
  }

  host::Memory& memory() { return host.service<host::Memory>(); }

  void expect_nothing_registered() {
    Lines devices = host::platform_bus().devices();
    std::erase(devices, "orv");  // the module's own, while it is loaded
    EXPECT_EQ(devices, Lines{});
    EXPECT_EQ(host::platform_bus().allocated(), 0u);
    EXPECT_EQ(host::spi_core().buses(), std::vector<int>{});
    EXPECT_EQ(host::spi_core().devices(), Lines{});
    EXPECT_EQ(memory().live_objects(), 0u) << "the frame buffer was not freed";
  }

  hw::TiltMcu tilt;
};

TEST_F(TiltLinkTest, WriteSendsOneRequestAndClocksInOneIgnoredReply) {
  struct Case {
    int rw;
    unsigned reg;
    std::uint32_t value;
    Lines bus;
  };
  const Case cases[] = {
      {0, 0x1427, 0x12345678, {"spi0.0 tx a7 12 34 56 78 = 0", "spi0.0 rx 00 12 34 56 78 = 0"}},
      {2, 0x142D, 0xffff0001, {"spi0.0 tx ad ff ff 00 01 = 0", "spi0.0 rx 00 ff ff 00 01 = 0"}},
      {-1, 0x0020, 1, {"spi0.0 tx a0 00 00 00 01 = 0", "spi0.0 rx 00 00 00 00 01 = 0"}},
      // Refused by the MCU (read-only, unknown): the status byte of the reply is not 0,
      // and the write still reports 0.
      {0, 0x14A1, 5, {"spi0.0 tx a1 00 00 00 05 = 0", "spi0.0 rx 02 00 00 00 00 = 0"}},
      {0, 0x80, 6, {"spi0.0 tx 80 00 00 00 06 = 0", "spi0.0 rx 01 00 00 00 00 = 0"}},
      {0, 0xFF, 7, {"spi0.0 tx ff 00 00 00 07 = 0", "spi0.0 rx 01 00 00 00 00 = 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rw=" << c.rw << " reg=" << std::hex << c.reg);
    const Exchange x = send(c.rw, c.reg, c.value);
    EXPECT_EQ(x.ret, 0);
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(new_bus(), c.bus);
  }
  EXPECT_EQ(tilt.get_register(reg::kTargetSpeed, host.now()), 0x12345678u);
  EXPECT_EQ(tilt.get_register(reg::kTargetPosition, host.now()), 0xffff0001u);
  EXPECT_EQ(tilt.get_register(reg::kMode, host.now()), 1u);
  EXPECT_EQ(new_log(), Lines{});
}

TEST_F(TiltLinkTest, ReadTakesTheValueOfTheSecondReply) {
  tilt.set_register(reg::kPosition, 0xfffff830);  // -2000
  Exchange x = send(1, 0x21);
  EXPECT_EQ(x.ret, 0);
  EXPECT_EQ(x.value, 0xfffff830u);
  EXPECT_EQ(x.status, 0);
  // The second request carries the first reply's value bytes as its filler.
  expect_bus({"spi0.0 tx 21 .. .. .. .. = 0", "spi0.0 rx 00 ff ff f8 30 = 0", "spi0.0 tx 21 ff ff f8 30 = 0",
              "spi0.0 rx 00 ff ff f8 30 = 0"});

  // A register whose every read gives a new value: the second one counts.
  tilt.on_read(reg::kSpeed, [n = 0u](hw::Time, std::uint32_t) mutable { return ++n; });
  x = send(1, 0x1422);
  EXPECT_EQ(x.value, 2u);
  expect_bus({"spi0.0 tx 22 .. .. .. .. = 0", "spi0.0 rx 00 00 00 00 01 = 0", "spi0.0 tx 22 00 00 00 01 = 0",
              "spi0.0 rx 00 00 00 00 02 = 0"});
  EXPECT_EQ(new_log(), Lines{});
}

TEST_F(TiltLinkTest, ReadSurvivesAnMcuThatMissedItsFirstRequest) {
  struct Case {
    const char* what;
    hw::Time silent_for;  // from the start of the exchange; a frame takes 8 us
    Lines bus;
    std::uint8_t status;
  };
  const Case cases[] = {
      {"first frame lost", 4us,
       {"spi0.0 tx 21 .. .. .. .. = 0", "spi0.0 rx 04 00 00 00 00 = 0", "spi0.0 tx 21 00 00 00 00 = 0",
        "spi0.0 rx 00 00 00 04 d2 = 0"},
       hw::tilt_status::kNoRequest},
      {"first two frames lost", 12us,
       {"spi0.0 tx 21 .. .. .. .. = 0", "spi0.0 rx ff ff ff ff ff = 0", "spi0.0 tx 21 ff ff ff ff = 0",
        "spi0.0 rx 00 00 00 04 d2 = 0"},
       0xff},
  };
  tilt.set_register(reg::kPosition, 1234);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tilt.silence_until(host.now() + c.silent_for);
    const Exchange x = send(1, 0x21);
    EXPECT_EQ(x.ret, 0);
    EXPECT_EQ(x.value, 1234u);  // reply B answers the second request
    EXPECT_EQ(x.status, c.status);
    expect_bus(c.bus);
  }
}

TEST_F(TiltLinkTest, RequestsCarryTheLowSevenBitsOfTheRegister) {
  struct Case {
    unsigned reg;
    std::uint8_t spi_reg;
    std::uint32_t value;
    std::uint8_t status;
  };
  constexpr std::uint8_t kUnknown = hw::tilt_status::kUnknownRegister;
  const Case cases[] = {
      {0x21, 0x21, 1111, 0},      {0x1421, 0x21, 1111, 0},       {0x14A1, 0x21, 1111, 0},
      {0x146F, 0x6F, 0x80000000, 0}, {0x80, 0x00, 0, kUnknown}, {0xFF, 0x7F, 0, kUnknown},
      {0xFFFF, 0x7F, 0, kUnknown},
  };
  tilt.set_register(reg::kPosition, 1111);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.reg);
    const Exchange x = send(1, c.reg);
    EXPECT_EQ(x.ret, 0);
    EXPECT_EQ(x.value, c.value);
    EXPECT_EQ(x.status, c.status);
    char request[40];
    std::snprintf(request, sizeof request, "spi0.0 tx %02x .. .. .. .. = 0", c.spi_reg);
    expect_bus({request, "spi0.0 rx .. .. .. .. .. = 0", request, "spi0.0 rx .. .. .. .. .. = 0"});
  }
}

TEST_F(TiltLinkTest, ReadStatusIsTheOrOfBothReplies) {
  struct Case {
    const char* what;
    unsigned reg;
    std::vector<std::uint8_t> queued;  // status bytes of the four frames' replies
    std::uint8_t status;
  };
  const Case cases[] = {
      {"reply A 0x01, reply B 0x04", 0x21, {0x00, 0x01, 0x00, 0x04}, 0x05},
      {"replies in request frames do not count", 0x21, {0x80, 0x00, 0x80, 0x00}, 0x00},
      {"the same bit twice", 0x21, {0x00, 0x02, 0x00, 0x02}, 0x02},
      {"reply B alone", 0x21, {0x00, 0x00, 0x00, 0x40}, 0x40},
      {"reply A alone", 0x21, {0x00, 0xc0, 0x00, 0x00}, 0xc0},
      {"a register the MCU lacks", 0x7E, {}, hw::tilt_status::kUnknownRegister},
  };
  tilt.set_register(reg::kPosition, 77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    queue_status(c.queued);
    const Exchange x = send(1, c.reg);
    EXPECT_EQ(x.ret, 0);
    EXPECT_EQ(x.status, c.status);
    if (c.reg == 0x21) {
      EXPECT_EQ(x.value, 77u);
    }
  }
}

TEST_F(TiltLinkTest, FailingFrameStopsTheExchange) {
  struct Case {
    int rw;
    unsigned reg;
    unsigned failing;  // the frame of the exchange that fails (1-based)
    Lines bus;
    std::string log;
  };
  const std::string read_log = "<3>orv: spiSend: addr=0x21, r/w=1";
  const Case cases[] = {
      {1, 0x1421, 1, {"spi0.0 tx 21 .. .. .. .. = -5"}, read_log},
      {1, 0x1421, 2, {"spi0.0 tx 21 .. .. .. .. = 0", "spi0.0 = -5"}, read_log},
      {1, 0x1421, 3,
       {"spi0.0 tx 21 .. .. .. .. = 0", "spi0.0 rx 00 00 00 00 2a = 0", "spi0.0 tx 21 00 00 00 2a = -5"},
       read_log},
      {1, 0x1421, 4,
       {"spi0.0 tx 21 .. .. .. .. = 0", "spi0.0 rx 00 00 00 00 2a = 0", "spi0.0 tx 21 00 00 00 2a = 0",
        "spi0.0 = -5"},
       read_log},
      {0, 0x1427, 1, {"spi0.0 tx a7 00 00 00 09 = -5"}, "<3>orv: spiSend: addr=0x27, r/w=0"},
      {0, 0x1427, 2, {"spi0.0 tx a7 00 00 00 09 = 0", "spi0.0 = -5"}, "<3>orv: spiSend: addr=0x27, r/w=0"},
      {2, 0x1427, 1, {"spi0.0 tx a7 00 00 00 09 = -5"}, "<3>orv: spiSend: addr=0x27, r/w=2"},
      {0, 0x80, 2, {"spi0.0 tx 80 00 00 00 09 = 0", "spi0.0 = -5"}, "<3>orv: spiSend: addr=0x0, r/w=0"},
  };
  tilt.set_register(reg::kPosition, 42);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rw=" << c.rw << " frame " << c.failing);
    tilt.reset_counters();
    tilt.fail_frame(c.failing);
    const Exchange x = send(c.rw, c.reg, c.rw == 1 ? kUntouched : 9);
    EXPECT_EQ(x.ret, -TARGET_EIO);
    EXPECT_EQ(x.value, c.rw == 1 ? kUntouched : 9u);
    expect_bus(c.bus);
    EXPECT_EQ(new_log(), Lines{c.log});
    EXPECT_EQ(tilt.counters().frames, c.failing);  // nothing after the failing frame
  }
  // The link works again at once.
  EXPECT_EQ(send(1, 0x21).value, 42u);
}

TEST_F(TiltLinkTest, FramesTakeBusTimeAtFiveMegahertz) {
  hw::Time before = host.now();
  send(0, 0x1427, 1);
  EXPECT_EQ(host.now() - before, 16us);  // 2 frames x 40 bits at 5 MHz
  before = host.now();
  send(1, 0x1421);
  EXPECT_EQ(host.now() - before, 32us);
}

TEST_F(TiltLinkTest, StartBringsUpTheMasterAndTheTiltDeviceAndStopTakesThemDown) {
  auto& platform = host::platform_bus();
  auto& spi = host::spi_core();
  void* pins = mod().symbol("tilt_gpio_data");
  // Round 0: the link as module start left it; round 1: started again after a stop.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    platform_device* pdev = platform.find("spi_tamrix_iop.0");
    ASSERT_NE(pdev, nullptr);
    EXPECT_EQ(mod().var<platform_device*>("pdev_tilt"), pdev);
    EXPECT_STREQ(pdev->name, "spi_tamrix_iop");
    EXPECT_EQ(pdev->id, 0);
    ASSERT_NE(platform.driver_of(pdev), nullptr);
    EXPECT_STREQ(platform.driver_of(pdev)->driver.name, "spi_tamrix_iop");
    ASSERT_EQ(pdev->num_resources, 1u);
    const resource& res = pdev->resource[0];
    EXPECT_STREQ(res.name, "controller_data_ptr");
    EXPECT_EQ(res.start, reinterpret_cast<std::uintptr_t>(pins));
    EXPECT_EQ(res.end, res.start);
    EXPECT_EQ(res.flags, 0u);
    EXPECT_EQ(res.desc, 0u);
    EXPECT_EQ(res.parent, nullptr);
    EXPECT_EQ(res.sibling, nullptr);
    EXPECT_EQ(res.child, nullptr);
    const auto link = host.service<host::SpiTamrixIop>().link("spi_tamrix_iop.0");
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->bus_num, 0);
    EXPECT_EQ(link->pins, (std::array<std::string, 4>{"PB0", "PB3", "PB2", "PB1"}));

    const spi_device* dev = spi.find_device("spi0.0");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(mod().var<spi_device*>("tilt_device"), dev);
    EXPECT_STREQ(dev->modalias, "spi_tilt");
    EXPECT_EQ(dev->master, spi.master(0));
    EXPECT_EQ(dev->max_speed_hz, 5000000u);
    EXPECT_EQ(dev->chip_select, 0);
    EXPECT_EQ(dev->mode, SPI_MODE_0);
    EXPECT_EQ(dev->irq, 0);
    EXPECT_EQ(dev->bits_per_word, 8);
    EXPECT_EQ(dev->controller_data, pins);
    EXPECT_EQ(dev->dev.platform_data, pins);
    EXPECT_EQ(spi.devices(), Lines{"spi0.0"});
    EXPECT_EQ(spi.master_refs(0), 0) << "the lookup's reference is dropped once the device holds its own";
    EXPECT_EQ(new_bus(), Lines{});  // bring-up sends nothing
    // The frame buffer: one 5-byte allocation, for the life of the link.
    EXPECT_NE(mod().var<std::uint8_t*>("tilt_frame"), nullptr);
    EXPECT_EQ(memory().live_objects(), 1u);
    EXPECT_EQ(memory().live_bytes(), 5u);

    const auto unregistered = spi.devices_unregistered();
    stop();
    // The device went through spi_unregister_device, before its bus went.
    EXPECT_EQ(spi.devices_unregistered(), unregistered + 1);
    EXPECT_EQ(spi.devices_removed_with_bus(), 0u);
    expect_nothing_registered();
    EXPECT_EQ(new_log(), Lines{});
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(new_log(), Lines{});
  }
  EXPECT_EQ(unload_module(), 0);  // module stop takes the link down
  expect_nothing_registered();
}

TEST_F(TiltLinkTest, StartFailsWhenTheMasterDeviceNameIsTaken) {
  stop();
  auto& platform = host::platform_bus();
  platform_device occupant{};
  occupant.name = "spi_tamrix_iop";
  occupant.id = 0;
  ASSERT_EQ(platform.register_device(&occupant, nullptr), 0);
  new_log();
  EXPECT_EQ(start(), -1);
  EXPECT_EQ(new_log(), duplicate_dir_lines("/devices/platform", "spi_tamrix_iop.0"));
  expect_duplicate_dir_reports("/devices/platform", "spi_tamrix_iop.0");
  EXPECT_EQ(platform.devices(), (Lines{"orv", "spi_tamrix_iop.0"}));
  EXPECT_EQ(platform.find("spi_tamrix_iop.0"), &occupant);
  EXPECT_EQ(platform.allocated(), 0u);
  platform.del(&occupant);
  expect_nothing_registered();
}

TEST_F(TiltLinkTest, UnloadReportsWhatTheLinkLeftBehind) {
  // Module stop finds nothing to take down.
  mod().var<platform_device*>("pdev_tilt") = nullptr;
  mod().var<spi_device*>("tilt_device") = nullptr;
  mod().var<std::uint8_t*>("tilt_frame") = nullptr;
  EXPECT_EQ(unload_module(), 0);
  expect_reports({"module orv left SPI bus spi0 registered",
                  "module orv left SPI device spi0.0 (spi_tilt) registered",
                  "module orv left platform device spi_tamrix_iop.0 on the bus",
                  "memory leak: 1 object(s), 5 bytes, not freed at unload of orv"});
  expect_nothing_registered();
}

// The master's lookup comes with a reference; without its put, the unload
// finds it, as kmemleak does on the camera (the controller, its name and its
// device, for every load).
TEST_F(TiltLinkTest, UnloadReportsAMasterReferenceNeverPut) {
  stop();
  host::spi_core().skip_next_master_put();
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(host::spi_core().master_refs(0), 1);
  EXPECT_EQ(unload_module(), 0);
  expect_reports({"module orv left 1 reference(s) on SPI master spi0 (spi_busnum_to_master without spi_master_put)"});
  expect_nothing_registered();
}

// The exchanges use the buffer of the link: with the next allocation made
// to fail, reads and writes still work, and the fault is still pending.
TEST_F(TiltLinkTest, ExchangesAllocateNothing) {
  tilt.set_register(reg::kPosition, 5);
  memory().fail_next_alloc();
  EXPECT_EQ(send(0, 0x1427, 1).ret, 0);
  const Exchange x = send(1, 0x1421);
  EXPECT_EQ(x.ret, 0);
  EXPECT_EQ(x.value, 5u);
  EXPECT_EQ(kmalloc(1, GFP_KERNEL), nullptr) << "an exchange used up the fault";
  EXPECT_EQ(memory().live_objects(), 1u);
}

// Start (after a stop) fails, logs what it is documented to log, and leaves
// nothing behind.
struct StartFailure {
  const char* what;
  std::function<void(host::Host&, host::Module&)> arrange;
  Lines log;
};

void PrintTo(const StartFailure& f, std::ostream* os) { *os << f.what; }

class TiltLinkStartFailure : public TiltLinkTest, public testing::WithParamInterface<StartFailure> {};

TEST_P(TiltLinkStartFailure, LeavesNothing) {
  const StartFailure& c = GetParam();
  stop();
  c.arrange(host, mod());
  new_log();
  EXPECT_EQ(start(), -1);
  EXPECT_EQ(new_log(), c.log);
  expect_nothing_registered();
  EXPECT_EQ(mod().var<spi_device*>("tilt_device"), nullptr);
  EXPECT_EQ(mod().var<std::uint8_t*>("tilt_frame"), nullptr);
  EXPECT_EQ(new_bus(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    TiltLink, TiltLinkStartFailure,
    testing::Values(
        StartFailure{"no_controller_driver",
                     [](host::Host& h, host::Module&) { h.service<host::SpiTamrixIop>().uninstall(); },
                     {kNoMaster}},
        StartFailure{"bus_registration_fails",
                     [](host::Host& h, host::Module&) {
                       h.service<host::SpiTamrixIop>().fail_next_registration(-TARGET_EBUSY);
                     },
                     {"<3>spi_tamrix_iop spi_tamrix_iop.0: cannot register SPI bus 0: -16",
                      "<4>spi_tamrix_iop: probe of spi_tamrix_iop.0 failed with error -16", kNoMaster}},
        StartFailure{"pin_table_not_pins",
                     [](host::Host&, host::Module& m) {
                       m.var<std::array<const char*, 4>>("tilt_gpio_data")[2] = "PB99";
                     },
                     {"<3>spi_tamrix_iop spi_tamrix_iop.0: pin table entry 2 is not a pin",
                      "<4>spi_tamrix_iop: probe of spi_tamrix_iop.0 failed with error -22", kNoMaster}},
        StartFailure{"device_creation_fails",
                     [](host::Host&, host::Module&) { host::spi_core().fail_next_new_device(); },
                     {kNoMaster}},
        StartFailure{"frame_allocation_fails",
                     [](host::Host& h, host::Module&) { h.service<host::Memory>().fail_next_alloc(); }, {}},
        StartFailure{"device_allocation_fails",
                     [](host::Host&, host::Module&) { host::platform_bus().fail_next_alloc(); }, {}},
        StartFailure{"resource_attachment_fails",
                     [](host::Host&, host::Module&) { host::platform_bus().fail_next_add_resources(); },
                     {}}),
    [](const testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.what); });

}  // namespace

// The SoC's "spi_tamrix_iop" SPI master as a platform driver of the host:
// what its probe accepts, the bus it registers and takes down again.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/host_fixture.h"
#include "hw/tilt_mcu.h"
#include "host/bus/platform_bus.h"
#include "host/bus/spi_core.h"
#include "host/bus/spi_tamrix_iop.h"

namespace {

using Lines = std::vector<std::string>;

// Joins the SPI controller, the platform bus and the SPI core with a simulated tilt MCU, so a test
// can follow a master device from its resources to bytes on the wire.
class SpiTamrixIopTest : public orvtest::HostTest {
 protected:
  // The body runs after the members below are built, so controller and tilt both exist when they
  // are attached.
  SpiTamrixIopTest() { controller.attach(0, tilt); }

  // A master device handed `resources`; returns it added to the bus.
  platform_device* add_master(int id, std::vector<resource> resources) {
    // Expects the add to return 0 even for resources the probe refuses; callers read the outcome
    // from probe_result. The vector may die on return, because the bus copies the resources. The
    // caller has to unregister the device.
    platform_device* pdev = platform_device_alloc("spi_tamrix_iop", id);
    EXPECT_EQ(platform_device_add_resources(pdev, resources.data(), static_cast<unsigned>(resources.size())), 0);
    EXPECT_EQ(platform_device_add(pdev), 0);
    return pdev;
  }
  // Builds the form the probe accepts: start and end equal, flags zero, and the name it looks for
  // as the default. A null table gives address 0, which it refuses.
  static resource pointer_to(const void* table, const char* name = "controller_data_ptr") {
    resource r{};
    r.name = name;
    r.start = r.end = reinterpret_cast<std::uintptr_t>(table);
    return r;
  }

  host::SpiTamrixIop& controller = host.service<host::SpiTamrixIop>();
  host::PlatformBus& platform = host::platform_bus();
  host::SpiCore& spi = host::spi_core();
  hw::TiltMcu tilt;
  // Devices are handed only the address of this table, so it lives in the fixture and outlasts the
  // devices a test adds. Positions count from 0, as in the probe's "pin table entry 1" messages.
  const char* pins[4] = {"PB0", "PB3", "PB2", "PB1"};
};

TEST_F(SpiTamrixIopTest, ProbeChecksWhatItIsHanded) {
  // Each refused table differs from the good one in a single entry, so the index in the message
  // can be checked: "PE3" sits at position 1 and "PB32" at position 2.
  const char* unknown_port[4] = {"PB0", "PE3", "PB2", "PB1"};
  const char* pin_too_high[4] = {"PB0", "PB3", "PB32", "PB1"};
  const char* leading_zero[4] = {"PB0", "PB03", "PB2", "PB1"};
  const char* not_a_pin[4] = {"PB0", "PB3", "PB2", "GPIO1"};
  const char* missing[4] = {"PB0", nullptr, "PB2", "PB1"};
  const char* twice[4] = {"PB0", "PB3", "PB0", "PB1"};
  // Shows that the probe takes pins other than the tilt link's. PA31 also marks the upper limit:
  // pin 31 is accepted where 32 is refused.
  const char* other_pins[4] = {"PA31", "PD0", "PC7", "PA1"};
  struct Case {
    const char* what;
    std::vector<resource> resources;
    int result;
    std::string log;  // the controller's own message
  };
  // Starts from a resource the probe would accept and applies one change, so a refusal can only
  // come from that change.
  auto with = [&](std::function<void(resource&)> change) {
    resource r = pointer_to(pins);
    change(r);
    return std::vector<resource>{r};
  };
  const std::string dev = "<3>spi_tamrix_iop spi_tamrix_iop.";
  // The accepted pair shows that the table is found by resource name, not position, since "irq"
  // comes first in the second case. A missing resource gives -TARGET_ENODEV, but one that is
  // present and unusable gives -TARGET_EINVAL.
  const Case cases[] = {
      {"the tilt link's table", {pointer_to(pins)}, 0, ""},
      {"other known pins, after another resource", {pointer_to(nullptr, "irq"), pointer_to(other_pins)}, 0, ""},
      {"no resource", {}, -TARGET_ENODEV, ": no controller_data_ptr resource"},
      {"a resource of another name", {pointer_to(pins, "pins")}, -TARGET_ENODEV, ": no controller_data_ptr resource"},
      {"a null pointer", {pointer_to(nullptr)}, -TARGET_EINVAL, ": controller_data_ptr does not hold a pin table pointer"},
      {"a range, not a pointer", with([](resource& r) { r.end += 8; }), -TARGET_EINVAL,
       ": controller_data_ptr does not hold a pin table pointer"},
      {"a typed resource", with([](resource& r) { r.flags = 0x200; }), -TARGET_EINVAL,
       ": controller_data_ptr does not hold a pin table pointer"},
      {"a misaligned pointer", with([](resource& r) { r.start = r.end = r.start + 1; }), -TARGET_EINVAL,
       ": controller_data_ptr does not hold a pin table pointer"},
      {"a port the SoC lacks", {pointer_to(unknown_port)}, -TARGET_EINVAL, ": pin table entry 1 is not a pin"},
      {"a pin number too high", {pointer_to(pin_too_high)}, -TARGET_EINVAL, ": pin table entry 2 is not a pin"},
      {"a pin number with a leading zero", {pointer_to(leading_zero)}, -TARGET_EINVAL, ": pin table entry 1 is not a pin"},
      {"not a pin name", {pointer_to(not_a_pin)}, -TARGET_EINVAL, ": pin table entry 3 is not a pin"},
      {"an empty entry", {pointer_to(missing)}, -TARGET_EINVAL, ": pin table entry 1 is not a pin"},
      {"a pin given twice", {pointer_to(twice)}, -TARGET_EINVAL, ": pin PB0 given twice"},
  };
  // Moves on with every case, giving each its own device name and bus number. The null pointer
  // case, fifth in the table, runs as spi_tamrix_iop.4 and its log line must carry that 4.
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "spi_tamrix_iop." + std::to_string(id);
    new_log();
    platform_device* pdev = add_master(id, c.resources);
    EXPECT_EQ(platform.probe_result(name), c.result);
    const Lines log = new_log();
    if (c.result == 0) {
      EXPECT_EQ(log, Lines{});
      EXPECT_EQ(platform.driver_of(pdev)->driver.name, std::string("spi_tamrix_iop"));
      EXPECT_NE(spi_busnum_to_master(static_cast<u16>(id)), nullptr);
    } else {
      // Stops the test here when nothing was logged, because log[0] on an empty list would be
      // undefined behaviour.
      ASSERT_FALSE(log.empty());
      // Compares just the first line, the controller's own; the platform bus may add its probe
      // warning after it.
      EXPECT_EQ(log[0], dev + std::to_string(id) + c.log);
      EXPECT_EQ(platform.driver_of(pdev), nullptr);
      EXPECT_EQ(spi_busnum_to_master(static_cast<u16>(id)), nullptr);
      EXPECT_FALSE(controller.link(name).has_value());
    }
    // Needed after a refused probe too, since the device stays on the platform bus unbound. The
    // bus list must then be empty whichever way the probe went.
    platform_device_unregister(pdev);
    EXPECT_EQ(spi.buses(), std::vector<int>{});
    ++id;
  }
}

TEST_F(SpiTamrixIopTest, RegistersItsBusUnderTheDeviceIdTiltMcuOnChipSelect0) {
  platform_device* pdev = add_master(3, {pointer_to(pins)});
  const auto link = controller.link("spi_tamrix_iop.3");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->bus_num, 3);
  EXPECT_EQ(link->pins, (std::array<std::string, 4>{"PB0", "PB3", "PB2", "PB1"}));
  spi_master* master = spi_busnum_to_master(3);
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->num_chipselect, 1);  // one chip-select pin
  EXPECT_EQ(master->max_speed_hz, host::SpiTamrixIop::kMaxHz);

  spi_board_info info{};
  info.max_speed_hz = 5000000;
  spi_device* dev = spi_new_device(master, &info);
  ASSERT_NE(dev, nullptr);
  // With one chip select the valid numbers stop at 0, so asking for 1 is turned down and no second
  // SPI device appears.
  info.chip_select = 1;
  EXPECT_EQ(spi_new_device(master, &info), nullptr);

  // Chip select 0 reaches the tilt MCU: a read request, then its reply.
  tilt.set_register(hw::tilt_reg::kPosition, 0x01020304);
  // One buffer serves both transfers. The request goes out as 21 00 00 00 00, then the reply
  // overwrites it with a leading 00 and the position, high byte first: 0x01020304 arrives as 01 02
  // 03 04.
  std::vector<std::uint8_t> frame{0x21, 0, 0, 0, 0};  // on the heap: DMA-safe
  // The send has to come first, because the reply answers the request before it. Each direction is
  // a message of its own, which is why the bus log shows two lines.
  for (bool receive : {false, true}) {
    spi_transfer t{};
    if (receive) t.rx_buf = frame.data();
    else t.tx_buf = frame.data();
    t.len = 5;
    spi_message m{};
    spi_message_init(&m);
    spi_message_add_tail(&t, &m);
    EXPECT_EQ(spi_sync(dev, &m), 0);
  }
  EXPECT_EQ(new_bus(), (Lines{"spi3.0 tx 21 00 00 00 00 = 0", "spi3.0 rx 00 01 02 03 04 = 0"}));

  // The bus goes with the device, and the SPI device with the bus.
  platform_device_unregister(pdev);
  EXPECT_EQ(spi_busnum_to_master(3), nullptr);
  EXPECT_EQ(spi.devices(), Lines{});
  // The test never unregisters dev itself. The count of 1 shows that taking the bus down removed
  // it, so dev must not be used from here on.
  EXPECT_EQ(spi.devices_removed_with_bus(), 1u);
  EXPECT_FALSE(controller.link("spi_tamrix_iop.3").has_value());
}

TEST_F(SpiTamrixIopTest, ADeviceWithoutInstanceIdGetsADynamicBus) {
  platform_device* pdev = add_master(PLATFORM_DEVID_NONE, {pointer_to(pins)});
  const auto link = controller.link("spi_tamrix_iop");
  ASSERT_TRUE(link.has_value());
  // With no id to use as bus number, the core picks one. 32766 lies near the top of the signed
  // 16-bit range, well away from small fixed ids.
  EXPECT_EQ(link->bus_num, 32766);
  EXPECT_EQ(spi.buses(), std::vector<int>{32766});
  platform_device_unregister(pdev);
  EXPECT_EQ(spi.buses(), std::vector<int>{});
}

TEST_F(SpiTamrixIopTest, BusRegistrationFailures) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int result;
  };
  // Both cases use device id 0 and so ask for bus 0. The second puts a foreign bus 0 in place that
  // outlives the loop, so it comes last and is removed by hand afterwards.
  const Case cases[] = {
      {"made to fail", [&] { controller.fail_next_registration(-TARGET_ENOMEM); }, -TARGET_ENOMEM},
      {"bus number taken", [&] { spi.add_bus(0, {}); }, -TARGET_EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // Comes after arrange, so anything logged by the setup is dropped as well.
    new_log();
    platform_device* pdev = add_master(0, {pointer_to(pins)});
    EXPECT_EQ(platform.probe_result("spi_tamrix_iop.0"), c.result);
    const std::string err = std::to_string(c.result);
    // Two layers report in turn: the controller at level 3 with the bus number, then the platform
    // bus at level 4. For the taken bus both lines end in -16.
    EXPECT_EQ(new_log(), (Lines{"<3>spi_tamrix_iop spi_tamrix_iop.0: cannot register SPI bus 0: " + err,
                                "<4>spi_tamrix_iop: probe of spi_tamrix_iop.0 failed with error " + err}));
    EXPECT_FALSE(controller.link("spi_tamrix_iop.0").has_value());
    platform_device_unregister(pdev);
  }
  // The injected failure was used up; the taken bus stays the other owner's.
  spi.remove_bus(0);
  platform_device* pdev = add_master(0, {pointer_to(pins)});
  EXPECT_EQ(platform.probe_result("spi_tamrix_iop.0"), 0);
  platform_device_unregister(pdev);
}

}  // namespace

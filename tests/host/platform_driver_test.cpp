// Platform drivers registered with their owner bind platform devices by
// name; the devices' directories in sysfs follow them; the driver core
// clears the driver data a failed probe or a remove leaves; and a module's
// leftovers go at its unload, directories included.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fixtures/host_fixture.h"
#include "host/bus/platform_bus.h"
#include "host/fs/sysfs_file.h"

extern "C" {
#include <linux/platform_device.h>
}

namespace orvtest {
namespace {

using Lines = std::vector<std::string>;

// The bus calls probe and remove through plain function pointers that carry no test object, so
// they record into file-level variables. These outlive a test, so the fixture's constructor resets
// them.
Lines calls;
int probe_result = 0;
// Only its address is used: a non-null value that probe stores, so that a null read back later
// shows that something cleared it.
int drvdata_token;

int record_probe(platform_device* pdev) {
  calls.push_back(std::string("probe ") + dev_name(&pdev->dev));
  // Stored before the result is returned, so a probe that fails leaves driver data behind just as
  // a successful one does.
  dev_set_drvdata(&pdev->dev, &drvdata_token);
  return probe_result;
}

// Leaves the driver data alone, so the null seen after an unregister is the host's doing and not
// this callback's.
int record_remove(platform_device* pdev) {
  calls.push_back(std::string("remove ") + dev_name(&pdev->dev));
  return 0;
}

class PlatformDriverTest : public HostTest {
 protected:
  // Driver and device share the name "orv", which is what binds them. With PLATFORM_DEVID_NONE the
  // device name gets no number, hence "probe orv" and the path devices/platform/orv.
  PlatformDriverTest() {
    calls.clear();
    probe_result = 0;
    drv.probe = record_probe;
    drv.remove = record_remove;
    drv.driver.name = "orv";
    pdev.name = "orv";
    pdev.id = PLATFORM_DEVID_NONE;
  }

  static bool exists(const std::string& path) {
    host::SysfsStat st;
    return host::sysfs_stat(path, &st) == 0;
  }

  host::PlatformBus& bus = host::platform_bus();
  platform_driver drv{};
  platform_device pdev{};
};

// The device is registered first, so the probe runs from within the driver's registration.
TEST_F(PlatformDriverTest, DriverWithItsOwnerBindsTheDeviceOfItsName) {
  ASSERT_EQ(platform_device_register(&pdev), 0);
  EXPECT_TRUE(exists("devices/platform/orv"));
  ASSERT_EQ(__platform_driver_register(&drv, fake_module()), 0);
  EXPECT_EQ(drv.driver.owner, fake_module());
  EXPECT_EQ(calls, Lines{"probe orv"});
  EXPECT_EQ(bus.driver_of(&pdev), &drv);

  platform_driver_unregister(&drv);
  EXPECT_EQ(calls, (Lines{"probe orv", "remove orv"}));
  EXPECT_EQ(dev_get_drvdata(&pdev.dev), nullptr);
  EXPECT_TRUE(exists("devices/platform/orv"));  // the device stays
  platform_device_del(&pdev);
  EXPECT_FALSE(exists("devices/platform/orv"));
}

// driver_register refuses a name in use, with the driver core's line.
TEST_F(PlatformDriverTest, ADriverNameIsRegisteredOnce) {
  ASSERT_EQ(__platform_driver_register(&drv, fake_module()), 0);
  // A copy at another address with the same name: its refusal shows that the name decides, not the
  // identity of the record.
  platform_driver twin = drv;
  EXPECT_EQ(__platform_driver_register(&twin, fake_module()), -TARGET_EBUSY);
  EXPECT_EQ(__platform_driver_register(&drv, fake_module()), -TARGET_EBUSY) << "the same record again";
  EXPECT_EQ(new_log(), (Lines{"<3>Error: Driver 'orv' is already registered, aborting...",
                              "<3>Error: Driver 'orv' is already registered, aborting..."}));
  platform_driver_unregister(&drv);
}

// Here the driver comes first and the device's registration runs the probe. That registration
// still returns 0: the failed probe shows only in the log, the missing binding and the cleared
// driver data.
TEST_F(PlatformDriverTest, FailedProbeLeavesNoDriverData) {
  ASSERT_EQ(__platform_driver_register(&drv, fake_module()), 0);
  probe_result = -TARGET_EIO;
  ASSERT_EQ(platform_device_register(&pdev), 0);
  EXPECT_EQ(bus.driver_of(&pdev), nullptr);
  EXPECT_EQ(dev_get_drvdata(&pdev.dev), nullptr);
  EXPECT_EQ(new_log(), Lines{"<4>orv: probe of orv failed with error -5"});
  platform_device_del(&pdev);
  platform_driver_unregister(&drv);
}

// The test unregisters nothing itself. Device and driver are both left for the unload to find, and
// it reports the device before the driver.
TEST_F(PlatformDriverTest, UnloadTakesTheDirectoriesOfTheDevicesAModuleLeft) {
  ASSERT_EQ(platform_device_register(&pdev), 0);
  ASSERT_EQ(__platform_driver_register(&drv, fake_module()), 0);
  EXPECT_EQ(unload_fake_module(), (Lines{"module fake left platform device orv on the bus",
                          "module fake left platform driver orv registered"}));
  EXPECT_FALSE(exists("devices/platform/orv"));
  EXPECT_FALSE(exists("bus/platform/devices/orv"));
  EXPECT_EQ(calls, Lines{"probe orv"});  // no remove: the module's code is going
}

}  // namespace
}  // namespace orvtest

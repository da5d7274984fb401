// The host's platform bus, on which the SPI link's master device lives:
// device names, binding by name, probe failures, resources, references.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/fixtures/host_fixture.h"
#include "host/bus/platform_bus.h"

namespace {

using Lines = std::vector<std::string>;

// Probe and remove calls of the test drivers, as "probe NAME" / "remove NAME".
Lines calls;
// Returned by every record_probe call. A test sets it to a negative errno before adding a device
// to make that probe fail; zero lets the device bind.
int probe_result = 0;

// Logs before it returns, so a probe that fails still leaves its line in calls. The name comes
// from dev_name, so the entry carries the instance id, as in "probe widget.1".
int record_probe(platform_device* pdev) {
  calls.push_back(std::string("probe ") + dev_name(&pdev->dev));
  return probe_result;
}

int record_remove(platform_device* pdev) {
  calls.push_back(std::string("remove ") + dev_name(&pdev->dev));
  return 0;
}

// The bus identifies a driver by its address (driver_of is compared with &widget below), so the
// returned copy has to stay in place while registered. Tests unregister it before their local goes
// out of scope.
platform_driver make_driver(const char* name) {
  platform_driver drv{};
  drv.probe = record_probe;
  drv.remove = record_remove;
  drv.driver.name = name;
  return drv;
}

// The probe and remove callbacks get no context pointer, so they record into file-level variables.
// The constructor resets both, which keeps one test's calls and chosen probe result out of the
// next.
class SpiPlatformBusTest : public orvtest::HostTest {
 protected:
  SpiPlatformBusTest() {
    calls.clear();
    probe_result = 0;
  }
  host::PlatformBus& bus = host::platform_bus();
};

TEST_F(SpiPlatformBusTest, DeviceNamesCarryTheInstanceId) {
  struct Case {
    const char* name;
    int id;
    const char* dev_name;
  };
  // An id of 3 turns "widget" into "widget.3", while PLATFORM_DEVID_NONE adds no suffix. The three
  // names differ, so all three devices can be on the bus together.
  const Case cases[] = {{"widget", 0, "widget.0"}, {"widget", 3, "widget.3"}, {"widget", PLATFORM_DEVID_NONE, "widget"}};
  for (const Case& c : cases) {
    platform_device* pdev = platform_device_alloc(c.name, c.id);
    ASSERT_NE(pdev, nullptr);
    EXPECT_STREQ(pdev->name, c.name);
    EXPECT_EQ(pdev->id, c.id);
    ASSERT_EQ(platform_device_add(pdev), 0);
    // The full device name is checked after the add, since the add is what gives the device its
    // name; name and id are already readable before it.
    EXPECT_STREQ(dev_name(&pdev->dev), c.dev_name);
    EXPECT_EQ(bus.find(c.dev_name), pdev);
  }
  // The list is in order of adding, not sorted: a sorted one would start with plain "widget".
  EXPECT_EQ(bus.devices(), (Lines{"widget.0", "widget.3", "widget"}));
  for (const Case& c : cases) platform_device_unregister(bus.find(c.dev_name));
  EXPECT_EQ(bus.devices(), Lines{});
  EXPECT_EQ(bus.allocated(), 0u);
}

TEST_F(SpiPlatformBusTest, DriversBindByNameInEitherOrder) {
  platform_driver widget = make_driver("widget");
  platform_device* early = platform_device_alloc("widget", 1);
  // Shares instance id 1 with early but not the name, so it shows that the id plays no part in
  // matching.
  platform_device* other = platform_device_alloc("gadget", 1);
  ASSERT_EQ(platform_device_add(early), 0);
  ASSERT_EQ(platform_device_add(other), 0);
  EXPECT_EQ(calls, Lines{});

  ASSERT_EQ(__platform_driver_register(&widget, nullptr), 0);  // binds the device already there
  EXPECT_EQ(calls, Lines{"probe widget.1"});
  platform_device* late = platform_device_alloc("widget", 2);
  ASSERT_EQ(platform_device_add(late), 0);  // binds at once
  EXPECT_EQ(calls, (Lines{"probe widget.1", "probe widget.2"}));
  EXPECT_EQ(bus.driver_of(early), &widget);
  EXPECT_EQ(bus.driver_of(late), &widget);
  EXPECT_EQ(bus.driver_of(other), nullptr);
  // The device points at the generic driver embedded in the platform_driver, whereas driver_of
  // gives the platform_driver itself.
  EXPECT_EQ(early->dev.driver, &widget.driver);

  calls.clear();
  platform_device_unregister(late);  // remove runs before the device goes
  EXPECT_EQ(calls, Lines{"remove widget.2"});
  platform_driver_unregister(&widget);  // unbinds what is left, devices stay
  EXPECT_EQ(calls, (Lines{"remove widget.2", "remove widget.1"}));
  EXPECT_EQ(bus.devices(), (Lines{"widget.1", "gadget.1"}));
  EXPECT_EQ(early->dev.driver, nullptr);
  platform_device_unregister(early);
  platform_device_unregister(other);
  // Still the two removes from above: early was already unbound and other never bound, so
  // unregistering them calls no remove.
  EXPECT_EQ(calls.size(), 2u);
}

// Adding succeeds even when the probe fails. The probe's error has to be read from probe_result on
// the bus, and the device must still be unregistered by its owner.
TEST_F(SpiPlatformBusTest, AFailedProbeLeavesTheDeviceOnTheBusUnbound) {
  platform_driver widget = make_driver("widget");
  ASSERT_EQ(__platform_driver_register(&widget, nullptr), 0);
  struct Case {
    int result;
    Lines log;
  };
  // Pairs a probe result with the kernel log it should cause. -TARGET_EINVAL gives a level 4 line
  // ending in -22, while -TARGET_ENODEV and -TARGET_ENXIO leave the log empty.
  const Case cases[] = {
      {-TARGET_EINVAL, {"<4>widget: probe of widget.0 failed with error -22"}},
      {-TARGET_EBUSY, {"<4>widget: probe of widget.0 failed with error -16"}},
      {-TARGET_ENODEV, {}},  // "no such device here" is not worth a warning
      {-TARGET_ENXIO, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    probe_result = c.result;
    // Called to discard earlier lines, so that the comparison after the add sees just what this
    // probe caused.
    new_log();
    platform_device* pdev = platform_device_alloc("widget", 0);
    EXPECT_EQ(platform_device_add(pdev), 0);
    EXPECT_EQ(new_log(), c.log);
    EXPECT_EQ(bus.find("widget.0"), pdev);
    EXPECT_EQ(bus.driver_of(pdev), nullptr);
    EXPECT_EQ(bus.probe_result("widget.0"), c.result);
    // Holds "probe widget.0" by now, because record_probe logs before failing. Without the clear,
    // the check for no remove call could not expect an empty list.
    calls.clear();
    platform_device_unregister(pdev);
    EXPECT_EQ(calls, Lines{});  // nothing bound, nothing removed
  }
  platform_driver_unregister(&widget);
}

TEST_F(SpiPlatformBusTest, ANameIsTakenOnce) {
  platform_device* first = platform_device_alloc("widget", 0);
  platform_device* second = platform_device_alloc("widget", 0);
  ASSERT_EQ(platform_device_add(first), 0);
  new_log();
  EXPECT_EQ(platform_device_add(second), -TARGET_EEXIST);
  EXPECT_EQ(new_log(), duplicate_dir_lines("/devices/platform", "widget.0"));
  expect_duplicate_dir_reports("/devices/platform", "widget.0");
  EXPECT_EQ(bus.find("widget.0"), first);
  // A failed add leaves the caller its reference but no place on the bus, so second takes a plain
  // put, where first takes a full unregister.
  platform_device_put(second);
  platform_device_unregister(first);
  // Free again once the first has gone.
  platform_device* third = platform_device_alloc("widget", 0);
  EXPECT_EQ(platform_device_add(third), 0);
  platform_device_unregister(third);
  // Zero means all three were freed, including second, whose add was refused.
  EXPECT_EQ(bus.allocated(), 0u);
}

TEST_F(SpiPlatformBusTest, ResourcesAreCopied) {
  int table = 0;
  resource res[2]{};
  res[0].name = "first";
  // A pointer travels as a resource whose start and end both hold its address.
  res[0].start = res[0].end = reinterpret_cast<std::uintptr_t>(&table);
  res[1].name = "second";
  platform_device* pdev = platform_device_alloc("widget", 0);
  ASSERT_EQ(platform_device_add_resources(pdev, res, 2), 0);
  res[0].start = 0;  // the device keeps its own copy
  ASSERT_EQ(pdev->num_resources, 2u);
  EXPECT_NE(pdev->resource, res);
  EXPECT_STREQ(pdev->resource[0].name, "first");
  EXPECT_EQ(pdev->resource[0].start, reinterpret_cast<std::uintptr_t>(&table));
  EXPECT_STREQ(pdev->resource[1].name, "second");

  ASSERT_EQ(platform_device_add_resources(pdev, &res[1], 1), 0);  // replaces
  ASSERT_EQ(pdev->num_resources, 1u);
  EXPECT_STREQ(pdev->resource[0].name, "second");

  // Arms one failure. The call that meets it returns -TARGET_ENOMEM and leaves the earlier set in
  // place, so the count stays 1 instead of becoming 2.
  bus.fail_next_add_resources();
  EXPECT_EQ(platform_device_add_resources(pdev, res, 2), -TARGET_ENOMEM);
  EXPECT_EQ(pdev->num_resources, 1u);
  platform_device_put(pdev);
}

TEST_F(SpiPlatformBusTest, AllocatedDevicesAreFreedByTheirLastReference) {
  // The failure is used up by one allocation: the first call returns null and the one right after
  // succeeds.
  bus.fail_next_alloc();
  EXPECT_EQ(platform_device_alloc("widget", 0), nullptr);
  platform_device* pdev = platform_device_alloc("widget", 0);
  ASSERT_NE(pdev, nullptr);
  EXPECT_EQ(bus.allocated(), 1u);
  platform_device_put(pdev);  // never added
  EXPECT_EQ(bus.allocated(), 0u);

  pdev = platform_device_alloc("widget", 0);
  ASSERT_EQ(platform_device_add(pdev), 0);
  // Unregistering done in its two halves. The del takes the device off the bus but keeps the
  // reference from the alloc, so allocated stays 1 until the put.
  platform_device_del(pdev);
  EXPECT_EQ(bus.devices(), Lines{});
  EXPECT_EQ(bus.allocated(), 1u);  // deleted, still referenced
  platform_device_put(pdev);
  EXPECT_EQ(bus.allocated(), 0u);
}

TEST_F(SpiPlatformBusTest, StaticRecordsGoToTheirRelease) {
  // Static because the release callback is a plain function pointer, and a lambda without captures
  // can reach only such a variable. It is zeroed separately, since a repeated run in the same
  // process would keep the old count.
  static int released = 0;
  released = 0;
  platform_device with_release{};
  with_release.name = "widget";
  with_release.id = PLATFORM_DEVID_NONE;
  with_release.dev.release = [](struct device*) { ++released; };
  ASSERT_EQ(platform_device_register(&with_release), 0);
  EXPECT_EQ(bus.find("widget"), &with_release);
  // Counts devices made by platform_device_alloc, so a record the caller provides stays out of it
  // even while on the bus.
  EXPECT_EQ(bus.allocated(), 0u);
  platform_device_unregister(&with_release);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(bus.devices(), Lines{});

  // Deleted only, never put: off the bus, but its last reference (and the
  // name its add allocated) stays, which its owner's unload reports.
  platform_device plain{};
  plain.name = "plain";
  plain.id = PLATFORM_DEVID_NONE;
  ASSERT_EQ(platform_device_register(&plain), 0);
  platform_device_del(&plain);
  // Nothing is reported at the del itself, because a put could still follow; the missing put shows
  // up at unload.
  EXPECT_TRUE(host::reports().empty());
  EXPECT_EQ(bus.devices(), Lines{});
  EXPECT_EQ(unload_fake_module(),
            Lines{"module fake left platform device plain off the bus and never put (the name its add gave it is never freed)"});
}

TEST_F(SpiPlatformBusTest, MisuseIsReported) {
  struct Case {
    const char* what;
    // A plain function pointer, so each misuse is a lambda without captures that sets up its own
    // device and leaves the bus empty for the next case.
    void (*misuse)();
    const char* report;
  };
  const Case cases[] = {
      {"put of a record without release",
       [] {
         // Static storage keeps the record valid after the lambda returns. It has no release
         // callback, and the unregister's final put is what brings up the report.
         static platform_device plain{};
         plain.name = "plain";
         plain.id = 0;
         platform_device_register(&plain);
         platform_device_unregister(&plain);
       },
       "Device 'plain.0' does not have a release() function, it is broken and must be fixed."},
      {"last reference dropped while on the bus",
       [] {
         // The alloc's single reference is dropped by the put while the device is still listed.
         // The unregister that follows must still work, as the bus and the allocation count are
         // checked to be empty afterwards.
         platform_device* pdev = platform_device_alloc("widget", 0);
         platform_device_add(pdev);
         platform_device_put(pdev);
         platform_device_unregister(pdev);  // clean up
       },
       "platform device widget.0 lost its last reference while on the bus"},
      {"delete of a device not on the bus",
       [] {
         platform_device* pdev = platform_device_alloc("widget", 0);
         platform_device_del(pdev);
         platform_device_put(pdev);
       },
       "platform_device_del of a device that is not on the bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.misuse();
    // A copy, not a reference, so the entries survive the clear on the next line. Clearing at once
    // keeps each case down to its own single report.
    const auto reports = host::reports();
    host::clear_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, host::ReportKind::Usage);
    EXPECT_EQ(reports[0].text, c.report);
    EXPECT_EQ(bus.devices(), Lines{});
    EXPECT_EQ(bus.allocated(), 0u);
  }
}

}  // namespace

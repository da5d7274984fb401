// Links between sysfs directories, and the directories the buses give their
// devices: following a link reaches the same files, links resolve by path,
// and the failures of link creation and removal.
#include <fcntl.h>

#include "hw/pan_mcu.h"
#include "host/bus/i2c_core.h"
#include "host/bus/platform_bus.h"
#include "tests/fixtures/sysfs_fixture.h"

extern "C" {
#include <linux/i2c.h>
#include <linux/platform_device.h>
}

namespace orvtest {
namespace {

class SysfsLinkTest : public SysfsTest {
 protected:
  SysfsLinkTest() {
    EXPECT_EQ(host::device_model().add(&anchor_dev, "anchor", "widget"), 0);
    EXPECT_EQ(sysfs_create_group(&dev.kobj, &widget_group), 0);
  }
  // Runs while the host and anchor_dev still exist, as the members and the base are torn down
  // afterwards. The check allows for a test that has deleted the device itself.
  ~SysfsLinkTest() override {
    if (host::device_model().registered(&anchor_dev)) host::device_model().del(&anchor_dev);
  }

  std::string readlink(const std::string& path) {
    std::string text;
    EXPECT_EQ(host::sysfs_readlink(path, &text), 0) << path;
    return text;
  }

  device anchor_dev{};
};

TEST_F(SysfsLinkTest, FollowingTheLinkReachesTheSameFiles) {
  ASSERT_EQ(sysfs_create_link(&anchor_dev.kobj, &dev.kobj, "widget"), 0);
  // The target climbs to the root and comes down again: devices/anchor is two levels deep, so two
  // "../" and then the full path devices/widget0.
  EXPECT_EQ(readlink("devices/anchor/widget"), "../../devices/widget0");
  host::SysfsStat st;
  ASSERT_EQ(host::sysfs_stat("devices/anchor/widget", &st, false), 0);
  EXPECT_EQ(st.mode, S_IFLNK | 0777);
  EXPECT_EQ(list("devices/anchor/widget"), list("devices/widget0"));

  calls.text = "7\n";
  EXPECT_EQ(host::sysfs_read("devices/anchor/widget/ro").text, "7\n");
  EXPECT_EQ(host::sysfs_write("devices/anchor/widget/rw", "9"), 1);
  EXPECT_EQ(calls.stored, "9");
  // One read so far, so one show: listing, stat and write do not run it.
  EXPECT_EQ(calls.shows, 1);
  // The ".." is taken from where the link leads: widget is devices/widget0, its parent is devices,
  // and widget0/ro is found there. Taken as text the path would be devices/anchor/widget0/ro,
  // which does not exist.
  EXPECT_EQ(host::sysfs_read("devices/anchor/widget/../widget0/ro").text, "7\n");

  sysfs_remove_link(&anchor_dev.kobj, "widget");
  EXPECT_FALSE(exists("devices/anchor/widget"));
  EXPECT_TRUE(exists("devices/widget0/ro"));
}

TEST_F(SysfsLinkTest, LinkCreationFailures) {
  ASSERT_EQ(sysfs_create_link(&anchor_dev.kobj, &dev.kobj, "widget"), 0);
  EXPECT_EQ(sysfs_create_link(&anchor_dev.kobj, &anchor_dev.kobj, "widget"), -TARGET_EEXIST);
  EXPECT_EQ(new_log(), Lines{duplicate_line("/devices/anchor/widget")});
  expect_report("cannot create duplicate filename '/devices/anchor/widget'");
  EXPECT_EQ(readlink("devices/anchor/widget"), "../../devices/widget0");  // the first one stays

  kobject no_dir{};
  // A target without a directory gives ENOENT, a place without one EFAULT, and neither logs a
  // line. This is not the null kobject of the next test, which stands for the root.
  EXPECT_EQ(sysfs_create_link(&anchor_dev.kobj, &no_dir, "nowhere"), -TARGET_ENOENT);
  EXPECT_EQ(sysfs_create_link(&no_dir, &dev.kobj, "widget"), -TARGET_EFAULT);
  EXPECT_EQ(new_log(), Lines{});
}

TEST_F(SysfsLinkTest, LinkWithoutADirectoryGoesIntoTheRoot) {
  ASSERT_EQ(sysfs_create_link(nullptr, &dev.kobj, "widget_link"), 0);
  // The root is no level deep, so the target has no "../".
  EXPECT_EQ(readlink("widget_link"), "devices/widget0");
  EXPECT_EQ(host::sysfs_read("widget_link/ro").text, "42\n");
  sysfs_remove_link(nullptr, "widget_link");
  EXPECT_FALSE(exists("widget_link"));
}

// A link names a path: with its target gone it leads nowhere, and it leads
// to whatever takes that path later.
TEST_F(SysfsLinkTest, LinkResolvesByPath) {
  ASSERT_EQ(sysfs_create_link(&anchor_dev.kobj, &dev.kobj, "widget"), 0);
  host::device_model().del(&dev);
  // exists looks at the link itself here, which outlives its target; following it is what fails.
  EXPECT_TRUE(exists("devices/anchor/widget"));
  EXPECT_EQ(host::SysfsFile::open("devices/anchor/widget/ro", O_RDONLY).error(), -TARGET_ENOENT);

  device again{};
  ASSERT_EQ(host::device_model().add(&again, "widget0", "widget"), 0);
  ASSERT_EQ(sysfs_create_group(&again.kobj, &widget_group), 0);
  EXPECT_EQ(host::sysfs_read("devices/anchor/widget/ro").text, "42\n");
  // again is a local that the device model knows by address, so it has to be deleted before it
  // goes out of scope.
  host::device_model().del(&again);
}

TEST_F(SysfsLinkTest, RemovalGoesByNameAndWarnsWithoutADirectory) {
  sysfs_remove_link(&anchor_dev.kobj, "nothing");  // passes over silently
  EXPECT_EQ(new_log(), Lines{});
  kobject no_dir{};
  sysfs_remove_link(&no_dir, "widget");
  EXPECT_EQ(new_log(), Lines{"<4>kernfs: can not remove 'widget', no directory"});
  expect_report("no directory");
}

TEST_F(SysfsLinkTest, LinkLoopsEndWithEloop) {
  ASSERT_EQ(sysfs_create_link(&anchor_dev.kobj, &anchor_dev.kobj, "self"), 0);
  std::string path = "devices/anchor";
  // Each self leads back to devices/anchor, so each step follows one more link. Linux gives up
  // after 40 in one lookup, which makes 41 one too many; two are fine.
  for (int i = 0; i < 41; ++i) path += "/self";
  host::SysfsStat st;
  EXPECT_EQ(host::sysfs_stat(path, &st), -TARGET_ELOOP);
  EXPECT_EQ(host::sysfs_stat("devices/anchor/self/self", &st), 0);
}

// The directories the buses give their devices, and their bus links.
class DeviceDirectoryTest : public PanClientTest {
 protected:
  std::string readlink(const std::string& path) {
    std::string text;
    EXPECT_EQ(host::sysfs_readlink(path, &text), 0) << path;
    return text;
  }
};

TEST_F(DeviceDirectoryTest, I2cClientsLiveInTheirAdaptersDirectory) {
  // bus/i2c/devices is three levels deep, hence three "../". The name 0-0064 is adapter 0 and
  // address 0x64 in four hex digits.
  EXPECT_EQ(readlink("bus/i2c/devices/0-0064"), "../../../devices/i2c-0/0-0064");
  EXPECT_EQ(readlink("bus/i2c/devices/i2c-0"), "../../../devices/i2c-0");
  EXPECT_EQ(host::sysfs_read("bus/i2c/devices/0-0064/name").text, "pan_mcu\n");
  EXPECT_EQ(host::sysfs_read("bus/i2c/devices/0-0064/modalias").text, "i2c:pan_mcu\n");
  EXPECT_EQ(host::sysfs_read("devices/i2c-0/name").text, "i2c-0\n");
  EXPECT_STREQ(dev_name(&client->dev), "0-0064");

  i2c_unregister_device(client);
  client = nullptr;
  host::SysfsStat st;
  EXPECT_EQ(host::sysfs_stat("devices/i2c-0/0-0064", &st), -TARGET_ENOENT);
  // The false asks for the link itself. A followed link whose target is gone would give ENOENT as
  // well, and a link left behind would pass unnoticed.
  EXPECT_EQ(host::sysfs_stat("bus/i2c/devices/0-0064", &st, false), -TARGET_ENOENT);
}

TEST_F(DeviceDirectoryTest, PlatformDevicesLiveUnderDevicesPlatform) {
  platform_device orv{};
  orv.name = "orv";
  // Without an id the directory is named orv alone, with no number appended.
  orv.id = PLATFORM_DEVID_NONE;
  ASSERT_EQ(platform_device_register(&orv), 0);
  EXPECT_EQ(readlink("bus/platform/devices/orv"), "../../../devices/platform/orv");
  ASSERT_EQ(sysfs_create_link(&orv.dev.kobj, &client->dev.kobj, "pan_mcu"), 0);
  EXPECT_EQ(host::sysfs_read("devices/platform/orv/pan_mcu/name").text, "pan_mcu\n");

  // Deleting the device takes its directory, and the link in it.
  platform_device_del(&orv);
  host::SysfsStat st;
  EXPECT_EQ(host::sysfs_stat("devices/platform/orv", &st), -TARGET_ENOENT);
  EXPECT_EQ(host::sysfs_stat("bus/platform/devices/orv", &st, false), -TARGET_ENOENT);
}

}  // namespace
}  // namespace orvtest

// The host's firmware loader: the search path, the kernel's refusals and
// results, the log line of a failed load, and the check that every firmware
// object is released exactly once.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/base/device_model.h"
#include "tests/fixtures/firmware_fixture.h"
#include "tests/fixtures/host_fixture.h"

extern "C" {
#include <linux/device.h>
#include <linux/firmware.h>
}

namespace orvtest {
namespace {

class FirmwareLoaderTest : public HostTest {
 protected:
  FirmwareLoaderTest() {
    dev.init_name = "fwdev";
    host.service<host::FirmwareLoader>().set_search_path({first.path().string(), second.path().string()});
  }

  host::FirmwareLoader& loader() { return host.service<host::FirmwareLoader>(); }

  // request_firmware; the object in *fw, the result returned.
  int request(const char* name, const firmware** fw) { return request_firmware(fw, name, &dev); }

  FirmwareDir first, second;
  device dev{};
};

TEST_F(FirmwareLoaderTest, DirectoriesAreSearchedInOrder) {
  second.put("only-second.bin", "second");
  first.put("both.bin", "from the first");
  second.put("both.bin", "from the second");
  const firmware* fw = nullptr;

  ASSERT_EQ(request("only-second.bin", &fw), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fw->data), fw->size), "second");
  release_firmware(fw);

  ASSERT_EQ(request("both.bin", &fw), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fw->data), fw->size), "from the first");
  release_firmware(fw);

  second.put("sub/dir/deep.bin", std::string("\0\x01\x02", 3));
  ASSERT_EQ(request("sub/dir/deep.bin", &fw), 0);
  EXPECT_EQ(fw->size, 3u);
  EXPECT_EQ(fw->data[2], 2);
  release_firmware(fw);
  EXPECT_EQ(loader().held(), 0u);
  EXPECT_EQ(new_log(), std::vector<std::string>{});
}

TEST_F(FirmwareLoaderTest, MissingFileIsENOENTAndLogged) {
  const firmware* fw = reinterpret_cast<const firmware*>(&dev);  // stale value, must be cleared
  EXPECT_EQ(request("pan_mcu.hex", &fw), -TARGET_ENOENT);
  EXPECT_EQ(fw, nullptr);
  // dev_warn's prefix: dev_driver_string, empty for a device on no bus
  // without a driver, then the device's name.
  EXPECT_EQ(new_log(), (std::vector<std::string>{"<4> fwdev: Direct firmware load for pan_mcu.hex failed with error -2"}));

  // With a driver bound, dev_warn names it first.
  device_driver drv{"orv", nullptr};
  dev.driver = &drv;
  EXPECT_EQ(request("pan_mcu.hex", &fw), -TARGET_ENOENT);
  EXPECT_EQ(new_log(), (std::vector<std::string>{"<4>orv fwdev: Direct firmware load for pan_mcu.hex failed with error -2"}));

  // Without a driver, a device on a bus is named by its bus; without a
  // device the kernel says so.
  device on_bus{};
  ASSERT_EQ(host::device_model().add(&on_bus, "0-0064", "i2c"), 0);
  EXPECT_EQ(request_firmware(&fw, "pan_mcu.hex", &on_bus), -TARGET_ENOENT);
  EXPECT_EQ(request_firmware(&fw, "pan_mcu.hex", nullptr), -TARGET_ENOENT);
  EXPECT_EQ(new_log(), (std::vector<std::string>{
                           "<4>i2c 0-0064: Direct firmware load for pan_mcu.hex failed with error -2",
                           "<4>(NULL device *): Direct firmware load for pan_mcu.hex failed with error -2",
                       }));
  host::device_model().del(&on_bus);

  // An empty search path finds nothing.
  loader().set_search_path({});
  first.put("pan_mcu.hex", "x");
  EXPECT_EQ(request("pan_mcu.hex", &fw), -TARGET_ENOENT);
}

TEST_F(FirmwareLoaderTest, NamesWithADotDotComponentAreRefused) {
  // A file one level up from the first directory, which a climb would reach.
  FirmwareDir outside;
  outside.put("secret.bin", "secret");
  const std::string up = "../" + outside.path().filename().string() + "/secret.bin";
  for (const std::string& name : {std::string(".."), up, std::string("a/../../x"), std::string("a/..")}) {
    SCOPED_TRACE(name);
    const firmware* fw = nullptr;
    EXPECT_EQ(request(name.c_str(), &fw), -TARGET_EINVAL);
    EXPECT_EQ(fw, nullptr);
    EXPECT_EQ(new_log(), std::vector<std::string>{"<4> fwdev: Firmware load for '" + name +
                                                  "' refused, path contains '..' component"});
  }
  // Dots that are not a ".." component are ordinary names.
  first.put("..x", "a");
  first.put("v1..2.bin", "b");
  for (const char* name : {"..x", "v1..2.bin"}) {
    const firmware* fw = nullptr;
    EXPECT_EQ(request(name, &fw), 0) << name;
    release_firmware(fw);
  }
}

TEST_F(FirmwareLoaderTest, AnAbsoluteNameStaysUnderEachDirectory) {
  FirmwareDir outside;
  outside.put("abs.bin", "outside");
  const std::string absolute = (outside.path() / "abs.bin").string();
  const firmware* fw = nullptr;
  EXPECT_EQ(request(absolute.c_str(), &fw), -TARGET_ENOENT);
  new_log();

  // The kernel joins "dir" "/" "name": the same name is found under a directory.
  second.put(absolute, "inside");
  ASSERT_EQ(request(absolute.c_str(), &fw), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fw->data), fw->size), "inside");
  release_firmware(fw);
}

TEST_F(FirmwareLoaderTest, EmptyNamesFilesAndDirectoriesAreEINVAL) {
  const firmware* fw = nullptr;
  EXPECT_EQ(request("", &fw), -TARGET_EINVAL);
  EXPECT_EQ(request(nullptr, &fw), -TARGET_EINVAL);
  EXPECT_EQ(request_firmware(nullptr, "x", &dev), -TARGET_EINVAL);
  EXPECT_EQ(new_log(), std::vector<std::string>{});

  // The last directory's error stands: an empty file in the second one.
  // Each directory's failure other than a missing file has its own line.
  second.put("empty.bin", "");
  EXPECT_EQ(request("empty.bin", &fw), -TARGET_EINVAL);
  second.put("adir/file", "x");
  EXPECT_EQ(request("adir", &fw), -TARGET_EINVAL);
  EXPECT_EQ(fw, nullptr);
  const std::string in_second = second.path().string() + "/";
  EXPECT_EQ(new_log(), (std::vector<std::string>{
                           "<4> fwdev: loading " + in_second + "empty.bin failed with error -22",
                           "<4> fwdev: Direct firmware load for empty.bin failed with error -22",
                           "<4> fwdev: loading " + in_second + "adir failed with error -22",
                           "<4> fwdev: Direct firmware load for adir failed with error -22",
                       }));
  // ...and a missing one in the last directory hides an empty one before it.
  second.remove("empty.bin");
  first.put("empty.bin", "");
  EXPECT_EQ(request("empty.bin", &fw), -TARGET_ENOENT);
  EXPECT_EQ(new_log(), (std::vector<std::string>{
                           "<4> fwdev: loading " + first.path().string() + "/empty.bin failed with error -22",
                           "<4> fwdev: Direct firmware load for empty.bin failed with error -2",
                       }));
}

// 4.9's firmware cache: while one holder keeps a firmware, a request of the
// same name gets its data again, whatever became of the file; after the last
// release the file is read afresh.
TEST_F(FirmwareLoaderTest, AFirmwareStillHeldIsHandedOutWithoutReadingTheFile) {
  first.put("pan_mcu.hex", "version 1");
  const firmware* held = nullptr;
  ASSERT_EQ(request("pan_mcu.hex", &held), 0);
  first.put("pan_mcu.hex", "version 2");
  const firmware* again = nullptr;
  ASSERT_EQ(request("pan_mcu.hex", &again), 0);
  EXPECT_NE(again, held) << "an object of its own";
  EXPECT_EQ(again->data, held->data) << "the same data";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again->data), again->size), "version 1");
  release_firmware(again);
  first.remove("pan_mcu.hex");
  ASSERT_EQ(request("pan_mcu.hex", &again), 0) << "still held: the file is not looked at";
  release_firmware(again);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(held->data), held->size), "version 1");
  release_firmware(held);
  EXPECT_EQ(request("pan_mcu.hex", &again), -TARGET_ENOENT) << "released by all: read afresh";
  EXPECT_EQ(loader().held(), 0u);
}

TEST_F(FirmwareLoaderTest, ReleasingTwiceOrAStrangePointerIsReported) {
  first.put("a.bin", "a");
  const firmware* fw = nullptr;
  ASSERT_EQ(request("a.bin", &fw), 0);
  release_firmware(fw);
  expect_no_reports();
  release_firmware(fw);
  expect_report("release_firmware of firmware \"a.bin\" that was already released");

  firmware fake{};
  release_firmware(&fake);
  expect_report("release_firmware of a pointer that request_firmware did not return");

  release_firmware(nullptr);  // allowed, as in the kernel
  EXPECT_EQ(loader().requests(), 1u);
  EXPECT_EQ(loader().releases(), 1u);
}

TEST_F(FirmwareLoaderTest, AnObjectStillHeldAtUnloadIsReported) {
  first.put("kept.bin", "k");
  ASSERT_EQ(load_module(), 0);
  const firmware* fw = nullptr;
  // Requested on behalf of the module, as its own call would be.
  ASSERT_EQ(loader().request(&fw, "kept.bin", &dev, host::origin_of_module(mod().descriptor())), 0);
  // The host's own objects are not the module's business.
  const firmware* host_fw = nullptr;
  ASSERT_EQ(request("kept.bin", &host_fw), 0);

  EXPECT_EQ(unload_module(), 0);
  expect_report("module orv did not release firmware \"kept.bin\" before unload");
  EXPECT_EQ(loader().held(), 1u);
  release_firmware(host_fw);
}

}  // namespace
}  // namespace orvtest

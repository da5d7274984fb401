// The I2C driver model: driver registration that probes the matching
// clients inside the call, instantiation from board information (with its
// refusals) that probes inside the call, probe failures as the driver core
// handles them, removal, adapter references and what a module leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/host_fixture.h"
#include "host/fs/sysfs_file.h"

extern "C" {
#include <linux/i2c.h>
}

namespace orvtest {
namespace {

using Lines = std::vector<std::string>;

// What the test drivers' callbacks saw: "probe DEV ID", "remove DEV".
Lines calls;
std::map<std::string, int> probe_results;  // by client address ("0-0030"); default 0
// The id_table entry each probe was handed, keyed by device name. The pointer itself is kept, so a
// test can tell which entry matched by comparing addresses.
std::map<std::string, const i2c_device_id*> matched;
// Hooks run inside the probe and remove callbacks, so a test can look at the client, or act on it,
// while the driver core is still in the middle of the call. An empty hook is skipped.
std::function<void(i2c_client*)> during_probe, during_remove;
// Only its address matters: probe stores it as the client data, so a test can see whether that
// data is still set or has been cleared.
int drvdata_token;

// The empty entry ends the table. A type that is not listed, such as "camera", matches no test
// driver and its client stays unbound.
const i2c_device_id test_ids[] = {{"pan_mcu", 0}, {"tilt_mcu", 7}, {}};

// Logs the call and sets the client data before returning the scripted result. A failing probe
// therefore leaves client data behind, which the probe failure tests need in order to see it
// cleared.
int test_probe(i2c_client* client, const i2c_device_id* id) {
  const std::string dev = dev_name(&client->dev);
  calls.push_back("probe " + dev + " " + id->name);
  matched[dev] = id;
  i2c_set_clientdata(client, &drvdata_token);
  if (during_probe) during_probe(client);
  return probe_results[dev];
}

int test_remove(i2c_client* client) {
  calls.push_back(std::string("remove ") + dev_name(&client->dev));
  if (during_remove) during_remove(client);
  return 0;
}

// Returned by value, but registration takes the driver's address, so the caller's copy has to stay
// in place until it is deleted. The name is kept as a pointer, so it must outlive the driver too;
// string literals do.
i2c_driver make_driver(const char* name) {
  i2c_driver drv{};
  drv.probe = test_probe;
  drv.remove = test_remove;
  drv.driver.name = name;
  drv.id_table = test_ids;
  return drv;
}

// A type name longer than info.type is cut to fit and still terminated. The remaining fields stay
// zero.
i2c_board_info board(const char* type, unsigned short addr, unsigned short flags = 0) {
  i2c_board_info info{};
  std::snprintf(info.type, sizeof info.type, "%s", type);
  info.addr = addr;
  info.flags = flags;
  return info;
}

// The tests start with one client in place, the fixture's pan_mcu at 0x64 on adapter 0. That is
// why registering drv adds a probe of 0-0064 to the calls even where a test is about another
// address.
class I2cDriverModelTest : public PanClientTest {
 protected:
  // The recorders are globals and outlive a test, so each test empties them first. Hooks must go
  // as well, because they may hold references to locals of a test that has ended.
  I2cDriverModelTest() {
    calls.clear();
    probe_results.clear();
    matched.clear();
    during_probe = during_remove = nullptr;
  }
  // i2c_new_device on adapter 0.
  i2c_client* instantiate(const char* type, unsigned short addr, unsigned short flags = 0) {
    const i2c_board_info info = board(type, addr, flags);
    return i2c_new_device(adapter, &info);
  }

  host::I2cCore& i2c = host.service<host::I2cCore>();
  i2c_driver drv = make_driver("orvtest");
};

TEST_F(I2cDriverModelTest, ClientWithoutADriverStaysUnbound) {
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->dev.driver, nullptr);
  EXPECT_EQ(i2c.driver_of(client), nullptr);
  EXPECT_STREQ(dev_name(&client->dev), "0-0064");
  EXPECT_EQ(i2c.clients(), std::vector<i2c_client*>{client});
}

TEST_F(I2cDriverModelTest, RegistrationProbesTheMatchingClientsInsideTheCall) {
  ASSERT_NE(instantiate("tilt_mcu", 0x10), nullptr);
  // No driver lists this type, so it shows that registration passes over a client that does not
  // match.
  i2c_client* camera = instantiate("camera", 0x20);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(calls, Lines{});

  ASSERT_EQ(i2c_register_driver(fake_module(), &drv), 0);
  EXPECT_EQ(calls, (Lines{"probe 0-0064 pan_mcu", "probe 0-0010 tilt_mcu"}));  // in order of instantiation
  // The probe gets the table's own entry, not a copy: tilt_mcu is the second one.
  EXPECT_EQ(matched["0-0010"], &test_ids[1]);
  EXPECT_EQ(drv.driver.owner, fake_module());
  EXPECT_EQ(i2c.driver_of(client), &drv);
  EXPECT_EQ(i2c.driver_of(camera), nullptr);
  i2c_del_driver(&drv);
}

TEST_F(I2cDriverModelTest, InstantiationProbesInsideTheCall) {
  ASSERT_EQ(i2c_register_driver(nullptr, &drv), 0);
  // Registration has already probed the fixture's client at 0x64; dropping that call leaves only
  // what the instantiation causes.
  calls.clear();
  i2c_client* c = instantiate("pan_mcu", 0x30);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(calls, Lines{"probe 0-0030 pan_mcu"});
  EXPECT_EQ(i2c.driver_of(c), &drv);
  EXPECT_EQ(i2c_get_clientdata(c), &drvdata_token);
  i2c_del_driver(&drv);
}

struct ProbeFailure {
  const char* name;
  int result;
  Lines log;
};

// GoogleTest finds this overload by argument type and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const ProbeFailure& c, std::ostream* os) { *os << c.name; }

// The log shows the negated errno, so -EIO reads as -5. -ENODEV and -ENXIO mean that the device is
// not there, and leave no line.
const ProbeFailure kProbeFailures[] = {
    {"eio", -TARGET_EIO, {"<4>orvtest: probe of 0-0030 failed with error -5"}},
    {"enomem", -TARGET_ENOMEM, {"<4>orvtest: probe of 0-0030 failed with error -12"}},
    {"enodev_is_silent", -TARGET_ENODEV, {}},
    {"enxio_is_silent", -TARGET_ENXIO, {}},
};

class I2cProbeFailureTest : public I2cDriverModelTest, public ::testing::WithParamInterface<ProbeFailure> {};

TEST_P(I2cProbeFailureTest, ClientStaysUnboundOnTheAdapter) {
  ASSERT_EQ(i2c_register_driver(nullptr, &drv), 0);
  new_log();
  calls.clear();
  // Set before the instantiation, since the probe runs inside that call. The key is the device
  // name, so the client at 0x64, bound above, is not affected.
  probe_results["0-0030"] = GetParam().result;
  i2c_client* c = instantiate("pan_mcu", 0x30);
  ASSERT_NE(c, nullptr);  // the instantiation stands
  EXPECT_EQ(new_log(), GetParam().log);
  EXPECT_EQ(c->dev.driver, nullptr);
  EXPECT_EQ(i2c_get_clientdata(c), nullptr);  // the driver core clears what probe left
  EXPECT_EQ(i2c.client_at(0, 0x30), c);
  i2c_del_driver(&drv);
  EXPECT_EQ(calls, (Lines{"probe 0-0030 pan_mcu", "remove 0-0064"}));  // no remove for 0-0030
}

INSTANTIATE_TEST_SUITE_P(I2c, I2cProbeFailureTest, ::testing::ValuesIn(kProbeFailures),
                         [](const auto& info) { return std::string(info.param.name); });

int refusing_probe(i2c_client* client, const i2c_device_id*) {
  calls.push_back(std::string("refuse ") + dev_name(&client->dev));
  return -TARGET_ENODEV;
}

// Both drivers use test_ids, so both match every client here. A failed probe leaves the client
// unbound, so the next driver gets its turn, whether the probe comes from a registration or from
// an instantiation.
TEST_F(I2cDriverModelTest, NextDriverTriesWhenTheFirstProbeFails) {
  i2c_driver refusing = make_driver("refusing");
  refusing.probe = refusing_probe;
  ASSERT_EQ(i2c_register_driver(nullptr, &refusing), 0);
  ASSERT_EQ(i2c_register_driver(nullptr, &drv), 0);
  EXPECT_EQ(calls, (Lines{"refuse 0-0064", "probe 0-0064 pan_mcu"}));
  calls.clear();
  i2c_client* c = instantiate("tilt_mcu", 0x30);
  EXPECT_EQ(calls, (Lines{"refuse 0-0030", "probe 0-0030 tilt_mcu"}));  // in the order they registered
  EXPECT_EQ(i2c.driver_of(c), &drv);
  i2c_del_driver(&drv);
  i2c_del_driver(&refusing);
}

struct Refusal {
  const char* name;
  i2c_board_info info;
  Lines log;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// The addresses sit on the edges: 0x64 belongs to the fixture's client (-16 is -EBUSY), 0x80 is
// one past the 7-bit maximum 0x7f, and 0x400 is one past the 10-bit maximum 0x3ff.
const Refusal kRefusals[] = {
    {"address_taken", board("pan_mcu", 0x64), {"<3>i2c i2c-0: Failed to register i2c client pan_mcu at 0x64 (-16)"}},
    {"address_zero", board("pan_mcu", 0x00), {"<3>i2c i2c-0: Invalid 7-bit I2C address 0x00"}},
    {"beyond_7_bits", board("pan_mcu", 0x80), {"<3>i2c i2c-0: Invalid 7-bit I2C address 0x80"}},
    {"beyond_10_bits", board("pan_mcu", 0x400, I2C_CLIENT_TEN), {"<3>i2c i2c-0: Invalid 10-bit I2C address 0x400"}},
};

class I2cRefusalTest : public I2cDriverModelTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(I2cRefusalTest, InstantiationRefusedWithCoresMessage) {
  ASSERT_EQ(i2c_register_driver(nullptr, &drv), 0);
  calls.clear();
  new_log();
  EXPECT_EQ(i2c_new_device(adapter, &GetParam().info), nullptr);
  EXPECT_EQ(new_log(), GetParam().log);
  // The refusal comes before any driver is tried, although drv is registered and lists pan_mcu.
  EXPECT_EQ(calls, Lines{});
  EXPECT_EQ(i2c.clients(), std::vector<i2c_client*>{client});
  i2c_del_driver(&drv);
}

INSTANTIATE_TEST_SUITE_P(I2c, I2cRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(I2cDriverModelTest, TenBitClientsAreNamedInTheirOwnRange) {
  i2c_client* c = instantiate("pan_mcu", 0x64, I2C_CLIENT_TEN);
  ASSERT_NE(c, nullptr);  // 10-bit 0x64 is not 7-bit 0x64
  // The name adds 0xa000 to a 10-bit address, 0xa000 + 0x64 = 0xa064, which keeps it apart from
  // "0-0064".
  EXPECT_STREQ(dev_name(&c->dev), "0-a064");
  i2c_unregister_device(c);
}

TEST_F(I2cDriverModelTest, DeletingTheDriverRemovesItsClientsLastBoundFirst) {
  ASSERT_EQ(i2c_register_driver(nullptr, &drv), 0);
  i2c_client* c = instantiate("tilt_mcu", 0x30);
  calls.clear();
  i2c_del_driver(&drv);
  // 0x64 was bound at registration and 0x30 afterwards, so removal runs in the reverse order.
  EXPECT_EQ(calls, (Lines{"remove 0-0030", "remove 0-0064"}));
  EXPECT_EQ(client->dev.driver, nullptr);
  EXPECT_EQ(i2c_get_clientdata(client), nullptr);
  EXPECT_EQ(i2c.clients(), (std::vector<i2c_client*>{client, c}));  // the clients stay
  ASSERT_NE(instantiate("pan_mcu", 0x31), nullptr);
  EXPECT_EQ(calls.size(), 2u);  // a driver that is gone probes nothing
}

TEST_F(I2cDriverModelTest, UnregisteringRemovesWhileTheDirectoryExistsThenFrees) {
  ASSERT_EQ(i2c_register_driver(nullptr, &drv), 0);
  // Both flags start at the opposite of what is expected, so the checks fail if the hook never
  // runs.
  bool dir_during_remove = false, name_during_remove = true;
  during_remove = [&](i2c_client*) {
    host::SysfsStat st;
    dir_during_remove = host::sysfs_stat("devices/i2c-0/0-0064", &st) == 0;
    name_during_remove = host::sysfs_stat("devices/i2c-0/0-0064/name", &st) == 0;
  };
  i2c_unregister_device(client);
  EXPECT_EQ(calls, (Lines{"probe 0-0064 pan_mcu", "remove 0-0064"}));
  EXPECT_TRUE(dir_during_remove);
  EXPECT_FALSE(name_during_remove);  // the default files go first
  host::SysfsStat st;
  EXPECT_EQ(host::sysfs_stat("devices/i2c-0/0-0064", &st), -TARGET_ENOENT);
  EXPECT_EQ(i2c.clients(), std::vector<i2c_client*>{});
  // Stored back in the fixture's member, which would otherwise still point to the client that was
  // freed.
  client = instantiate("pan_mcu", 0x64);  // the address is free again
  EXPECT_NE(client, nullptr);
  i2c_del_driver(&drv);
}

// Probe and remove run under the client's device_lock, as in 4.9's driver
// core: a driver that unregisters its own client from either deadlocks
// there. Reported, and the client stays; from outside it goes as ever.
TEST_F(I2cDriverModelTest, UnregisteringFromItsOwnProbeOrRemoveIsReported) {
  ASSERT_EQ(i2c_register_driver(nullptr, &drv), 0);
  const auto own = [](i2c_client* c) {
    if (c->addr == 0x30) i2c_unregister_device(c);  // the fixture's pan MCU at 0x64 binds too
  };
  during_probe = own;
  i2c_client* c = instantiate("pan_mcu", 0x30);
  ASSERT_NE(c, nullptr);
  expect_report("i2c_unregister_device of 0-0030 while its device_lock is held");
  during_probe = nullptr;
  EXPECT_EQ(c->dev.driver, &drv.driver) << "bound, still on its adapter";

  during_remove = own;
  i2c_del_driver(&drv);
  expect_report("i2c_unregister_device of 0-0030 while its device_lock is held");
  during_remove = nullptr;
  EXPECT_EQ(calls, (Lines{"probe 0-0064 pan_mcu", "probe 0-0030 pan_mcu", "remove 0-0030", "remove 0-0064"}));
  // Neither callback is running now, so no device_lock is held and the same call goes through
  // without a report.
  i2c_unregister_device(c);
  expect_no_reports();
}

TEST_F(I2cDriverModelTest, MisuseIsRefusedAndReported) {
  i2c_unregister_device(nullptr);
  expect_report("i2c_unregister_device(NULL)");

  ASSERT_EQ(i2c_register_driver(nullptr, &drv), 0);
  // A second driver object with the same name: the name, not the address, is what makes the
  // registration collide.
  i2c_driver same_name = make_driver("orvtest");
  new_log();
  EXPECT_EQ(i2c_register_driver(nullptr, &same_name), -TARGET_EBUSY);
  EXPECT_EQ(new_log(), Lines{"<3>Error: Driver 'orvtest' is already registered, aborting..."});
  i2c_del_driver(&drv);
  i2c_del_driver(&drv);
  EXPECT_EQ(new_log(), Lines{"<4>Unexpected driver unregister!"});
  expect_report("i2c_del_driver of a driver that is not registered");
}

TEST_F(I2cDriverModelTest, AdapterReferencesAreCounted) {
  EXPECT_EQ(i2c_get_adapter(3), nullptr);
  EXPECT_EQ(i2c_get_adapter(0), adapter);
  EXPECT_EQ(i2c_get_adapter(0), adapter);
  // Two successful gets count two; the failed lookup of adapter 3 adds nothing.
  EXPECT_EQ(i2c.adapter_refs(0), 2);
  i2c_put_adapter(nullptr);
  i2c_put_adapter(adapter);
  i2c_put_adapter(adapter);
  EXPECT_EQ(i2c.adapter_refs(0), 0);
  expect_no_reports();
  // One put more than there were gets: it is reported and the count stays at 0 instead of going
  // below.
  i2c_put_adapter(adapter);
  expect_report("i2c_put_adapter of i2c-0 without a reference");
  EXPECT_EQ(i2c.adapter_refs(0), 0);
}

TEST_F(I2cDriverModelTest, UnloadReportsTheDriversAndReferencesAModuleLeft) {
  ASSERT_EQ(i2c_register_driver(fake_module(), &drv), 0);
  ASSERT_EQ(i2c_get_adapter(0), adapter);
  calls.clear();
  EXPECT_EQ(unload_fake_module(), (Lines{"module fake left 1 reference(s) on adapter i2c-0 (i2c_get_adapter without i2c_put_adapter)",
                          "module fake left i2c driver orvtest registered"}));
  EXPECT_EQ(calls, Lines{});  // the module's code is not called any more
  EXPECT_EQ(client->dev.driver, nullptr);
  EXPECT_EQ(i2c.clients(), std::vector<i2c_client*>{client});  // instantiated devices stay
  EXPECT_EQ(i2c.adapter_refs(0), 0);
}

}  // namespace
}  // namespace orvtest

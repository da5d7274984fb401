// The MCU driver's probe and removal: what binding the pan MCU builds (its
// record, the locks, the link in the platform device's directory, the
// attribute files, the interrupt), each failure of the probe with its lines
// and what it undoes, a second pan MCU, a tilt MCU on I2C, removal, and a
// probe after a removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/fs/sysfs_file.h"
#include "host/irq/irq_controller.h"
#include "host/mm/memory.h"
#include "tests/fixtures/firmware_fixture.h"

extern "C" {
#include <linux/delay.h>
#include <linux/interrupt.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/sysfs.h>
}
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/orv_internal.h"

namespace orvtest {
namespace {

using Lines = std::vector<std::string>;

constexpr unsigned kIrq = 5;
const std::string kPanDir = "bus/i2c/devices/0-0064";
const std::string kLink = "devices/platform/orv/pan_mcu";
const Lines kCoreFiles = {"modalias", "name"};  // the I2C core's own
const Lines kAttributeFiles = {"bootloader_version", "error", "free_heap", "fw", "fw_crc",
                               "modalias", "name", "poe_status", "reset", "test"};

// The pan MCU's record, as the driver lays it out: client, then mutex.
struct Record {
  i2c_client* client;
  struct mutex mutex;
};

// A driver registered before the module's sees every client first: it runs
// the test's hook, which may arrange a fault right before the module's
// probe, and declines the client ("not mine", which the core passes over).
std::function<void(i2c_client*)> before_probe;
const i2c_device_id kHookIds[] = {{"pan_mcu", 0}, {"tilt_mcu", 0}, {}};
int hook_probe(i2c_client* c, const i2c_device_id*) {
  if (before_probe) before_probe(c);
  return -TARGET_ENODEV;
}
int hook_remove(i2c_client*) { return 0; }

// A file "fw" or "poe_status" that something else put into the directory.
// The module's failed group removes the files of its names, that one too,
// as sysfs does.
ssize_t stray_show(device*, device_attribute*, char* buf) { return std::sprintf(buf, "stray\n"); }
device_attribute stray_fw = __ATTR(fw, 0444, stray_show, nullptr);
device_attribute stray_poe = __ATTR(poe_status, 0444, stray_show, nullptr);
attribute* stray_fw_attrs[] = {&stray_fw.attr, nullptr};
attribute* stray_poe_attrs[] = {&stray_poe.attr, nullptr};
const attribute_group stray_fw_group = {nullptr, nullptr, stray_fw_attrs};
const attribute_group stray_poe_group = {nullptr, nullptr, stray_poe_attrs};

irqreturn_t blocker_handler(int, void*) { return IRQ_HANDLED; }
int blocker_token;

class Probe : public PanBusTest {
 public:
  // For the failure table's steps.
  using PanBusTest::adapter;
  using PanBusTest::pan;
  kobject* pd() { return load_var<kobject*>("pd"); }
  static bool exists(const std::string& path) {
    host::SysfsStat st;
    return host::sysfs_stat(path, &st, false) == 0;
  }

 protected:
  Probe() {
    before_probe = nullptr;
    hook.probe = hook_probe;
    hook.remove = hook_remove;
    hook.driver.name = "orvtest_hook";
    hook.id_table = kHookIds;
  }
  void SetUp() override {
    ASSERT_EQ(i2c_register_driver(fake_module(), &hook), 0);
    ASSERT_EQ(load_module(), 0);
    ASSERT_NE(client, nullptr);
    new_log();
    new_bus();
  }
  void TearDown() override {
    PanBusTest::TearDown();
    i2c_del_driver(&hook);
    before_probe = nullptr;
  }

  i2c_client* instantiate(const char* type, unsigned short addr, int irq = 0) {
    i2c_board_info info{};
    std::snprintf(info.type, sizeof info.type, "%s", type);
    info.addr = addr;
    info.irq = irq;
    return i2c_new_device(adapter, &info);
  }
  // The pan MCU unplugged: its client goes, its removal runs.
  void unplug_pan() {
    i2c_unregister_device(client);
    client = nullptr;
  }
  // A pan MCU at 0x64 again, probed inside the instantiation.
  void plug_pan(int irq = 0) { client = instantiate("pan_mcu", hw::PanMcu::kDefaultAddress, irq); }

  template <class T>
  T load_var(const char* name) {
    return std::atomic_ref(mod().var<T>(name)).load();
  }
  const i2c_driver* driver_of(const i2c_client* c) { return i2c().driver_of(c); }
  host::I2cCore& i2c() { return host.service<host::I2cCore>(); }
  std::size_t live_objects() { return host.service<host::Memory>().live_objects(); }
  static Lines list(const std::string& dir) {
    Lines names;
    EXPECT_EQ(host::sysfs_list(dir, &names), 0) << dir;
    std::sort(names.begin(), names.end());
    return names;
  }
  // The thread of the module's action on the line, if any.
  bool our_irq_thread() {
    const auto t = host::irq_controller().threads(kIrq);
    return std::find(t.begin(), t.end(), "irq/5-pan_mcu") != t.end();
  }

  // What the driver keeps of a bound pan MCU.
  void expect_pan_bound(i2c_client* c) {
    ASSERT_NE(driver_of(c), nullptr);
    EXPECT_STREQ(driver_of(c)->driver.name, "orv");
    EXPECT_EQ(load_var<i2c_client*>("pan_i2c_client"), c);
    EXPECT_TRUE(load_var<bool>("tilt_started"));
    const Record* r = static_cast<const Record*>(i2c_get_clientdata(c));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->client, c);
    EXPECT_STREQ(r->mutex.name, "&orv_data->mutex");
    EXPECT_EQ(list(kPanDir), kAttributeFiles);
    std::string target;
    EXPECT_EQ(host::sysfs_readlink(kLink, &target), 0);
    EXPECT_EQ(target, "../../../devices/i2c-0/0-0064");
  }
  // Nothing of the driver stays with a pan MCU whose probe failed.
  void expect_pan_unbound(const i2c_client* c) {
    EXPECT_EQ(driver_of(c), nullptr);
    EXPECT_EQ(load_var<i2c_client*>("pan_i2c_client"), nullptr);
    EXPECT_FALSE(load_var<bool>("tilt_started"));
    EXPECT_EQ(list(kPanDir), kCoreFiles);
    EXPECT_FALSE(our_irq_thread());
  }

  i2c_driver hook{};
};

// Only the probe's own lines and the driver core's verdict on it.
Lines probe_lines(const Lines& log) {
  Lines out;
  for (const std::string& l : log)
    if (l.starts_with("<3>orv: orv_i2c_probe()") || l.starts_with("<3>orv: Failed to registered") ||
        l.starts_with("<6>orv: Registered") || l.starts_with("<4>orv: probe of"))
      out.push_back(l);
  return out;
}

TEST_F(Probe, StartBindsThePanMcuWithItsRecordLinkAndFilesAndNoInterrupt) {
  expect_pan_bound(client);
  EXPECT_EQ(pd(), &mod().var<platform_device>("orv_platform_device").dev.kobj);
  EXPECT_STREQ(mod().var<struct mutex>("tilt_mutex").name, "&tilt_mutex");
  EXPECT_STREQ(mod().var<struct mutex>("dc_moving_mutex").name, "&dc_moving_mutex");
  for (unsigned irq = 1; irq < host::IrqController::kLines; ++irq)
    EXPECT_FALSE(host::irq_controller().requested(irq)) << irq;
}

// The presence check is one byte written alone, before anything else; the
// bootloader's version command, which every mode of the MCU takes.
TEST_F(Probe, PresenceCheckIsALoneOneByteWriteThatAnMcuInItsBootloaderTakesToo) {
  unplug_pan();
  new_bus();
  plug_pan();
  const Lines bus = new_bus();
  ASSERT_FALSE(bus.empty());
  EXPECT_EQ(bus.front(), "i2c-0 0x64 w 10 = 1");

  unplug_pan();
  pan.set_bootloader(7);
  plug_pan();
  EXPECT_EQ(new_bus().front(), "i2c-0 0x64 w 10 = 1");
  expect_pan_bound(client);  // no file: the bootloader starts the firmware it holds
  EXPECT_EQ(pan.state().mode, hw::PanMode::Application);
}

struct ProbeFailure {
  const char* what;
  int irq;
  std::function<void(Probe&)> arrange;         // before the instantiation
  std::function<void(i2c_client*)> hook;       // right before the module's probe
  Lines lines;                                 // the probe's and the driver core's
  std::function<void(Probe&, i2c_client*, const Lines& log)> after;  // its own checks, and clean-up
  std::vector<std::string> reports = {};       // the host's (a name taken is a kernel WARN)
};

void PrintTo(const ProbeFailure& f, std::ostream* os) { *os << f.what; }

class ProbeFailureTest : public Probe, public ::testing::WithParamInterface<ProbeFailure> {
 public:
  FirmwareDir dir;
};

// Each failure after the presence check unwinds in reverse order: the
// record is freed, and no interrupt, link or file stays behind.
TEST_P(ProbeFailureTest, LogsAndUndoesItsWork) {
  const ProbeFailure& f = GetParam();
  dir.use(host);
  unplug_pan();
  const std::size_t objects = live_objects();
  f.arrange(*this);
  i2c_client* c = nullptr;
  before_probe = [&](i2c_client* probed) {
    c = probed;
    if (f.hook) f.hook(probed);
  };
  new_log();
  plug_pan(f.irq);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(client, c) << "the client stays on its adapter, unbound";
  const Lines log = new_log();
  EXPECT_EQ(probe_lines(log), f.lines);
  expect_pan_unbound(c);
  EXPECT_EQ(live_objects(), objects) << "the record was freed";
  expect_reports(f.reports);
  if (f.after) {
    f.after(*this, c, log);
  } else {
    EXPECT_FALSE(exists(kLink));
  }
}

const std::string kFailed = "<3>orv: Failed to registered pan_mcu";
const Lines kTakenName = {kFailed, "<4>orv: probe of 0-0064 failed with error -17"};

void add_stray(i2c_client* c, const attribute_group* g) { ASSERT_EQ(sysfs_create_group(&c->dev.kobj, g), 0); }

const ProbeFailure kProbeFailures[] = {
    {"presence_not_acknowledged", 0, [](Probe& t) { t.pan.nak_next(1); }, nullptr,
     {"<3>orv: orv_i2c_probe() Failed to communicate with i2c device pan_mcu", kFailed}, nullptr},
    {"record_allocation_fails", 0, [](Probe&) {},
     [](i2c_client*) { host::Host::current().service<host::Memory>().fail_next_alloc(1); },
     {kFailed, "<4>orv: probe of 0-0064 failed with error -12"}, nullptr},
    {"upgrade_fails", 0,
     [](Probe& t) {
       // A good file whose first record the bootloader refuses until the transfer gives up.
       static_cast<ProbeFailureTest&>(t).dir.put("pan_mcu.hex", firmware_sample("no_trailer.hex"));
       t.pan.set_bootloader(7);
       t.pan.record_nak(11, 1);
     },
     nullptr, {kFailed, "<4>orv: probe of 0-0064 failed with error -5"},
     [](Probe& t, i2c_client*, const Lines& log) {
       EXPECT_FALSE(t.exists(kLink));
       const auto it = std::find_if(log.begin(), log.end(), [](const std::string& l) {
         return l.starts_with("<3>orv: pan_mcu failed to upgrade firmware, ret -1");
       });
       EXPECT_NE(it, log.end()) << "the upgrade's own line";
       EXPECT_LT(it - log.begin(), static_cast<long>(log.size()) - 2) << "before the probe's";
       EXPECT_EQ(t.pan.state().mode, hw::PanMode::Bootloader);
     }},
    {"interrupt_line_taken", static_cast<int>(kIrq),
     [](Probe&) { ASSERT_EQ(request_threaded_irq(kIrq, blocker_handler, nullptr, 0, "blocker", &blocker_token), 0); },
     nullptr,
     {"<3>orv: orv_i2c_probe() failed to request irq 5 for pan_mcu", kFailed,
      "<4>orv: probe of 0-0064 failed with error -16"},
     [](Probe& t, i2c_client*, const Lines&) {
       EXPECT_FALSE(t.exists(kLink));
       free_irq(kIrq, &blocker_token);
     }},
    {"link_name_taken", static_cast<int>(kIrq),
     [](Probe& t) { ASSERT_EQ(sysfs_create_link(t.pd(), &t.adapter->dev.kobj, "pan_mcu"), 0); }, nullptr,
     kTakenName,
     [](Probe& t, i2c_client*, const Lines&) {
       std::string target;
       EXPECT_EQ(host::sysfs_readlink(kLink, &target), 0);
       EXPECT_EQ(target, "../../../devices/i2c-0") << "only the link that was there before";
       sysfs_remove_link(t.pd(), "pan_mcu");
     },
     {"cannot create duplicate filename '/devices/platform/orv/pan_mcu'"}},
    {"common_file_name_taken", static_cast<int>(kIrq), [](Probe&) {},
     [](i2c_client* c) { add_stray(c, &stray_fw_group); }, kTakenName, nullptr,
     {"cannot create duplicate filename '/devices/i2c-0/0-0064/fw'"}},
    {"pan_file_name_taken", static_cast<int>(kIrq), [](Probe&) {},
     [](i2c_client* c) { add_stray(c, &stray_poe_group); }, kTakenName, nullptr,
     {"cannot create duplicate filename '/devices/i2c-0/0-0064/poe_status'"}},
};

INSTANTIATE_TEST_SUITE_P(Probe, ProbeFailureTest, ::testing::ValuesIn(kProbeFailures),
                         [](const auto& info) { return std::string(info.param.what); });

// A second "pan_mcu", at whatever address, is refused before anything is
// sent; the bound one keeps working.
TEST_F(Probe, SecondPanMcuIsRefusedAndTheFirstKeepsWorking) {
  pan.reset_counters();
  i2c_client* second = instantiate("pan_mcu", 0x65);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(driver_of(second), nullptr);
  EXPECT_EQ(new_log(), Lines{"<3>orv: orv_i2c_probe() I2C device pan_mcu already registered"});
  EXPECT_EQ(new_bus(), Lines{});
  EXPECT_EQ(list("bus/i2c/devices/0-0065"), kCoreFiles);
  expect_pan_bound(client);
  EXPECT_EQ(host::sysfs_read(kPanDir + "/fw").text, "40\n");
  i2c_unregister_device(second);
}

// The id table delivers only its own names; any other is refused.
TEST_F(Probe, NameOutsideTheIdTableIsRefused) {
  const i2c_device_id other{"pan_cam", 0};
  EXPECT_EQ(ORV_FUNC(mod(), orv_i2c_probe)(client, &other), -TARGET_ENODEV);
  EXPECT_EQ(new_log(), Lines{"<3>orv: orv_i2c_probe() Unsupported i2c device pan_cam"});
  expect_pan_bound(client);
}

// A tilt MCU on I2C is only recorded; its removal stops the use of the
// tilt link until the next pan probe.
TEST_F(Probe, TiltMcuIsOnlyRecordedAndItsRemovalIdlesTheTiltLink) {
  const std::size_t objects = live_objects();
  i2c_client* tilt = instantiate("tilt_mcu", 0x30);
  ASSERT_NE(tilt, nullptr);
  ASSERT_NE(driver_of(tilt), nullptr);
  EXPECT_EQ(load_var<i2c_client*>("tilt_i2c_client"), tilt);
  EXPECT_EQ(i2c_get_clientdata(tilt), nullptr);
  EXPECT_EQ(list("bus/i2c/devices/0-0030"), kCoreFiles);
  EXPECT_EQ(list("devices/platform/orv"), Lines{"pan_mcu"});
  EXPECT_EQ(live_objects(), objects);
  EXPECT_EQ(new_log(), Lines{});
  EXPECT_EQ(new_bus(), Lines{}) << "no presence check";

  i2c_client* second = instantiate("tilt_mcu", 0x31);
  EXPECT_EQ(driver_of(second), nullptr);
  EXPECT_EQ(new_log(), Lines{"<3>orv: orv_i2c_probe() I2C device tilt_mcu already registered"});
  i2c_unregister_device(second);

  i2c_unregister_device(tilt);
  EXPECT_EQ(load_var<i2c_client*>("tilt_i2c_client"), nullptr);
  EXPECT_FALSE(load_var<bool>("tilt_started"));
  EXPECT_EQ(load_var<i2c_client*>("pan_i2c_client"), client) << "the pan MCU stays bound";
  EXPECT_EQ(list(kPanDir), kAttributeFiles);
  EXPECT_EQ(live_objects(), objects);

  unplug_pan();
  plug_pan();
  EXPECT_TRUE(load_var<bool>("tilt_started")) << "the next pan probe starts it again";
}

// The MCU's interrupt, where it has one: threaded, falling edge, named after
// the client; taken and acknowledged, nothing else. Removal frees it.
TEST_F(Probe, InterruptIsTakenAndAcknowledgedWithoutActionAndRemovalFreesIt) {
  unplug_pan();
  new_log();
  plug_pan(kIrq);
  EXPECT_EQ(probe_lines(new_log()), Lines{"<6>orv: Registered pan_mcu bus=0 addr=0x64 irq=5"});
  auto& irqs = host::irq_controller();
  ASSERT_TRUE(irqs.requested(kIrq));
  EXPECT_EQ(irqs.trigger(kIrq), static_cast<unsigned long>(IRQF_TRIGGER_FALLING));
  EXPECT_EQ(irqs.threads(kIrq), Lines{"irq/5-pan_mcu"});
  new_bus();
  irqs.raise(kIrq);
  irqs.raise(kIrq);
  host.advance(1ms);
  EXPECT_EQ(irqs.handled(kIrq), 2u);
  EXPECT_EQ(irqs.unhandled(kIrq), 0u);
  EXPECT_GE(irqs.thread_runs(kIrq), 1u);
  EXPECT_EQ(new_bus(), Lines{});
  EXPECT_EQ(new_log(), Lines{});
  unplug_pan();
  EXPECT_FALSE(irqs.requested(kIrq));
}

// Removal undoes the probe, the link included (this driver's choice), so
// that the pan MCU can be probed again.
TEST_F(Probe, RemovalUndoesTheProbeAndALaterProbeBuildsItAgain) {
  const std::size_t objects = live_objects();
  unplug_pan();
  EXPECT_EQ(load_var<i2c_client*>("pan_i2c_client"), nullptr);
  EXPECT_FALSE(load_var<bool>("tilt_started"));
  EXPECT_FALSE(exists(kPanDir));
  EXPECT_FALSE(exists(kLink));
  EXPECT_EQ(list("devices/platform/orv"), Lines{});
  EXPECT_EQ(live_objects(), objects - 1) << "the record was freed";

  new_log();
  plug_pan();
  EXPECT_EQ(probe_lines(new_log()), Lines{"<6>orv: Registered pan_mcu bus=0 addr=0x64 irq=0"});
  expect_pan_bound(client);
  EXPECT_EQ(live_objects(), objects);
}

// The module-wide locks are initialised once per load: a probe after a
// removal leaves alone a lock that a sampling pass or a request holds (one
// holder per lock, as nobody holds two).
TEST_F(Probe, ALaterProbeLeavesTheModuleWideLocksAsTheyAre) {
  std::vector<std::unique_ptr<HelperTask>> holders;
  std::atomic<int> held = 0;
  for (const char* name : {"tilt_mutex", "dc_moving_mutex"}) {
    struct mutex* m = &mod().var<struct mutex>(name);
    holders.push_back(std::make_unique<HelperTask>(name, [m, &held] {
      mutex_lock(m);
      ++held;
      msleep(100);
      EXPECT_TRUE(mutex_is_locked(m)) << m->name << ": a probe initialised it again";
      mutex_unlock(m);
    }));
  }
  host.advance(1ms);
  ASSERT_EQ(held, 2);
  unplug_pan();
  plug_pan();
  expect_pan_bound(client);
  for (auto& h : holders) h->join();
  EXPECT_TRUE(host::reports().empty()) << "an unlock by a task the lock no longer knew";
}

}  // namespace
}  // namespace orvtest

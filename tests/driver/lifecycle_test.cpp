// Module start and stop in full: the order of start with its lines, each
// failure of start with what it undoes (the timer and the tilt link
// included), a start without a pan MCU and the start after it, the order of
// stop, a tilt MCU found at start, and a whole load, use, unload and load
// again with nothing left behind.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/bus/spi_core.h"
#include "host/fs/sysfs.h"
#include "host/fs/sysfs_file.h"
#include "host/irq/irq_controller.h"
#include "host/mm/memory.h"
#include "tests/fixtures/motion_fixture.h"

extern "C" {
#include <linux/platform_device.h>
}

namespace orvtest {
namespace {

using Lines = std::vector<std::string>;

const std::string kInitDone = "<6>orv: Datacache init done: panRevo=57600, tiltRevo=57600";
// The probe's lines with no firmware file and the MCU running firmware 40.
const Lines kProbeLines = {
    "<4>orv 0-0064: Direct firmware load for pan_mcu.hex failed with error -2",
    "<3>orv: orv_i2c_flash_upgrade() Firmware file \"pan_mcu.hex\" not found for pan_mcu",
    "<6>orv: pan_mcu firmware started, version 40",
    "<6>orv: Registered pan_mcu bus=0 addr=0x64 irq=0",
};
const Lines kNoMcuLines = {"<3>orv: orv_i2c_probe() Failed to communicate with i2c device pan_mcu",
                           "<3>orv: Failed to registered pan_mcu"};

Lines cat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Lifecycle : public MotionHost {
 protected:
  explicit Lifecycle(Head head = {}) : MotionHost(head) {}

  host::I2cCore& i2c() { return host.service<host::I2cCore>(); }
  host::TimerBase& timers() { return host::TimerBase::get(); }
  std::size_t live_objects() { return host.service<host::Memory>().live_objects(); }
  static Lines misc() { return host::misc_devices().names(); }
  static bool exists(const std::string& path) {
    host::SysfsStat st;
    return host::sysfs_stat(path, &st, false) == 0;
  }
  i2c_client* client_at_0x64() { return i2c().client_at(0, hw::PanMcu::kDefaultAddress); }
  std::string read_fw() { return host::sysfs_read("bus/i2c/devices/0-0064/fw").text; }

  // What a module that is gone may leave: nothing of its own.
  void expect_nothing_left() {
    EXPECT_EQ(misc(), Lines{});
    EXPECT_EQ(host::platform_bus().devices(), Lines{});
    EXPECT_EQ(host::spi_core().devices(), Lines{});
    EXPECT_EQ(host::spi_core().buses(), std::vector<int>{});
    EXPECT_EQ(timers().armed(), 0u);
    EXPECT_EQ(i2c().adapter_refs(0), 0);
    EXPECT_EQ(live_objects(), 0u);
    EXPECT_FALSE(exists("devices/platform/orv"));
    for (unsigned irq = 1; irq < host::IrqController::kLines; ++irq)
      EXPECT_FALSE(host::irq_controller().requested(irq)) << irq;
  }
};

// Records, timer, tilt link, platform device and drivers, the pan MCU with
// its probe, then "pantilt"; the lines in that order, and 0.
TEST_F(Lifecycle, StartBringsTheHeadUpInOrder) {
  ASSERT_EQ(load_module(), 0);
  EXPECT_EQ(new_log(), cat({kInitDone}, kProbeLines));
  EXPECT_EQ(new_bus().front(), "i2c-0 0x64 w 10 = 1") << "the probe's presence check first";
  EXPECT_EQ(host::platform_bus().devices(), (Lines{"spi_tamrix_iop.0", "orv"}))
      << "the tilt link before the module's platform device";
  EXPECT_EQ(misc(), Lines{"pantilt"});
  EXPECT_EQ(client_at_0x64(), client);
  EXPECT_EQ(read_fw(), "40\n");
  EXPECT_EQ(i2c().adapter_refs(0), 0) << "start keeps no reference on adapter 0";
  EXPECT_EQ(timers().armed(), 1u);
}

struct StartFailure {
  const char* what;
  Head head;
  std::function<void(Lifecycle&)> arrange;
  int ret;
  Lines log;
  Lines records;  // datacache records that exist afterwards
  std::function<void()> clean_up;
  Lines reports = {};  // the host's (a name taken is a kernel WARN)
};

void PrintTo(const StartFailure& f, std::ostream* os) { *os << f.what; }

// What the failure rows put in the module's way.
platform_device taken_device;
platform_driver taken_platform_driver;
i2c_driver taken_i2c_driver;
const i2c_device_id kNoIds[] = {{"none", 0}, {}};
int decline(platform_device*) { return -TARGET_ENODEV; }
int nothing(platform_device*) { return 0; }
int decline_i2c(i2c_client*, const i2c_device_id*) { return -TARGET_ENODEV; }
int nothing_i2c(i2c_client*) { return 0; }

class StartFailureTest : public Lifecycle, public ::testing::WithParamInterface<StartFailure> {
 public:
  StartFailureTest() : Lifecycle(GetParam().head) {}
  using MotionHost::datacache;
  using HostTest::fake_module;
};

// A failed start returns its error with nothing of the module left running:
// no timer, no tilt link, no device or driver (the datacache records it
// made stay: they cannot be removed). A start after it succeeds.
TEST_P(StartFailureTest, ErrorAndNothingRunning) {
  const StartFailure& f = GetParam();
  f.arrange(*this);
  int ret = 0;
  EXPECT_EQ(host::Module::load(ORV_MODULE_PATH, ret), nullptr);
  EXPECT_EQ(ret, f.ret);
  EXPECT_EQ(new_log(), f.log);
  expect_reports(f.reports);
  for (const char* name : {"position", "move", "pt_speed"})
    EXPECT_EQ(datacache().find(name).has_value(),
              std::find(f.records.begin(), f.records.end(), name) != f.records.end())
        << name;
  EXPECT_EQ(timers().armed(), 0u);
  EXPECT_EQ(host::spi_core().devices(), Lines{});
  EXPECT_EQ(host::spi_core().buses(), std::vector<int>{});
  EXPECT_EQ(client_at_0x64(), nullptr) << "the pan MCU was not instantiated";
  EXPECT_EQ(misc(), Lines{});
  EXPECT_EQ(live_objects(), 0u);
  if (f.clean_up) f.clean_up();
  EXPECT_EQ(host::platform_bus().devices(), Lines{});
  if (!f.head.spi_controller) return;
  new_log();
  EXPECT_EQ(load_module(), 0) << "nothing stands in the next start's way";
  EXPECT_EQ(misc(), Lines{"pantilt"});
}

const StartFailure kStartFailures[] = {
    {"position_record", {}, [](Lifecycle& t) { static_cast<StartFailureTest&>(t).datacache().fail_create("position", -TARGET_ENOMEM); },
     -TARGET_ENOMEM, {}, {}, nullptr},
    {"pt_speed_record", {}, [](Lifecycle& t) { static_cast<StartFailureTest&>(t).datacache().fail_create("pt_speed", -TARGET_ENOSPC); },
     -TARGET_ENOSPC, {}, {"position", "move"}, nullptr},
    {"tilt_link", {.spi_controller = false}, [](Lifecycle&) {}, -TARGET_EFAULT,
     {kInitDone, "<3>start_motor_control: Failed to get spi tilt device", "<4>Failed to configure motor control"},
     {"position", "move", "pt_speed"}, nullptr},
    {"platform_device_name_taken", {},
     [](Lifecycle&) {
       taken_device = platform_device{};
       taken_device.name = "orv";
       taken_device.id = PLATFORM_DEVID_NONE;
       ASSERT_EQ(platform_device_register(&taken_device), 0);
     },
     -TARGET_EEXIST,
     {kInitDone, "<4>sysfs: cannot create duplicate filename '/devices/platform/orv'",
      "<4>kobject_add_internal failed for orv with -EEXIST, don't try to register things with the same name in the "
      "same directory."},
     {"position", "move", "pt_speed"}, [] { platform_device_del(&taken_device); },
     {"cannot create duplicate filename '/devices/platform/orv'", "kobject_add_internal failed for orv"}},
    {"platform_driver_name_taken", {},
     [](Lifecycle&) {
       taken_platform_driver = platform_driver{decline, nothing, {"orv", nullptr}};
       ASSERT_EQ(__platform_driver_register(&taken_platform_driver, StartFailureTest::fake_module()), 0);
     },
     -TARGET_EBUSY, {kInitDone, "<3>Error: Driver 'orv' is already registered, aborting..."},
     {"position", "move", "pt_speed"}, [] { platform_driver_unregister(&taken_platform_driver); }},
    {"i2c_driver_name_taken", {},
     [](Lifecycle&) {
       taken_i2c_driver = i2c_driver{decline_i2c, nothing_i2c, {"orv", nullptr}, kNoIds};
       ASSERT_EQ(i2c_register_driver(StartFailureTest::fake_module(), &taken_i2c_driver), 0);
     },
     -TARGET_EBUSY, {kInitDone, "<3>Error: Driver 'orv' is already registered, aborting..."},
     {"position", "move", "pt_speed"}, [] { i2c_del_driver(&taken_i2c_driver); }},
};

INSTANTIATE_TEST_SUITE_P(Start, StartFailureTest, ::testing::ValuesIn(kStartFailures),
                         [](const auto& info) { return std::string(info.param.what); });

// No MCU answers: start still returns 0, registers no "pantilt", and the
// module idles: its timer fires sixty times a second and queues nothing.
TEST_F(Lifecycle, StartWithoutAnAnsweringMcuIdles) {
  pan.set_absent();
  ASSERT_EQ(load_module(), 0);
  EXPECT_EQ(new_log(), cat({kInitDone}, kNoMcuLines));
  EXPECT_EQ(misc(), Lines{});
  EXPECT_EQ(mod().var<i2c_client*>("pan_i2c_client"), nullptr);
  EXPECT_FALSE(mod().var<bool>("tilt_started"));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(i2c().driver_of(client), nullptr) << "instantiated, unbound";

  new_bus();
  const auto fired = timers().expiries();
  host.advance(60 * kPeriod);
  EXPECT_EQ(timers().expiries() - fired, 60u);
  EXPECT_EQ(passes(), 0u);
  EXPECT_EQ(new_bus(), Lines{});
  EXPECT_EQ(new_log(), Lines{});
}

// Such a stop leaves the device it instantiated on adapter 0. The next
// start's I2C driver probes it, and the new instantiation at 0x64 is refused:
// the device found serves.
TEST_F(Lifecycle, StartAfterAStopWithoutMcuProbesTheDeviceLeftOnTheAdapter) {
  pan.set_absent();
  ASSERT_EQ(load_module(), 0);
  i2c_client* const left = client;
  ASSERT_EQ(unload_module(), 0);
  EXPECT_EQ(client_at_0x64(), left);
  EXPECT_EQ(i2c().driver_of(left), nullptr);

  pan.set_firmware(hw::PanMcu::kDefaultFirmwareVersion, true);
  new_log();
  ASSERT_EQ(load_module(), 0);
  EXPECT_EQ(client, left);
  EXPECT_EQ(new_log(), cat(cat({kInitDone}, kProbeLines),
                           {"<3>i2c i2c-0: Failed to register i2c client pan_mcu at 0x64 (-16)"}));
  EXPECT_EQ(mod().var<i2c_client*>("pan_i2c_client"), left);
  EXPECT_EQ(misc(), Lines{"pantilt"});
  EXPECT_EQ(read_fw(), "40\n");
}

// A tilt MCU on adapter 0 before start is bound by the I2C driver's
// registration, and stop's removal of the driver lets it go.
TEST_F(Lifecycle, TiltMcuOnTheAdapterIsBoundAtStartAndReleasedAtStop) {
  i2c_board_info info{};
  std::snprintf(info.type, sizeof info.type, "tilt_mcu");
  info.addr = 0x30;
  i2c_client* tilt_client = i2c_new_device(adapter, &info);
  ASSERT_NE(tilt_client, nullptr);
  ASSERT_EQ(load_module(), 0);
  EXPECT_EQ(new_log(), cat({kInitDone}, kProbeLines)) << "the tilt MCU logs nothing";
  EXPECT_NE(i2c().driver_of(tilt_client), nullptr);
  EXPECT_EQ(mod().var<i2c_client*>("tilt_i2c_client"), tilt_client);
  ASSERT_EQ(unload_module(), 0);
  EXPECT_EQ(i2c().driver_of(tilt_client), nullptr);
  EXPECT_EQ(i2c().client_at(0, 0x30), tilt_client) << "it stays, as its creator left it";
  i2c_unregister_device(tilt_client);
}

// The platform driver unbound (as through its "unbind" file): it takes the
// link in its directory along, and a pan probe while it is away leaves the
// MCU unlinked, with one line, rather than put the link in the sysfs root.
// The MCU's removal then removes nothing it did not make; the next probe
// after the platform driver is back links the MCU again.
TEST_F(Lifecycle, PanMcuProbedWithoutThePlatformDriverGoesUnlinked) {
  load();
  auto* platform_driver = &mod().var<struct platform_driver>("orv_platform_driver");
  auto* owner = static_cast<struct module*>(mod().symbol("__this_module"));
  ASSERT_TRUE(exists("devices/platform/orv/pan_mcu"));
  platform_driver_unregister(platform_driver);
  EXPECT_EQ(mod().var<kobject*>("pd"), nullptr);
  EXPECT_FALSE(exists("devices/platform/orv/pan_mcu")) << "the link went with the platform driver";
  new_log();

  remove_pan();
  add_pan();
  const Lines probe = new_log();
  ASSERT_EQ(probe.size(), kProbeLines.size() + 1);
  EXPECT_EQ(probe[probe.size() - 2], "<6>orv: pan_mcu not linked: platform device orv not bound");
  EXPECT_EQ(probe.back(), kProbeLines.back());
  EXPECT_FALSE(exists("pan_mcu")) << "no link in the sysfs root";
  EXPECT_EQ(read_fw(), "40\n") << "the MCU is bound, with its files";

  ASSERT_EQ(__platform_driver_register(platform_driver, owner), 0);
  EXPECT_TRUE(exists("devices/platform/orv"));
  EXPECT_FALSE(exists("devices/platform/orv/pan_mcu")) << "the link comes with a probe";
  remove_pan();
  EXPECT_EQ(new_log(), Lines{}) << "the removal removed no link it had not made";
  add_pan();
  EXPECT_TRUE(exists("devices/platform/orv/pan_mcu"));
  EXPECT_EQ(new_log(), kProbeLines);
  ASSERT_EQ(unload_module(), 0);
  expect_nothing_left();
}

// A platform probe that fails (its group cannot be attached) leaves nothing
// behind: the driver core keeps the device unbound, and a pan probe after it
// makes no link into the directory of a device whose probe failed. An empty
// unnamed group attaches without fail in the kernel, but the probe takes the
// attach's result as its own, so the host fails it as kernfs fails a group it
// cannot allocate for.
TEST_F(Lifecycle, AFailedPlatformProbeLeavesNoDirectoryToLinkInto) {
  load();
  auto* platform_driver = &mod().var<struct platform_driver>("orv_platform_driver");
  auto* owner = static_cast<struct module*>(mod().symbol("__this_module"));
  platform_driver_unregister(platform_driver);
  host.service<host::Sysfs>().fail_next_group("/devices/platform/orv", -TARGET_ENOMEM);
  new_log();
  ASSERT_EQ(__platform_driver_register(platform_driver, owner), 0) << "a failed probe fails no registration";
  EXPECT_EQ(new_log(), Lines{"<4>orv: probe of orv failed with error -12"});
  EXPECT_EQ(host::platform_bus().driver_of(host::platform_bus().find("orv")), nullptr);
  EXPECT_EQ(mod().var<kobject*>("pd"), nullptr);

  remove_pan();
  add_pan();
  const Lines probe = new_log();
  ASSERT_EQ(probe.size(), kProbeLines.size() + 1);
  EXPECT_EQ(probe[probe.size() - 2], "<6>orv: pan_mcu not linked: platform device orv not bound");
  EXPECT_FALSE(exists("devices/platform/orv/pan_mcu"));
  EXPECT_EQ(read_fw(), "40\n") << "the MCU is bound, with its files";
  ASSERT_EQ(unload_module(), 0);
  expect_nothing_left();
}

// What is up at two moments inside stop, and at its end.
struct Snapshot {
  bool timer, tilt_link, pantilt, platform_device, link, pan_bound, irq, record;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
  return os << "{timer=" << s.timer << " tilt_link=" << s.tilt_link << " pantilt=" << s.pantilt
            << " platform_device=" << s.platform_device << " link=" << s.link << " pan_bound=" << s.pan_bound
            << " irq=" << s.irq << " record=" << s.record << "}";
}

class StopOrder : public Lifecycle {
 protected:
  StopOrder() : Lifecycle(Head{.pan_bus_hz = 10000}) {}  // a 4-byte read: 9.3 ms
  static constexpr unsigned kIrq = 5;

  // The module's only allocations are the tilt link's frame buffer and the
  // pan MCU's record.
  Snapshot snapshot(hrtimer* timer) {
    auto& i2c = host.service<host::I2cCore>();
    const i2c_client* c = i2c.client_at(0, hw::PanMcu::kDefaultAddress);
    const bool tilt_link = !host::spi_core().devices().empty();
    return {host::TimerBase::get().active(timer),
            tilt_link,
            !misc().empty(),
            exists("devices/platform/orv"),
            exists("devices/platform/orv/pan_mcu"),
            c && i2c.driver_of(c),
            host::irq_controller().requested(kIrq),
            live_objects() == (tilt_link ? 2u : 1u)};
  }
};

// Stop takes the timer first and waits for the pass in flight; then the tilt
// link, "pantilt", the platform device with the link; then the pan MCU: its
// interrupt, its files (waiting for a read still running) and its record.
TEST_F(StopOrder, StopTakesTheHeadDownInOrder) {
  load();
  remove_pan();
  add_pan(kIrq);
  command_pan(Command{1, 1600, 0});
  ASSERT_EQ(live_objects(), 2u);
  hrtimer* timer = &var<hrtimer>("hr_timer");
  // A tick whose pass reads the pan MCU: two reads of 9.3 ms.
  const host::Time now = host.now();
  int k = 1;
  while (tick(k) <= now) ++k;
  advance_to_tick(k);
  const host::Time t0 = host.now() + 1ms;
  host.advance_to(t0);
  Snapshot during_pass{}, during_removal{};
  ssize_t shown = 0;
  char text[8] = {};
  HelperTask observer("observer", [&] {
    host::sleep_until(t0 + 5ms, "observer");
    during_pass = snapshot(timer);
    host::sleep_until(t0 + 22ms, "observer");
    during_removal = snapshot(timer);
  });
  // Its read waits for the pass's on the bus, then takes 9.3 ms itself.
  HelperTask reader("reader", [&] {
    host::sleep_until(t0 + 10ms, "reader");
    host::SysfsFile f = host::SysfsFile::open("bus/i2c/devices/0-0064/fw", O_RDONLY);
    shown = f.read(std::span(text, sizeof text - 1));
  });
  const auto passes_before = passes();
  ASSERT_EQ(unload_module(), 0);
  observer.join();
  reader.join();

  EXPECT_EQ(during_pass, (Snapshot{false, true, true, true, true, true, true, true}));
  EXPECT_EQ(during_removal, (Snapshot{false, false, false, false, false, true, false, true}));
  EXPECT_EQ(shown, 3) << "the read in flight finished";
  EXPECT_STREQ(text, "40\n");
  EXPECT_EQ(passes() - passes_before, 1u) << "the pass in flight ran to its end, and no other";
  expect_nothing_left();
  EXPECT_EQ(client_at_0x64(), nullptr) << "stop unregistered the pan MCU";
}

// One test, one host: load, use every interface, unload while the cycle
// runs, and load again; the host's checks at each unload find nothing.
TEST_F(Lifecycle, LoadUseUnloadAndLoadAgainLeaveNothingBehind) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    load();
    EXPECT_EQ(read_fw(), "40\n");
    EXPECT_EQ(host::sysfs_write("bus/i2c/devices/0-0064/test", "5\n"), 2);
    orv_access_reg_req req{orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, ORV_REG_TEST), 0, 0, {}};
    EXPECT_EQ(access(req), 0);
    EXPECT_EQ(req.value, 5u);
    command_pan(Command{1, 1600, 0});
    command_tilt(Command{1, 1600, 0});
    const auto before = passes();
    host.advance(10 * kPeriod);
    EXPECT_GE(passes() - before, 9u);
    EXPECT_GT(writes("position"), 0u);
    ASSERT_EQ(unload_module(), 0);
    expect_no_reports();
    expect_nothing_left();
    EXPECT_EQ(client_at_0x64(), nullptr);
    client = nullptr;
    new_log();
    new_bus();
  }
}

// While "pantilt" is open the module cannot go, and nothing of it is taken
// down by the refused attempt.
TEST_F(Lifecycle, UnloadIsRefusedWhilePantiltIsOpen) {
  load();
  const int fd = user.open("pantilt");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(unload_module(), -TARGET_EAGAIN);
  EXPECT_TRUE(mod().loaded());
  EXPECT_EQ(timers().armed(), 1u);
  EXPECT_EQ(misc(), Lines{"pantilt"});
  EXPECT_EQ(read_fw(), "40\n");
  orv_access_reg_req req{orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, ORV_REG_FW_VERSION), 0, 0, {}};
  const unsigned long addr = user.memory().put(req);
  EXPECT_EQ(user.ioctl(fd, ORV_IOC_ACCESS_REG, addr), 0);
  EXPECT_EQ(user.close(fd), 0);
  EXPECT_EQ(unload_module(), 0);
  expect_nothing_left();
}

}  // namespace
}  // namespace orvtest

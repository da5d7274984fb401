// Fixture of the motion publishing tests: the host with the pan MCU on I2C
// adapter 0 and the tilt MCU on the SoC's SPI master, both with motion
// physics, and the module loaded (its sampling timer running from load).
//
// Module start binds both MCUs as on the camera: it instantiates the pan
// MCU, whose probe makes its record and readies the tilt link, and
// registers "pantilt". remove_pan() and add_pan() unplug and plug the pan
// MCU again (its removal and a new probe run). command_*() give a motor a
// command as a program does: register writes through "pantilt", each of
// which the driver tracks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hw/motion.h"
#include "hw/tilt_mcu.h"
#include "include/orv.h"
#include "kernel/datacache/datacache.h"
#include "kernel/fs/misc.h"
#include "kernel/fs/process.h"
#include "kernel/time/timer_base.h"
#include "kernel/sched/work_queue.h"
// Last: they bring in the kernel headers, whose macros clash with the C++ library.
#include "tests/host_fixture.h"
#include "kernel/bus/platform_bus.h"
#include "kernel/bus/spi_tamrix_iop.h"

extern "C" {
#include <linux/hrtimer.h>
#include <linux/mutex.h>
}

namespace orvtest {

inline constexpr kernel::Time kPeriod{16666667};

// The module's records as the datacache holds them.
struct Position {
  std::int32_t panPos, tiltPos, panRevo, tiltRevo;
  friend bool operator==(const Position&, const Position&) = default;
};
struct Move {
  std::uint32_t flags;
  std::int32_t panSpeed, tiltSpeed, tiltTarget, panTarget;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Speed {
  std::uint32_t flags;
  std::int32_t panSpeed, tiltSpeed;
  friend bool operator==(const Speed&, const Speed&) = default;
};

template <class R>
R decode(const kernel::Datacache::Entry& e) {
  R r{};
  EXPECT_EQ(e.bytes.size(), sizeof r);
  std::memcpy(&r, e.bytes.data(), std::min(sizeof r, e.bytes.size()));
  return r;
}

inline std::ostream& operator<<(std::ostream& os, const Position& p) {
  return os << "{panPos=" << p.panPos << " tiltPos=" << p.tiltPos << " panRevo=" << p.panRevo
            << " tiltRevo=" << p.tiltRevo << "}";
}
inline std::ostream& operator<<(std::ostream& os, const Move& m) {
  return os << "{flags=0x" << std::hex << m.flags << std::dec << " panSpeed=" << m.panSpeed
            << " tiltSpeed=" << m.tiltSpeed << " tiltTarget=" << m.tiltTarget
            << " panTarget=" << m.panTarget << "}";
}
inline std::ostream& operator<<(std::ostream& os, const Speed& s) {
  return os << "{flags=0x" << std::hex << s.flags << std::dec << " panSpeed=" << s.panSpeed
            << " tiltSpeed=" << s.tiltSpeed << "}";
}

// One motor's commanded state, as the access command stores it.
struct Command {
  std::uint32_t mode = 0;
  std::uint32_t speed = 0;
  std::int32_t target = 0;
};

// How the simulated head is wired.
struct Head {
  unsigned pan_bus_hz = kernel::I2cCore::kDefaultHz;
  bool spi_controller = true;  // the SoC's SPI master driver (with the tilt MCU on it) or none
  kernel::ClockMode clock = kernel::ClockMode::Virtual;
};

// The head, with the module not loaded yet.
class MotionHost : public PanBusTest {
 protected:
  explicit MotionHost(Head head = {}) : PanBusTest(head.pan_bus_hz, {head.clock}) {
    if (head.spi_controller) {
      host.service<kernel::SpiTamrixIop>().attach(0, tilt);
    } else {
      kernel::platform_bus();  // its first use installs the built-in drivers
      host.service<kernel::SpiTamrixIop>().uninstall();
    }
  }

  // Loads the module and notes its timer's first expiry; consumes the log
  // and bus lines of the start.
  void load() {
    ASSERT_EQ(load_module(), 0);
    first_tick = kernel::Time(kernel::TimerBase::get().expiry(&var<hrtimer>("hr_timer")));
    new_log();
    new_bus();
  }

  template <class T>
  T& var(const char* name) {
    return mod().var<T>(name);
  }
  // Words the timer or another task reads without a lock.
  void set_word(const char* name, std::uint32_t v) {
    std::atomic_ref(var<std::uint32_t>(name)).store(v);
  }
  std::uint32_t word(const char* name) { return std::atomic_ref(var<std::uint32_t>(name)).load(); }
  std::int32_t sword(const char* name) { return static_cast<std::int32_t>(word(name)); }

  // The pan MCU's client goes (its removal runs, which also stops the use
  // of the tilt link), or a new one is instantiated at 0x64 (its probe runs).
  void remove_pan() {
    ASSERT_NE(client, nullptr);
    i2c_unregister_device(client);
    client = nullptr;
  }
  void add_pan(int irq = 0) {
    ASSERT_EQ(client, nullptr);
    i2c_board_info info{};
    std::snprintf(info.type, sizeof info.type, "pan_mcu");
    info.addr = hw::PanMcu::kDefaultAddress;
    info.irq = irq;
    client = i2c_new_device(adapter, &info);
    ASSERT_NE(client, nullptr);
  }

  // Runs the tracker under dc_moving_mutex, as its callers do.
  void track(std::uint32_t pan_flag, std::uint32_t tilt_flag) {
    struct mutex* m = &var<struct mutex>("dc_moving_mutex");
    mutex_lock(m);
    mod().func<void(std::uint32_t, std::uint32_t)>("orv_datacache_update_move")(pan_flag,
                                                                                tilt_flag);
    mutex_unlock(m);
  }

  // Commands a motor through the control device: mode, target position and
  // target speed, in that order, each written with its own access.
  void command_pan(const Command& c) { command(ORV_DEVID_PAN, c); }
  void command_tilt(const Command& c) { command(ORV_DEVID_TILT, c); }

  // One ioctl on "pantilt" as a program makes it: the record in its own
  // memory, open, the call, close. `record` is left as user space then
  // holds it; the result is the ioctl's (or open's, when that fails).
  template <class R>
  long user_ioctl(unsigned int cmd, R& record) {
    kernel::AddressSpace& memory = user.memory();
    const unsigned long addr = memory.put(record);
    const int fd = user.open("pantilt");
    const long ret = fd < 0 ? fd : user.ioctl(fd, cmd, addr);
    if (fd >= 0) user.close(fd);
    record = memory.get<R>(addr).value();
    memory.unmap(addr);
    return ret;
  }
  long access(orv_access_reg_req& req) { return user_ioctl(ORV_IOC_ACCESS_REG, req); }

  // The i-th expiry of the sampling timer, from 1.
  kernel::Time tick(int i) const { return first_tick + (i - 1) * kPeriod; }
  void advance_to_tick(int i) { host.advance_to(tick(i)); }
  // Half a period after the i-th expiry: the pass it queued has finished.
  void advance_past_tick(int i) { host.advance_to(tick(i) + kPeriod / 2); }

  kernel::Datacache& datacache() { return host.service<kernel::Datacache>(); }
  kernel::Datacache::Record record(const char* name) {
    auto r = datacache().find(name);
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(kernel::Datacache::Record{});
  }
  template <class R>
  std::vector<R> history(const char* name) {
    std::vector<R> out;
    for (const auto& e : record(name).history) out.push_back(decode<R>(e));
    return out;
  }
  std::uint64_t writes(const char* name) { return datacache().writes(name); }
  std::uint64_t passes() { return kernel::WorkQueue::get().completed(); }

  kernel::Process user{"user"};  // this test's program, on the test's own thread
  hw::TiltMcu tilt;
  hw::PanMotion pan_motion{pan};
  hw::TiltMotion tilt_motion{tilt};
  kernel::Time first_tick{};

 private:
  void command(std::uint32_t devid, const Command& c) {
    const std::pair<std::uint16_t, std::uint32_t> writes[] = {
        {ORV_REG_MODE, c.mode},
        {ORV_REG_TARGET_POSITION, static_cast<std::uint32_t>(c.target)},
        {ORV_REG_TARGET_SPEED, c.speed}};
    for (auto [reg, value] : writes) {
      orv_access_reg_req req{orv_cmd(ORV_CMD_WRITE, devid, 4, reg), value, 0, {}};
      EXPECT_EQ(access(req), 0) << "write of reg " << std::hex << reg << " to devid " << devid;
    }
  }
};

// The head with the module loaded.
class MotionTest : public MotionHost {
 protected:
  explicit MotionTest(Head head = {}) : MotionHost(head) {}
  void SetUp() override { load(); }
};

}  // namespace orvtest

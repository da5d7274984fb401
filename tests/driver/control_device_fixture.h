// Fixture of the control device tests: the simulated head with the module
// loaded (which binds both MCUs and registers "pantilt"), and a scripted
// target in front of the pan MCU model.
//
// A real slave streams each register at its own width (the model does), so
// a read of another size is the driver's own arithmetic: such a read gets
// the stream a slave of that width would send, queued with canned().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hw/crc8.h"
#include "tests/fixtures/motion_fixture.h"
#include "tests/fixtures/scripted_i2c_target.h"

namespace orvtest {

using Bytes = std::vector<std::uint8_t>;

// One motor's words of the motion state that the access command writes.
struct MotorWords {
  std::uint32_t mode, target_speed;
  std::int32_t target_pos;
  std::uint32_t speed_reached, moving;
  friend bool operator==(const MotorWords&, const MotorWords&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const MotorWords& w) {
  return os << "{mode=" << w.mode << " target_speed=" << w.target_speed
            << " target_pos=" << w.target_pos << " speed_reached=" << w.speed_reached
            << " moving=" << w.moving << "}";
}

// What user space holds after an access: the result and its record.
struct Outcome {
  long ret;
  orv_access_reg_req req;
};

class ControlDeviceTest : public MotionTest {
 protected:
  static constexpr std::uint32_t kValueGiven = 0x5a5a5a5a;
  static constexpr std::uint8_t kStatusGiven = 0xa5;

  explicit ControlDeviceTest(Head head = {}) : MotionTest(head) {}

  void SetUp() override {
    MotionTest::SetUp();
    host.service<host::I2cCore>().attach(0, hw::PanMcu::kDefaultAddress, scripted);
    new_log();
    new_bus();
  }

  // A record as a program fills it: cmd and value, status and the reserved
  // bytes set to something the driver must hand back untouched.
  static orv_access_reg_req request(std::uint32_t cmd, std::uint32_t value = kValueGiven) {
    return orv_access_reg_req{cmd, value, kStatusGiven, {0x11, 0x22, 0x33}};
  }
  Outcome issue(std::uint32_t cmd, std::uint32_t value = kValueGiven) {
    orv_access_reg_req req = request(cmd, value);
    const long ret = access(req);
    return {ret, req};
  }
  long set_speed_comp(std::uint32_t devid, std::uint32_t factor) {
    orv_speed_comp_req req{devid, factor};
    return user_ioctl(ORV_IOC_SET_SPEED_COMP, req);
  }

  // One ioctl with `arg` as it stands: open, the call, close.
  long ioctl_at(unsigned int cmd, unsigned long arg) {
    const int fd = user.open("pantilt");
    if (fd < 0) return fd;
    const long ret = user.ioctl(fd, cmd, arg);
    user.close(fd);
    return ret;
  }

  // The record last published under `name`, if any.
  template <class R>
  std::optional<R> last(const char* name) {
    const auto r = record(name);
    if (!r.last) return std::nullopt;
    return decode<R>(*r.last);
  }

  MotorWords words(const std::string& motor) {
    return {word((motor + "_mode").c_str()), word((motor + "_target_speed").c_str()),
            sword((motor + "_target_pos").c_str()), word((motor + "_speed_reached").c_str()),
            word((motor + "_moving").c_str())};
  }
  void set_words(const std::string& motor, const MotorWords& w) {
    set_word((motor + "_mode").c_str(), w.mode);
    set_word((motor + "_target_speed").c_str(), w.target_speed);
    set_word((motor + "_target_pos").c_str(), static_cast<std::uint32_t>(w.target_pos));
    set_word((motor + "_speed_reached").c_str(), w.speed_reached);
    set_word((motor + "_moving").c_str(), w.moving);
  }

  // The next transfer's read gets `data`, then its check byte; the model
  // sees nothing of it.
  void canned(const Bytes& data) {
    Bytes stream = data;
    stream.push_back(hw::crc8_smbus(data));
    scripted.play("r", {stream});
  }

  ScriptedI2cTarget scripted{pan};
};

}  // namespace orvtest

// Fixture of the control device tests: the simulated head with the module
// loaded, both MCUs bound, "pantilt" registered, and a target in front of
// the pan MCU model that can hand the driver canned replies.
//
// A real slave streams each register at its own width (the model does), so
// a read of another size is the driver's own arithmetic: those reads get the
// bytes a slave would send for them, queued with canned().
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "hw/crc8.h"
#include "tests/motion_fixture.h"

namespace orvtest {

using Bytes = std::vector<std::uint8_t>;

// Passes every transfer to the pan MCU model, except a read while canned
// replies are queued: that read message gets the next reply (the data bytes,
// then their check byte) and the model sees nothing of the transfer.
class CannedPan : public hw::I2cTarget {
 public:
  explicit CannedPan(hw::PanMcu& model) : model_(model) {}

  void queue(const Bytes& data) {
    Bytes reply = data;
    reply.push_back(hw::crc8_smbus(data));
    replies_.push_back(std::move(reply));
  }
  bool used_up() const { return replies_.empty(); }

  hw::I2cOutcome transfer(std::span<hw::I2cMessage> msgs, hw::Time now) override {
    if (replies_.empty() || !msgs.back().read) return model_.transfer(msgs, now);
    const Bytes reply = replies_.front();
    replies_.pop_front();
    auto& buf = msgs.back().buf;
    if (reply.size() != buf.size()) {
      ADD_FAILURE() << "canned reply of " << reply.size() << " bytes for a read of " << buf.size();
      return {hw::I2cStop::AddressNak, msgs.size() - 1, 0};
    }
    std::copy(reply.begin(), reply.end(), buf.begin());
    return {};
  }

 private:
  hw::PanMcu& model_;
  std::deque<Bytes> replies_;
};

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
    bind_pan();
    start_tilt();
    register_control_device();
    host.service<kernel::I2cCore>().attach(0, hw::PanMcu::kDefaultAddress, canned);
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

  CannedPan canned{pan};
};

}  // namespace orvtest

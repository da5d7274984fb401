// A test-side I2C target that answers from a script, for tests of what a
// master makes of given bytes on the bus (the driver's arithmetic, the I2C
// core's routing) without bending a model to produce them.
//
// It takes one step of its script per transfer it is handed:
//   '.'  the model behind it answers (with no model: every byte is
//        acknowledged and read messages read idle 0xFF)
//   'n'  the address byte of message 0 is not acknowledged
//   'c'  the model answers, with the check byte of its reply corrupted (the
//        model's own fault, so the damage sits where the MCU sends it)
//   'r'  the next canned stream answers the read message, as a slave sends
//        it: its leading bytes, then idle 0xFF (the model sees nothing)
// Past the end of the script it takes '.'. It records every transfer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "hw/i2c_target.h"
#include "hw/pan_mcu.h"

namespace orvtest {

class ScriptedI2cTarget : public hw::I2cTarget {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // A message as the target saw it: write messages with the bytes the
  // master sent, read messages with the bytes the target put on the bus.
  struct SeenMessage {
    std::uint16_t addr;
    bool read;
    Bytes bytes;
    friend bool operator==(const SeenMessage&, const SeenMessage&) = default;
  };
  struct Seen {
    hw::Time time;
    std::vector<SeenMessage> msgs;
  };

  ScriptedI2cTarget() = default;
  explicit ScriptedI2cTarget(hw::PanMcu& model) : model_(&model) {}

  void play(std::string_view script, std::vector<Bytes> streams = {}) {
    script_.assign(script.begin(), script.end());
    streams_.assign(streams.begin(), streams.end());
  }
  bool used_up() const { return script_.empty() && streams_.empty(); }
  const std::vector<Seen>& seen() const { return seen_; }

  hw::I2cOutcome transfer(std::span<hw::I2cMessage> msgs, hw::Time now) override {
    const hw::I2cOutcome out = answer(msgs, now);
    Seen s{now, {}};
    for (const auto& m : msgs) s.msgs.push_back({m.addr, m.read, Bytes(m.buf.begin(), m.buf.end())});
    seen_.push_back(std::move(s));
    return out;
  }

 private:
  hw::I2cOutcome answer(std::span<hw::I2cMessage> msgs, hw::Time now) {
    char step = '.';
    if (!script_.empty()) {
      step = script_.front();
      script_.pop_front();
    }
    if (step == 'n') return {hw::I2cStop::AddressNak, 0, 0};
    if (step == 'r' || !model_) {
      for (auto& m : msgs)
        if (m.read) hw::clock_out(step == 'r' ? next_stream() : Bytes{}, m.buf);
      return {};
    }
    if (step == 'c') model_->corrupt_next_replies(1);
    const hw::I2cOutcome out = model_->transfer(msgs, now);
    if (step == 'c') model_->corrupt_next_replies(0);
    return out;
  }

  Bytes next_stream() {
    if (streams_.empty()) {
      ADD_FAILURE() << "no canned stream left for a read message";
      return {};
    }
    Bytes s = std::move(streams_.front());
    streams_.pop_front();
    return s;
  }

  hw::PanMcu* model_ = nullptr;
  std::deque<char> script_;
  std::deque<Bytes> streams_;
  std::vector<Seen> seen_;
};

}  // namespace orvtest

/*
 * Judges a soak run after the fact: it replays the recorded events in order and reports each
 * published record or successful read whose values the earlier events cannot explain. EventLog
 * gathers the events under a lock, and check() hands them one by one to a Checker. Events for
 * served values and commands widen the sets of values allowed; records and reads are tested
 * against those sets. The order of the events therefore matters, since a value must be served or
 * commanded before it is seen. Failures are collected as text and do not stop the replay.
 */
#include "tests/soak/soak_oracle.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <utility>

#include "host/sched/task.h"
#include "hw/crc8.h"
#include "include/orv.h"

namespace soak {

void EventLog::add(Event e) {
  std::lock_guard g(lock_);
  events_.push_back(std::move(e));
}

// Returns a copy made under the lock, so the caller can walk it while other threads still add
// events.
std::vector<Event> EventLog::events() const {
  std::lock_guard g(lock_);
  return events_;
}

// Recognises a pass by the task it runs on: the name must begin with "kworker", since rfind from
// position 0 can match nowhere else. Outside a task the answer is false.
bool EventLog::in_pass() {
  const host::Task* t = host::current_task();
  return t && t->name.rfind("kworker", 0) == 0;
}

// Works out what a read of `size` bytes yields from a register `width` bytes wide: the value with
// its high byte first, the check byte, then idle 0xff. For value 0x1234 and width 2, size 1 gives
// 0x12, size 2 gives 0x1234, and size 4 gives 12 34, the check byte and ff. Size 0 counts as one
// byte, and beyond four bytes only the first four are used. The width must not exceed 4, or the
// shift would reach 32 bits.
std::uint32_t pan_delivered(std::uint32_t value, unsigned width, unsigned size) {
  std::array<std::uint8_t, 16> stream;
  stream.fill(0xff);
  for (unsigned i = 0; i < width; ++i) stream[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  stream[width] = hw::crc8_smbus(std::span(stream).first(width));
  if (size == 0) return stream[0];
  std::uint32_t v = 0;
  for (unsigned i = 0; i < std::min(size, 4u); ++i) v = v << 8 | stream[i];
  return v;
}

// Moves the zero point to 35200, wraps into one revolution and quarters the result, which lies in
// 0 to 57599. Raw 35200 gives 0; raw 0 gives -35200, wrapped to 195200, so 48800. The subtraction
// is done in 64 bits because it could overflow 32 for very negative positions.
std::int32_t published_pan(std::int32_t raw) {
  constexpr std::int64_t kRev = 230400;
  std::int64_t r = (std::int64_t{raw} - 35200) % kRev;
  if (r < 0) r += kRev;
  return static_cast<std::int32_t>(r / 4);
}

// Mirrored, and not wrapped into a revolution as pan is: raw 0 gives 57600. The subtraction is
// unsigned, so it wraps without undefined behaviour, and the shift then works on the signed result
// and rounds down: raw 230401 gives -1.
std::int32_t published_tilt(std::int32_t raw) {
  return static_cast<std::int32_t>(230400u - static_cast<std::uint32_t>(raw)) >> 2;
}

// Division rounds towards zero, so -2003 gives -500; a shift would give -501.
std::int32_t quarter_speed(std::int32_t raw) { return raw / 4; }

namespace {

using Kind = Event::Kind;

// What a motor's commands since the load allow in "move".
struct Commands {
  // The second starting target is the published form of raw position 0, which differs between the
  // motors: 48800 for pan, 57600 for tilt.
  explicit Commands(std::int32_t first_target) : targets{0, first_target} {}

  // Published form; 0 until the motor's first evaluation.
  std::set<std::int32_t> targets;
  std::set<std::uint32_t> sent_speeds;      // values written to the target speed register
  std::set<std::uint32_t> factors{ORV_SPEED_COMP_ONE};
  std::set<std::int32_t> speeds{0};         // the speed field's possible values

  // Pairs the new speed with each factor so far, as add_factor() pairs a new factor with each
  // speed so far. Between them every combination is covered, whichever came first.
  void add_speed(std::uint32_t v) {
    sent_speeds.insert(v);
    for (std::uint32_t c : factors) add_tracked(v, c);
  }
  void add_factor(std::uint32_t c) {
    factors.insert(c);
    for (std::uint32_t v : sent_speeds) add_tracked(v, c);
  }

 private:
  // Scales by the factor in 4096ths, then quarters: speed 1600 with factor 4096 stays 1600 and is
  // entered as 400 and -400, as either direction is accepted. The product wraps at 32 bits, so
  // 0x100000 with the same factor gives 0.
  void add_tracked(std::uint32_t v, std::uint32_t c) {
    const std::uint32_t s = (v * c) >> 12;  // modulo 2^32, then unsigned
    const auto q = static_cast<std::int32_t>(s >> 2);
    speeds.insert(q);
    speeds.insert(-q);
  }
};

// The module's state as the published records allow it, from one load on.
struct Life {
  std::set<std::uint32_t> pan_pass_pos{0}, tilt_pass_pos{0};  // raw positions a pass got
  // The last record seen: panPos, tiltPos, then the two revolutions.
  std::vector<std::int32_t> position{0, 0, 57600, 57600};
  // Values a pass has got since the last position record; they start with the published form of
  // raw 0, so the first record may show that before any position is served.
  std::set<std::int32_t> pan_pos_new{published_pan(0)}, tilt_pos_new{published_tilt(0)};
  // Flags, panSpeed, tiltSpeed.
  std::vector<std::int32_t> speed{0, 0, 0};
  std::set<std::int32_t> pan_speed_new, tilt_speed_new;
  // Flags, panSpeed, tiltSpeed, tiltTarget, panTarget; the tilt target comes before the pan one.
  std::vector<std::int32_t> move{0, 0, 0, 0, 0};
  Commands pan{published_pan(0)}, tilt{published_tilt(0)};
};

// Holds two kinds of state: the values each register served, kept for the whole run, and a Life,
// which starts anew at each load.
class Checker {
 public:
  explicit Checker(const Widths& widths) : widths_(widths) {}

  void take(const Event& e, std::size_t index) {
    index_ = index;
    at_ = e.at;
    switch (e.kind) {
      // The served values are left alone, so a read after a reload may still match one served
      // before it.
      case Kind::Load: life_ = Life{}; break;
      case Kind::PanServed: pan_served(e); break;
      case Kind::TiltServed: tilt_served(e); break;
      case Kind::TiltWire: tilt_wire(e); break;
      case Kind::Command: command(e); break;
      case Kind::Factor: (e.devid == ORV_DEVID_PAN ? life_.pan : life_.tilt).add_factor(e.value); break;
      case Kind::Record: record(e); break;
      case Kind::ReadOk: read_ok(e); break;
      case Kind::AttrOk: attr_ok(e); break;
    }
  }
  // Moves the failures out, hence callable just on a Checker that is being given up.
  Verdict verdict() && { return {std::move(failures_), records_, reads_}; }

 private:
  void fail(const std::string& what) {
    std::ostringstream os;
    os << "event " << index_ << " at " << at_.count() << " ns: " << what;
    failures_.push_back(os.str());
  }

  // Any served value may explain a later read, but only one served to a pass can turn up in a
  // record.
  void pan_served(const Event& e) {
    pan_[e.reg].push_back(e.value);
    if (!e.pass) return;
    const auto v = static_cast<std::int32_t>(e.value);
    if (e.reg == ORV_REG_POSITION) {
      life_.pan_pass_pos.insert(e.value);
      life_.pan_pos_new.insert(published_pan(v));
    } else if (e.reg == ORV_REG_SPEED) {
      life_.pan_speed_new.insert(quarter_speed(v));
    }
  }
  // The register arrives here already as its seven-bit number; read_ok() masks the driver's number
  // to match.
  void tilt_served(const Event& e) {
    tilt_[e.reg].push_back(e.value);
    if (e.pass) tilt_pass_value(e.reg, e.value);
  }
  // A reply frame that reports a problem: the pass does not look at the
  // status byte, so it may take the frame's value for either register.
  void tilt_wire(const Event& e) {
    if (!e.pass) return;
    tilt_pass_value(ORV_REG_POSITION & 0x7f, e.value);
    tilt_pass_value(ORV_REG_SPEED & 0x7f, e.value);
  }
  void tilt_pass_value(std::uint16_t reg, std::uint32_t value) {
    const auto v = static_cast<std::int32_t>(value);
    if (reg == (ORV_REG_POSITION & 0x7f)) {
      life_.tilt_pass_pos.insert(value);
      life_.tilt_pos_new.insert(published_tilt(v));
    } else if (reg == (ORV_REG_SPEED & 0x7f)) {
      life_.tilt_speed_new.insert(quarter_speed(v));
    }
  }

  void command(const Event& e) {
    Commands& c = e.devid == ORV_DEVID_PAN ? life_.pan : life_.tilt;
    const auto v = static_cast<std::int32_t>(e.value);
    if (e.reg == ORV_REG_TARGET_POSITION)
      c.targets.insert(e.devid == ORV_DEVID_PAN ? published_pan(v) : published_tilt(v));
    else if (e.reg == ORV_REG_TARGET_SPEED)
      c.add_speed(e.value);
  }

  void record(const Event& e) {
    ++records_;
    if (e.name == "position") {
      position(e.words);
    } else if (e.name == "pt_speed") {
      speed(e.words);
    } else if (e.name == "move") {
      move(e.words);
    } else {
      fail("record of an unknown name: " + e.name);
    }
  }

  static std::string words(const std::vector<std::int32_t>& w) {
    std::string s = "{";
    for (std::size_t i = 0; i < w.size(); ++i) s += (i ? " " : "") + std::to_string(w[i]);
    return s + "}";
  }
  // True means the word count is wrong and the caller must stop before it indexes the words. An
  // unchanged record is reported as a failure too, but gives false, so its fields are still
  // checked.
  bool same_as_before(const char* name, const std::vector<std::int32_t>& now,
                      const std::vector<std::int32_t>& before) {
    if (now.size() != before.size()) {
      fail(std::string(name) + " of " + std::to_string(now.size()) + " words");
      return true;
    }
    if (now == before) fail(std::string(name) + " written unchanged: " + words(now));
    return false;
  }
  // A field may repeat the last record, since another field's change can be the reason for
  // writing.
  static bool kept_or_new(std::int32_t v, std::int32_t before, const std::set<std::int32_t>& fresh) {
    return v == before || fresh.count(v);
  }

  void position(const std::vector<std::int32_t>& w) {
    if (same_as_before("position", w, life_.position)) return;
    // One revolution in published units: 230400 / 4.
    if (w[2] != 57600 || w[3] != 57600) fail("position with revolutions " + words(w));
    if (!kept_or_new(w[0], life_.position[0], life_.pan_pos_new))
      fail("position panPos " + std::to_string(w[0]) + " neither kept nor from a pan position a pass got " +
           words(w));
    if (!kept_or_new(w[1], life_.position[1], life_.tilt_pos_new))
      fail("position tiltPos " + std::to_string(w[1]) + " neither kept nor from a tilt position a pass got " +
           words(w));
    life_.position = w;
    // From here on an older value passes only if it is the one just published or is served to a
    // pass again.
    life_.pan_pos_new.clear();
    life_.tilt_pos_new.clear();
  }

  void speed(const std::vector<std::int32_t>& w) {
    if (same_as_before("pt_speed", w, life_.speed)) return;
    const auto flags = static_cast<std::uint32_t>(w[0]);
    // Bits 0 and 1 follow from the speeds in this record, bits 2 and 3 are copied from the last
    // move. With panSpeed 400, tiltSpeed 0 and move flags 0x45 the result is 0x5.
    const std::uint32_t expect = (w[1] ? 0x1u : 0u) | (w[2] ? 0x2u : 0u) |
                                 (static_cast<std::uint32_t>(life_.move[0]) & 0xcu);
    if (flags != expect)
      fail("pt_speed flags " + std::to_string(flags) + " where speeds and the last move give " +
           std::to_string(expect) + " " + words(w));
    if (!kept_or_new(w[1], life_.speed[1], life_.pan_speed_new))
      fail("pt_speed panSpeed " + std::to_string(w[1]) + " neither kept nor from a pan speed a pass got");
    if (!kept_or_new(w[2], life_.speed[2], life_.tilt_speed_new))
      fail("pt_speed tiltSpeed " + std::to_string(w[2]) + " neither kept nor from a tilt speed a pass got");
    life_.speed = w;
    life_.pan_speed_new.clear();
    life_.tilt_speed_new.clear();
  }

  // One motor's bits: MOVING, PENDING, SPEED_MODE, EIS.
  void motor_bits(const char* motor, std::uint32_t flags, std::uint32_t moving, std::uint32_t pending,
                  std::uint32_t mode, std::uint32_t eis, std::int32_t speed) {
    const bool m = flags & moving;
    if (!m && (flags & (pending | mode)))
      fail(std::string("move: ") + motor + " pending or speed mode while not moving");
    if (m && !(flags & eis)) fail(std::string("move: ") + motor + " moving without its EIS bit");
    if (!m && speed != 0) fail(std::string("move: ") + motor + " speed while not moving");
  }

  // Speeds and targets are tested against all commands since the load, and the sets are not
  // cleared, unlike those for position and pt_speed: a record may show an older command.
  void move(const std::vector<std::int32_t>& w) {
    if (same_as_before("move", w, life_.move)) return;
    const auto flags = static_cast<std::uint32_t>(w[0]);
    if (flags & ~0xffu) fail("move flags above bit 7: " + words(w));
    // Pan owns the even bits and tilt the odd ones, in the same order.
    motor_bits("pan", flags, 0x01, 0x04, 0x10, 0x40, w[1]);
    motor_bits("tilt", flags, 0x02, 0x08, 0x20, 0x80, w[2]);
    if (!life_.pan.speeds.count(w[1])) fail("move panSpeed not from any command " + words(w));
    if (!life_.tilt.speeds.count(w[2])) fail("move tiltSpeed not from any command " + words(w));
    if (!life_.tilt.targets.count(w[3])) fail("move tiltTarget not from any command " + words(w));
    if (!life_.pan.targets.count(w[4])) fail("move panTarget not from any command " + words(w));
    life_.move = w;
  }

  static bool served(const std::vector<std::uint32_t>& values, std::uint32_t value, unsigned width,
                     unsigned size) {
    // Values are compared in the form a read of this size delivers. Searching from the newest back
    // affects the speed, not the answer.
    return std::any_of(values.rbegin(), values.rend(),
                       [&](std::uint32_t v) { return pan_delivered(v, width, size) == value; });
  }
  std::string read_text(const Event& e) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "devid %u reg %#x size %u value %#x status %#x", e.devid, e.reg, e.size,
                  e.value, e.status);
    return e.name + ": " + buf;
  }

  void read_ok(const Event& e) {
    ++reads_;
    if (e.devid == ORV_DEVID_PAN) {
      if (e.reg == ORV_REG_CACHED_POSITION) {
        // Compared raw, without the byte layout of a bus read, because the value comes from what a
        // pass got earlier.
        if (!life_.pan_pass_pos.count(e.value)) fail("cached pan position no pass got: " + read_text(e));
        return;
      }
      const auto w = widths_.find(e.reg);
      // A register without a known width must not be readable at all, so success is itself the
      // failure.
      if (w == widths_.end()) return fail("success reading a register the pan MCU lacks: " + read_text(e));
      if (!served(pan_[e.reg], e.value, w->second, e.size))
        fail("success with a value the pan MCU never served: " + read_text(e));
      return;
    }
    if (e.status != 0) return;  // the status byte disowns the value
    if (e.reg == ORV_REG_CACHED_POSITION) {
      if (!life_.tilt_pass_pos.count(e.value)) fail("cached tilt position no pass got: " + read_text(e));
      return;
    }
    const auto& values = tilt_[e.reg & 0x7f];
    if (std::find(values.rbegin(), values.rend(), e.value) == values.rend())
      fail("success with a value the tilt MCU never served: " + read_text(e));
  }

  void attr_ok(const Event& e) {
    ++reads_;
    // The size also serves as the register's width, so the check byte never enters the comparison.
    if (!served(pan_[e.reg], e.value, e.size, e.size))
      fail("attribute shows a value the pan MCU never served: " + read_text(e));
  }

  // A reference: the caller's map must outlive the Checker.
  const Widths& widths_;
  std::map<std::uint16_t, std::vector<std::uint32_t>> pan_;
  std::map<std::uint16_t, std::vector<std::uint32_t>> tilt_;
  Life life_;
  std::vector<std::string> failures_;
  std::uint64_t records_ = 0, reads_ = 0;
  std::size_t index_ = 0;
  hw::Time at_{};
};

}  // namespace

// The index passed along is the event's place in the list, which failure texts quote, so a failure
// can be traced back to its event.
Verdict check(const std::vector<Event>& events, const Widths& pan_widths) {
  Checker c(pan_widths);
  for (std::size_t i = 0; i < events.size(); ++i) c.take(events[i], i);
  return std::move(c).verdict();
}

}  // namespace soak

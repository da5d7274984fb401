#include "head_control.h"

#include <charconv>
#include <optional>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "guest_clock.h"

namespace responder {
namespace {

struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::string> split(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::uint64_t number(const std::string& text) {
  int base = 10;
  std::string_view digits = text;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
    throw CommandError("not a number: " + text);
  return v;
}

std::uint32_t value32(const std::string& text) {
  if (text.starts_with('-')) return static_cast<std::uint32_t>(-static_cast<std::int64_t>(number(text.substr(1))));
  return static_cast<std::uint32_t>(number(text));
}

hw::Time duration(const std::string& text) {
  const std::size_t unit = text.find_first_not_of("0123456789");
  if (unit == 0 || unit == std::string::npos) throw CommandError("not a duration: " + text);
  const std::uint64_t n = number(text.substr(0, unit));
  const std::string u = text.substr(unit);
  if (u == "ns") return hw::Time(n);
  if (u == "us") return std::chrono::microseconds(n);
  if (u == "ms") return std::chrono::milliseconds(n);
  if (u == "s") return std::chrono::seconds(n);
  throw CommandError("not a duration: " + text);
}

void need(const std::vector<std::string>& w, std::size_t n) {
  if (w.size() != n) throw CommandError("expected " + std::to_string(n) + " words");
}

// `hw MCU reg REG VALUE [ROLE]`, its words checked.
struct RegisterValue {
  std::uint16_t reg = 0;
  std::uint32_t value = 0;
  std::string role = "stored";
};

RegisterValue register_value(const std::vector<std::string>& w) {
  if ((w.size() != 5 && w.size() != 6) || w[2] != "reg") throw CommandError("hw " + w[1] + " reg REG VALUE [ROLE]");
  RegisterValue r{static_cast<std::uint16_t>(number(w[3])), value32(w[4]), w.size() == 6 ? w[5] : "stored"};
  if (r.role != "stored" && r.role != "mode" && r.role != "target-speed" && r.role != "target-position" &&
      r.role != "position")
    throw CommandError("no register role " + r.role);
  return r;
}

// What the value does to the motor (the register itself is set apart).
void move_motor(hw::MotorAxis& axis, const RegisterValue& r) {
  const hw::Time now = guest_now();
  if (r.role == "position") axis.place(now, static_cast<std::int32_t>(r.value));
  else if (r.role == "mode") axis.command_mode(now, r.value);
  else if (r.role == "target-speed") axis.command_speed(now, r.value);
  else if (r.role == "target-position") axis.command_target(now, static_cast<std::int32_t>(r.value));
}

std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

}  // namespace

std::string HeadControl::execute(std::string_view line) {
  const Words w = split(line);
  try {
    if (w.empty()) throw CommandError("empty command");
    std::string out;
    if (w[0] == "hw" && w.size() > 1 && w[1] == "pan") out = hw_pan(w);
    else if (w[0] == "hw" && w.size() > 1 && w[1] == "tilt") out = hw_tilt(w);
    else if (w[0] == "fault") out = fault(w);
    else if (w[0] == "get") out = get(w);
    else if (w[0] == "bus") out = bus();
    else if (w[0] == "pcap" && w.size() == 2) {
      if (!head_.capture.write_pcap(w[1])) throw CommandError("cannot write " + w[1]);
    } else {
      throw CommandError("unknown command");
    }
    return "ok\n" + out;
  } catch (const CommandError& e) {
    return std::string("error: ") + e.what() + "\n";
  }
}

std::string HeadControl::hw_pan(const Words& w) {
  if (w.size() >= 4 && w[2] == "firmware" && w.size() <= 5) {
    const bool pec = w.size() == 4 || w[4] != "nopec";
    if (w.size() == 5 && pec) throw CommandError("firmware VERSION [nopec]");
    head_.pan.set_firmware(value32(w[3]), pec);
  } else if (w.size() == 3 && w[2] == "absent") {
    head_.pan.set_absent();
  } else if (w.size() == 4 && w[2] == "bootloader") {
    head_.pan.set_bootloader(static_cast<std::uint16_t>(number(w[3])));
  } else if (w.size() == 3 && w[2] == "power-on") {
    head_.pan.power_on();
  } else if (w.size() == 3 && w[2] == "show") {
    const hw::PanState state = head_.pan.state();
    return std::string("hw pan mode=") + hw::mode_name(state.mode) +
           " version=" + std::to_string(state.version) + " crc=" + hex32(state.crc) + "\n";
  } else if (w.size() >= 3 && w[2] == "reg") {
    const RegisterValue r = register_value(w);
    if (r.role != "position" && !head_.pan.set_register(r.reg, r.value)) throw CommandError("no pan register " + w[3]);
    move_motor(head_.pan_motion.axis(), r);
  } else {
    throw CommandError("hw pan firmware|bootloader|absent|power-on|show|reg");
  }
  return {};
}

std::string HeadControl::hw_tilt(const Words& w) {
  const RegisterValue r = register_value(w);
  if (r.role != "position" && !head_.tilt.set_register(static_cast<std::uint8_t>(r.reg), r.value))
    throw CommandError("no tilt register " + w[3]);
  move_motor(head_.tilt_motion.axis(), r);
  return {};
}

std::string HeadControl::fault(const Words& w) {
  if (w.size() == 5 && w[1] == "pan" && w[2] == "record-nak") {
    head_.pan.record_nak(static_cast<unsigned>(number(w[3])), static_cast<unsigned>(number(w[4])));
    return {};
  }
  if (w.size() == 5 && w[1] == "pan" && w[2] == "nak") {
    head_.pan.nak_next(static_cast<unsigned>(number(w[3])), static_cast<unsigned>(number(w[4])));
    return {};
  }
  need(w, 4);
  const std::string& what = w[2];
  if (w[1] == "pan" && what == "nak") head_.pan.nak_next(static_cast<unsigned>(number(w[3])));
  else if (w[1] == "pan" && what == "crc") head_.pan.corrupt_next_replies(static_cast<unsigned>(number(w[3])));
  else if (w[1] == "pan" && what == "silence") head_.pan.silence_until(guest_now() + duration(w[3]));
  else if (w[1] == "pan" && what == "power-loss") head_.pan.power_loss_after(static_cast<unsigned>(number(w[3])));
  else if (w[1] == "tilt" && what == "frame") head_.tilt.fail_frame(static_cast<unsigned>(number(w[3])));
  else if (w[1] == "tilt" && what == "silence") head_.tilt.silence_until(guest_now() + duration(w[3]));
  else throw CommandError("fault pan nak|crc|silence|record-nak|power-loss, fault tilt frame|silence");
  return {};
}

std::string HeadControl::get(const Words& w) {
  need(w, 3);
  std::optional<std::uint32_t> v;
  if (w[1] == "pan") v = head_.pan.get_register(static_cast<std::uint16_t>(number(w[2])), guest_now());
  else if (w[1] == "tilt") v = head_.tilt.get_register(static_cast<std::uint8_t>(number(w[2])), guest_now());
  else throw CommandError("get pan|tilt REG");
  if (!v) throw CommandError("no such register " + w[2]);
  return hex32(*v) + "\n";
}

std::string HeadControl::bus() {
  const hw::CaptureBatch batch = head_.capture.read_new(cursor_);
  std::string out;
  if (batch.missed) out += "missed " + std::to_string(batch.missed) + "\n";
  for (const auto& r : batch.records) out += hw::to_text(r) + "\n";
  return out;
}

}  // namespace responder

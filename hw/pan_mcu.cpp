/*
 * Answers bus transfers to the pan MCU out of a register table, and lets a test side change
 * firmware and inject faults. transfer takes the mutex, settles the faults, then picks the
 * bootloader or the application path once for the whole transfer. On the application path serve
 * splits the messages into requests and lone writes, Frame decodes the bytes, admit checks them
 * against the table, and answer or lone_write carries them out. The private steps rely on the lock
 * that transfer already holds, so they must not call the public methods that take it again.
 */
#include "hw/pan_mcu.h"

#include <array>

#include "hw/crc8.h"

namespace hw {
namespace {

using namespace pan_reg;

// A register missing here is refused by admit as unknown. The size column sets how many value
// bytes a reply carries, and the array length has to follow the number of rows.
constexpr std::array<RegisterInfo, 18> kRegisters{{
    {kFreeHeap, "free_heap", 4, Access::R, 16384},
    {kError, "error", 1, Access::RW},
    {kReset, "reset", 1, Access::RW},
    {kPoeStatus, "poe_status", 1, Access::R},
    {kFwVersion, "fw_version", 4, Access::R, PanMcu::kDefaultFirmwareVersion},
    {kFwCrc, "fw_crc", 4, Access::R},
    {kBootloaderVersion, "bootloader_version", 2, Access::R, PanBootloader::kDefaultVersion},
    {kCrcRetry, "crc_retry", 4, Access::R},
    {kGpioStateA, "gpio_state_a", 2, Access::RW},
    {kGpioStateB, "gpio_state_b", 2, Access::RW},
    {kMode, "mode", 4, Access::RW},
    {kPosition, "position", 4, Access::R},
    {kSpeed, "speed", 4, Access::R},
    {kTargetSpeed, "target_speed", 4, Access::RW},
    {kTargetPosition, "target_position", 4, Access::RW},
    {kStatus, "status", 4, Access::R},
    {kMoving, "moving", 4, Access::R, 0x80000000},  // bit 31 set: not moving
    {kTest, "test", 4, Access::RW},
}};

// One-byte register numbers: of read requests, and of write frames.
constexpr bool short_read_form(std::uint8_t b) { return (b >= 0x10 && b <= 0x14) || b == 0x1b; }
constexpr bool short_write_form(std::uint8_t b) { return b == 0x80 || b == 0x81; }

// Registers whose reads are latched for a read of 0x1014.
constexpr bool latched_on_read(std::uint16_t reg) { return (reg >> 8) == 0x14; }

}  // namespace

// A request or write as the firmware decoded it from a write message.
struct PanMcu::Frame {
  enum class Kind : std::uint8_t { Read, Write, Ignore } kind = Kind::Ignore;
  std::uint16_t reg = 0;
  std::uint32_t value = 0;
  PanErrorCause error = PanErrorCause::None;

  // The kind stays Ignore and reg stays 0, so callers must look at error before either of them.
  static Frame failed(PanErrorCause cause) {
    Frame f;
    f.error = cause;
    return f;
  }

  // Register number of reg_len bytes, then value bytes (none: a read request).
  static Frame decode(std::span<const std::uint8_t> body, std::size_t reg_len) {
    // The body must hold at least reg_len bytes, which each caller checks first. With reg_len 2,
    // the bytes 14 27 00 00 06 40 give register 0x1427, value 0x640 (1600), kind Write.
    Frame f;
    f.reg = reg_len == 1 ? body[0] : static_cast<std::uint16_t>(body[0] << 8 | body[1]);
    const auto values = body.subspan(reg_len);
    for (std::uint8_t b : values) f.value = f.value << 8 | b;  // the last four bytes count
    f.kind = values.empty() ? Kind::Read : Kind::Write;
    return f;
  }

  // Application firmware: register number, value bytes, packet error code.
  static Frame with_pec(const I2cMessage& msg) {
    const std::span<const std::uint8_t> m = msg.buf;
    // Length settles the ambiguous first bytes: 14 21 is register 0x14 with PEC 0x21, while 14 21
    // plus a PEC is register 0x1421.
    std::size_t reg_len = 2;
    if (!m.empty() && short_write_form(m[0])) reg_len = 1;
    else if (m.size() == 2 && short_read_form(m[0])) reg_len = 1;
    // Also catches the empty message, so body[0] and m.back() exist below.
    if (m.size() < reg_len + 1) return failed(PanErrorCause::Pec);
    const auto body = m.first(m.size() - 1);
    // The address never appears in the buffer but is part of the checksum, so it seeds the CRC:
    // address 0x64 contributes 0xC8.
    const auto addr_byte = static_cast<std::uint8_t>(msg.addr << 1);
    if (crc8_smbus(body, crc8_smbus_update(0, addr_byte)) != m.back()) return failed(PanErrorCause::Pec);
    Frame f = decode(body, reg_len);
    // Without value bytes decode says Read, and lone_write would drop the frame silently. As a
    // Write it reaches admit, which records an error cause if the register is refused.
    if (short_write_form(m[0])) f.kind = Kind::Write;  // a write frame, even of size 0
    return f;
  }

  // Old firmware, request before a read: the register number alone.
  static Frame nopec_request(std::span<const std::uint8_t> m) {
    if (m.size() != 1 && m.size() != 2) return failed(PanErrorCause::BadFrame);
    return decode(m, m.size());
  }

  // Old firmware, lone write: register number and value bytes.
  static Frame nopec_write(std::span<const std::uint8_t> m) {
    if (m.size() < 2) return {};
    // 80 05 is register 0x80 with value 5, but 14 21 is a bare register number and ends up
    // ignored.
    Frame f = decode(m, short_write_form(m[0]) ? 1 : 2);
    if (f.kind == Kind::Read) f.kind = Kind::Ignore;  // register number alone
    return f;
  }
};

PanMcu::PanMcu(std::uint16_t address) : LockedRegisters(kRegisters), address_(address) {
  bootloader_.set_application(kDefaultFirmwareVersion, 0);
}

std::span<const RegisterInfo> PanMcu::register_map() { return kRegisters; }

I2cOutcome PanMcu::transfer(std::span<I2cMessage> msgs, Time now) {
  std::lock_guard lock(mutex_);
  ++counters_.transfers;
  bool refused = firmware_ == PanFirmware::Absent || !powered_ || now < silent_until_ || now < ready_at_;
  if (nak_pass_ > 0) {
    // This counts down even for transfers refused for another reason, whereas nak_remaining_ is
    // spent only on a refusal it causes itself. After nak_next(2, 1) one transfer passes and the
    // next two otherwise acceptable ones are refused.
    --nak_pass_;
  } else if (!refused && nak_remaining_ > 0) {
    --nak_remaining_;
    refused = true;
  }
  const I2cOutcome out = refused          ? I2cOutcome{I2cStop::AddressNak, 0, 0}
                         : in_bootloader_ ? serve_bootloader(msgs, now)
                                          : serve(msgs, now);
  if (out.stop != I2cStop::None) ++counters_.naks;
  return out;
}

I2cOutcome PanMcu::serve(std::span<I2cMessage> msgs, Time now) {
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    if (msgs[i].read) return {I2cStop::AddressNak, i, 0};  // a read with no request in front
    // The pair is consumed together, so a second read in a row has no request and is refused at
    // its own index. Writes applied earlier in the transfer stay applied.
    if (i + 1 < msgs.size() && msgs[i + 1].read) {
      const std::optional<ReplyStream> reply = answer(msgs[i], now);
      if (!reply) return {I2cStop::AddressNak, i + 1, 0};
      clock_out(reply->bytes(), msgs[i + 1].buf);
      ++i;
    } else {
      lone_write(msgs[i], now);
    }
  }
  return {};
}

std::optional<PanMcu::ReplyStream> PanMcu::answer(const I2cMessage& request, Time now) {
  const bool pec = firmware_ == PanFirmware::Application;
  const Frame f = pec ? Frame::with_pec(request) : Frame::nopec_request(request.buf);
  const RegisterInfo* info = admit(f);
  if (!info) return std::nullopt;
  ReplyStream reply;
  // Reached only with PEC firmware, since nopec_request never yields a Write.
  if (f.kind == Frame::Kind::Write) {
    apply_write(f.reg, f.value, now);
    reply.push_back(crc8_smbus({}));  // no data bytes: the check byte alone
    return reply;
  }
  const std::uint32_t value = regs_.read(f.reg, now);
  // A 2-byte register holding 7 goes out as 00 07.
  for (int k = info->size - 1; k >= 0; --k) reply.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
  if (pec) {
    std::uint8_t check = crc8_smbus(reply.bytes());
    if (corrupt_remaining_ > 0) {
      --corrupt_remaining_;
      check ^= 0xff;
    }
    reply.push_back(check);
  }
  // Stores the value itself, untouched by a corrupted check byte. Register 0x1014 has high byte
  // 0x10, so reading it does not latch again.
  if (latched_on_read(f.reg)) regs_.store(kCrcRetry, value);
  ++counters_.reads[f.reg];
  return reply;
}

void PanMcu::lone_write(const I2cMessage& msg, Time now) {
  // Must come before decoding, or a presence check would be recorded as a PEC error.
  if (msg.buf.size() < 2) return;  // e.g. the one-byte presence check
  const Frame f = firmware_ == PanFirmware::Application ? Frame::with_pec(msg) : Frame::nopec_write(msg.buf);
  // Failed frames go on to admit so that their cause is stored; an unfetched read request stops
  // here and is neither counted nor latched.
  if (f.error == PanErrorCause::None && f.kind != Frame::Kind::Write) return;
  if (admit(f)) apply_write(f.reg, f.value, now);
}

const RegisterInfo* PanMcu::admit(const Frame& f) {
  if (f.error != PanErrorCause::None) {
    reject(f.error);
    return nullptr;
  }
  const RegisterInfo* info = regs_.find(f.reg);
  if (!info) {
    reject(PanErrorCause::UnknownRegister);
    return nullptr;
  }
  if (f.kind == Frame::Kind::Read ? !readable(info->access) : !writable(info->access)) {
    reject(PanErrorCause::AccessDenied);
    return nullptr;
  }
  return info;
}

void PanMcu::reject(PanErrorCause cause) {
  regs_.store(kError, static_cast<std::uint32_t>(cause));
  ++counters_.rejected;
}

void PanMcu::apply_write(std::uint16_t reg, std::uint32_t value, Time now) {
  regs_.write(reg, value, now);
  // Later steps use the masked value: writing 0x01A5 to the one-byte register 0x1002 stores 0xA5
  // and so starts the bootloader.
  const std::uint32_t stored = *regs_.stored(reg);
  ++counters_.writes[reg];
  counters_.last_write = PanWrite{reg, stored, now};
  if (reg == kReset) mode_request(stored, now);
}

// Mode control (0x1002): 0xB4 prepares the start of the bootloader (the
// model only records it), 0xA5 starts it.
void PanMcu::mode_request(std::uint32_t value, Time now) {
  counters_.mode_requests.push_back(value);
  // The transfer that carries 0xA5 still finishes in serve, including its reply.
  if (value == 0xA5) enter_bootloader(now + bootloader_.startup_time());
}

void PanMcu::set_firmware(std::uint32_t version, bool pec) {
  std::lock_guard lock(mutex_);
  firmware_ = pec ? PanFirmware::Application : PanFirmware::ApplicationNoPec;
  regs_.store(kFwVersion, version);
  // The checksum register is left alone, so the new version is paired with the checksum already
  // stored.
  bootloader_.set_application(version, *regs_.stored(kFwCrc));
  in_bootloader_ = false;
  powered_ = true;
  // Drops any startup wait still running; silent_until_ and the nak counters stay in force.
  ready_at_ = Time::min();
}

void PanMcu::set_absent() {
  std::lock_guard lock(mutex_);
  firmware_ = PanFirmware::Absent;
}

PanFirmware PanMcu::firmware() const {
  std::lock_guard lock(mutex_);
  return firmware_;
}

void PanMcu::nak_next(unsigned transfers, unsigned after) {
  std::lock_guard lock(mutex_);
  // With no transfers to refuse, the delay is cleared too, so nak_next(0, 5) simply cancels the
  // fault.
  nak_pass_ = transfers ? after : 0;
  nak_remaining_ = transfers;
}

void PanMcu::corrupt_next_replies(unsigned replies) {
  std::lock_guard lock(mutex_);
  corrupt_remaining_ = replies;
}

void PanMcu::silence_until(Time t) {
  std::lock_guard lock(mutex_);
  // A transfer at exactly t is no longer held back by this fault.
  silent_until_ = t;
}

}  // namespace hw

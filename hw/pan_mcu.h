// Model of the pan MCU: the MCU's side of the I2C register protocol.
//
// Bus side: PanMcu is an I2cTarget; the host's I2C core hands it each
// transfer (its run of messages) routed to its address. Test and simulator
// side: PanMcuBackend sets state, firmware and faults and reads counters;
// never through the bus.
// docs/pan_mcu_model.md describes the rules below in bus terms, with examples.
//
// Frames (application firmware that uses the packet error code, "PEC"):
// - A request is a write message; a read message right after it (repeated
//   START) fetches the reply. A read message with no request in front of it
//   is not acknowledged (address byte), and no error cause is set.
// - Request layout: register number, value bytes, PEC (last byte).
//   First byte 0x80 or 0x81: one-byte register of a write frame.
//   Exactly 2 bytes and first byte 0x10..0x14 or 0x1B: one-byte register of a
//   read request, then its PEC. Otherwise: two-byte register, MSB first.
//   No value bytes: a read request (so a write of size 0 is a read); value
//   bytes: a write frame, value = the bytes MSB first (the last four count),
//   stored masked to the register's size.
// - PEC = CRC-8/SMBUS over the address byte in write form (addr << 1) and every
//   byte of the request before the PEC.
// - A request followed by a read is checked in this order; the first failure
//   sets the error register 0x1001 and the MCU does not acknowledge the address
//   byte of the read message (I2cStop::AddressNak at its index):
//     PEC wrong or missing            cause 1 (PanErrorCause::Pec)
//     register unknown                cause 2 (UnknownRegister)
//     read of write-only / write of read-only register
//                                     cause 3 (AccessDenied)
//   The cause stays until it is written (bus or backend) or replaced.
// - Replies are fixed streams (clock_out in hw/i2c_target.h): the MCU
//   cannot see how long the read message is. To a read request: the
//   register's value in its own width (RegisterInfo::size bytes), MSB first,
//   then the check byte = CRC-8/SMBUS over those bytes alone, from 0, then
//   idle 0xFF. To a write frame: 0x00 (the check byte of a reply without
//   data bytes), then idle 0xFF.
// - A write message with no read after it (lone write, ended by STOP or a
//   repeated START) is acknowledged byte by byte: the MCU cannot refuse it
//   after the fact. Shorter than 2 bytes (the driver's presence check): ignored,
//   no cause. Otherwise its last byte is checked as PEC: wrong -> discarded,
//   cause 1; a write frame -> applied (or refused with cause 2 / 3); a read
//   request -> nothing, its reply is never fetched.
// - Register 0x1014 (crc retry) latches: every reply to a read of a register
//   0x14xx stores the value it delivered there, so a read of 0x1014 streams
//   the same bytes again (with a good check byte even if the first reply's
//   was corrupted). 0 before any such read. This latch is this project's
//   assumption about the MCU (what a retry that asks for 0x1014 after a bad
//   check byte implies), not a documented fact.
//
// Old application firmware ("nopec"): same register file, no PEC.
// - Read request: the register number alone, 1 byte (a one-byte number) or 2
//   bytes (MSB first), followed by the read message; reply as above but
//   without the check byte: the value bytes, then idle 0xFF. Any other
//   length before a read (e.g. a request carrying a PEC): not acknowledged,
//   cause 4 (BadFrame); unknown register / access: causes 2 / 3 as above.
// - Write: a lone message, register number (0x80 / 0x81 one byte, else two)
//   and value bytes, applied at its end. Register number alone or a message
//   shorter than 2 bytes: ignored.
//
// Absent firmware: no byte of any transfer is acknowledged.
//
// Faults and checks before any frame is looked at, in this order: absent,
// silence_until (now < t), nak_next (after the transfers it leaves alone,
// each refused transfer uses one up). A refused transfer stops at the address
// byte of message 0 and changes no state.
// corrupt_next_replies flips all bits of the check byte of the next replies to
// accepted read requests (not of replies to write frames), whether or not
// the master reads as far as the check byte.
//
// Thread safety: every public member takes the model's mutex. Register hooks
// run with it held and must not call back into the model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "hw/i2c_target.h"
#include "hw/locked_registers.h"
#include "hw/pan_bootloader.h"
#include "hw/register_file.h"
#include "hw/sim_time.h"

namespace hw {

// Register numbers of the pan MCU's application firmware.
namespace pan_reg {
inline constexpr std::uint16_t kFreeHeap = 0x1000;
inline constexpr std::uint16_t kError = 0x1001;
inline constexpr std::uint16_t kReset = 0x1002;
inline constexpr std::uint16_t kPoeStatus = 0x1003;
inline constexpr std::uint16_t kFwVersion = 0x1004;
inline constexpr std::uint16_t kFwCrc = 0x1005;
inline constexpr std::uint16_t kBootloaderVersion = 0x1006;
inline constexpr std::uint16_t kCrcRetry = 0x1014;
inline constexpr std::uint16_t kGpioStateA = 0x1202;
inline constexpr std::uint16_t kGpioStateB = 0x1205;
inline constexpr std::uint16_t kMode = 0x1420;
inline constexpr std::uint16_t kPosition = 0x1421;
inline constexpr std::uint16_t kSpeed = 0x1422;
inline constexpr std::uint16_t kTargetSpeed = 0x1427;
inline constexpr std::uint16_t kTargetPosition = 0x142D;
inline constexpr std::uint16_t kStatus = 0x1435;
inline constexpr std::uint16_t kMoving = 0x146F;
inline constexpr std::uint16_t kTest = 0x9000;
}  // namespace pan_reg

// Values the firmware stores in its error register 0x1001.
enum class PanErrorCause : std::uint8_t {
  None = 0,
  Pec = 1,              // packet error code wrong or missing
  UnknownRegister = 2,  // no such register
  AccessDenied = 3,     // read of a write-only or write of a read-only register
  BadFrame = 4,         // old firmware: a request of a length it does not accept
};

enum class PanFirmware : std::uint8_t {
  Absent,            // nothing answers at the address
  Application,       // application firmware, frames with the packet error code
  ApplicationNoPec,  // old application firmware, frames without it
};

struct PanWrite {
  std::uint16_t reg = 0;
  std::uint32_t value = 0;  // as stored (masked to the register's size)
  Time time{};
  friend bool operator==(const PanWrite&, const PanWrite&) = default;
};

struct PanMcuCounters {
  std::uint64_t transfers = 0;  // every transfer routed to the MCU
  std::uint64_t naks = 0;       // transfers that ended at an address byte not acknowledged
  std::uint64_t rejected = 0;   // requests and lone writes refused with an error cause
  std::map<std::uint16_t, std::uint64_t> reads;   // answered read requests by register
  std::map<std::uint16_t, std::uint64_t> writes;  // applied writes by register
  std::optional<PanWrite> last_write;
  std::vector<std::uint32_t> mode_requests;  // values written to 0x1002 over the bus, in order
};

// What tests and the simulator may do to the pan MCU, besides talking to it;
// the bootloader's part is in hw/pan_bootloader.h.
class PanMcuBackend : public PanBootloaderBackend {
 public:
  virtual ~PanMcuBackend() = default;

  // Firmware: the application firmware of `version` (stored in 0x1004), with
  // or without the packet error code, running (also after a power loss or in
  // the bootloader). Other registers keep their values.
  virtual void set_firmware(std::uint32_t version, bool pec) = 0;
  virtual void set_absent() = 0;
  virtual PanFirmware firmware() const = 0;

  // Registers by number or by name ("error", "fw_version", "test", ...; see
  // PanMcu::register_map()). set: stores the value masked to the register's
  // size, no hooks run; false for an unknown register. get: what a bus read
  // would see at `now`; nullopt for an unknown register.
  virtual bool set_register(std::uint16_t reg, std::uint32_t value) = 0;
  virtual bool set_register(std::string_view name, std::uint32_t value) = 0;
  virtual std::optional<std::uint32_t> get_register(std::uint16_t reg, Time now) const = 0;
  virtual std::optional<std::uint32_t> get_register(std::string_view name, Time now) const = 0;

  // Faults. Each call replaces the previous setting of the same fault.
  // After the next `after` transfers, whatever their outcome, the next n:
  // no ACK of message 0's address.
  virtual void nak_next(unsigned transfers, unsigned after) = 0;
  void nak_next(unsigned transfers) { nak_next(transfers, 0); }
  virtual void corrupt_next_replies(unsigned replies) = 0;  // next n read replies: wrong check byte
  virtual void silence_until(Time t) = 0;                   // no ACK of any transfer before t

  virtual PanMcuCounters counters() const = 0;
  virtual void reset_counters() = 0;
};

class PanMcu : public I2cTarget, public LockedRegisters<PanMcuBackend, std::uint16_t, PanMcuCounters> {
 public:
  static constexpr std::uint16_t kDefaultAddress = 0x64;
  static constexpr std::uint32_t kDefaultFirmwareVersion = 40;

  // Starts running the application firmware with the packet error code, of
  // kDefaultFirmwareVersion, with the registers at their initial values.
  explicit PanMcu(std::uint16_t address = kDefaultAddress);
  PanMcu(const PanMcu&) = delete;
  PanMcu& operator=(const PanMcu&) = delete;

  // The register map with names, sizes, access and initial values.
  static std::span<const RegisterInfo> register_map();

  std::uint16_t address() const { return address_; }

  I2cOutcome transfer(std::span<I2cMessage> msgs, Time now) override;

  void set_firmware(std::uint32_t version, bool pec) override;
  void set_absent() override;
  PanFirmware firmware() const override;
  using PanMcuBackend::nak_next;
  void nak_next(unsigned transfers, unsigned after) override;
  void corrupt_next_replies(unsigned replies) override;
  void silence_until(Time t) override;

  // Bootloader and flash (hw/pan_mcu_bootloader.cpp).
  void set_bootloader(std::uint16_t version) override;
  void power_on() override;
  PanState state() const override;
  void record_nak(unsigned n, unsigned k) override;
  void power_loss_after(unsigned k) override;
  void set_bootloader_busy(Time t) override;
  void set_bootloader_times(Time startup, Time boot) override;
  PanApplication application() const override;
  FlashMemory flash() const override;
  PanBootloaderCounters bootloader_counters() const override;
  void observe_records(PanRecordObserver* observer) override;

 private:
  struct Frame;

  // A reply as the MCU streams it (see clock_out): at most a 4-byte value
  // and its check byte today; room for what other modes of the MCU send.
  class ReplyStream {
   public:
    void push_back(std::uint8_t b) { bytes_.at(size_++) = b; }
    std::span<const std::uint8_t> bytes() const { return std::span(bytes_).first(size_); }

   private:
    std::array<std::uint8_t, 8> bytes_{};
    std::size_t size_ = 0;
  };

  // Pairs each request (write message) with the read message right after it
  // and hands the other write messages to lone_write; the same for every
  // mode of the MCU that answers at all.
  I2cOutcome serve(std::span<I2cMessage> msgs, Time now);
  // The stream that answers a request, from the firmware that runs; nullopt:
  // the read message's address byte is not acknowledged.
  std::optional<ReplyStream> answer(const I2cMessage& request, Time now);
  void lone_write(const I2cMessage& msg, Time now);
  // Checks a decoded frame against the register map; sets the cause on
  // failure (nullptr), else returns the register.
  const RegisterInfo* admit(const Frame& frame);
  void apply_write(std::uint16_t reg, std::uint32_t value, Time now);
  void reject(PanErrorCause cause);
  void mode_request(std::uint32_t value, Time now);
  // The bootloader's side (hw/pan_mcu_bootloader.cpp): transfers while it
  // runs, the switch into it (0xA5) and the start of the application.
  I2cOutcome serve_bootloader(std::span<I2cMessage> msgs, Time now);
  void enter_bootloader(Time ready);
  void start_application(Time ready);

  const std::uint16_t address_;
  PanFirmware firmware_ = PanFirmware::Application;
  unsigned nak_pass_ = 0;  // transfers nak_next leaves alone before its first refusal
  unsigned nak_remaining_ = 0;
  unsigned corrupt_remaining_ = 0;
  Time silent_until_ = Time::min();
  PanBootloader bootloader_;
  bool in_bootloader_ = false;
  bool powered_ = true;
  Time ready_at_ = Time::min();  // starting the bootloader or the application: silent until then
};

}  // namespace hw

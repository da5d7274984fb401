// The pan MCU's bootloader: its side of the I2C protocol while the MCU runs
// it, the programming of the MCU's flash, and the application that the
// flash then holds. The pan MCU model (hw/pan_mcu.h) routes transfers here
// while its bootloader runs and owns the switching between the modes; the
// class also stands alone as an I2C target, for tests of record transfers.
//
// Bus side, MCU at address A (docs/pan_mcu_model.md, "Bootloader"):
// - Version: a write message of the single byte 0x10, then a read message:
//   the reply stream is the version (2 bytes, MSB first), the check byte
//   (CRC-8/SMBUS over those two bytes, from 0), then idle 0xFF. Any other
//   write before a read message: its read's address byte is not acknowledged.
// - Start the application: the lone write 0x81 0x01. The MCU then boots the
//   application if the flash holds a complete one; otherwise it stays here.
// - Record write: a lone write 0x86, count, address high, low, type, count
//   data bytes, checksum (the Intel HEX record). Checked byte by byte as it
//   arrives: a count above 16 is not acknowledged (the count byte), a sum
//   that is not 0 at the checksum byte, an unknown type or a count that does
//   not fit the type also at the checksum byte, any byte after the checksum
//   (the first surplus byte). A write cut short is acknowledged and
//   discarded. Types: 00 data at the upper address (from 02 or 04) plus the
//   record's address, 01 end of file, 02 extended segment address (base =
//   value << 4), 04 extended linear address (base = value << 16), 03 and 05
//   (start addresses) taken and ignored.
// - A write message of no bytes (the address alone) is acknowledged.
// - Any other first byte is not acknowledged; nor are bytes after 0x10 or
//   after the value of 0x81.
// - Busy: after an accepted record write the bootloader programs for
//   `busy_after_write` (0 by default); until then it acknowledges nothing.
//
// Session: entering the bootloader starts a programming session. Its first
// accepted record erases the flash, and the application is then incomplete;
// it is complete again when an accepted end-of-file record is the last
// record of the session. The application's version is the 32-bit
// little-endian word at the lowest programmed address, its checksum the
// CRC-32 of the programmed image (FlashMemory::crc32).
//
// Faults (each call replaces the previous setting): record writes are the
// transfers of one write message that is empty or starts with 0x86, counted
// from the call, retries included. record_nak(n, k): the k-th and the n-1
// after it are not acknowledged at the address byte. power_loss_after(k):
// power fails right after the k-th record write from the call that is
// acknowledged; the owner sees power_lost().
//
// Not thread-safe on its own: the owning model guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "hw/flash_memory.h"
#include "hw/i2c_target.h"
#include "hw/sim_time.h"

namespace hw {

// The application the flash holds. While it is incomplete, version and crc
// are what the flash would give as it is.
struct PanApplication {
  bool complete = true;       // the MCU may run it
  std::uint32_t version = 0;  // register 0x1004 while it runs
  std::uint32_t crc = 0;      // register 0x1005 while it runs
  bool flashed = false;       // programmed through the bootloader (not set by a backend)
  friend bool operator==(const PanApplication&, const PanApplication&) = default;
};

// What the MCU runs: `off` when absent or without power.
enum class PanMode : std::uint8_t { Application, Bootloader, Off };
constexpr const char* mode_name(PanMode m) {
  return m == PanMode::Application ? "application" : m == PanMode::Bootloader ? "bootloader" : "off";
}

// What `hw pan show` prints: the mode, and the version and checksum the
// application reports (registers 0x1004, 0x1005), or would report once
// started.
struct PanState {
  PanMode mode = PanMode::Application;
  std::uint32_t version = 0;
  std::uint32_t crc = 0;
  friend bool operator==(const PanState&, const PanState&) = default;
};

struct PanBootloaderCounters {
  std::uint64_t records = 0;          // record writes accepted (programmed or taken)
  std::uint64_t refused = 0;          // record writes not acknowledged at a byte
  std::uint64_t discarded = 0;        // record writes cut short
  std::uint64_t empty_writes = 0;     // writes of the address alone, acknowledged
  std::uint64_t faulted = 0;          // transfers refused by record_nak or while busy
  std::uint64_t version_reads = 0;
  std::uint64_t start_requests = 0;   // accepted 0x81 0x01 writes
};

// A record write as it reached the bootloader: every transfer of one write
// message that is empty or starts with 0x86, refused ones and retries
// included.
struct PanRecordWrite {
  Time time{};
  std::size_t length = 0;  // bytes after the address byte
  bool taken = false;      // accepted whole: programmed, or taken for its type
};

// Sees the record writes one by one (the simulator's progress display).
// Called with the model's lock held: it must not call back into the model.
class PanRecordObserver {
 public:
  virtual ~PanRecordObserver() = default;
  virtual void record_write(const PanRecordWrite& write) = 0;
};

// What tests and the simulator may do to the pan MCU's bootloader and flash
// (part of the pan MCU's backend). Each fault call replaces its previous
// setting.
class PanBootloaderBackend {
 public:
  virtual ~PanBootloaderBackend() = default;

  // The MCU sits in its bootloader of `version`, answering at once, and holds
  // a complete application of the MCU's default version.
  virtual void set_bootloader(std::uint16_t version) = 0;
  // Power returns after a power loss: the MCU answers at once, in its
  // bootloader when the application is incomplete, else running it.
  virtual void power_on() = 0;
  virtual PanState state() const = 0;

  // Record writes from now: the k-th and n-1 after it not acknowledged.
  virtual void record_nak(unsigned n, unsigned k) = 0;
  // Power fails right after the k-th record write from now is acknowledged.
  virtual void power_loss_after(unsigned k) = 0;
  // After each accepted record write the bootloader acknowledges nothing for t.
  virtual void set_bootloader_busy(Time t) = 0;
  // From the start command 0xA5 until the bootloader answers, and from the
  // start of the application until it answers.
  virtual void set_bootloader_times(Time startup, Time boot) = 0;

  virtual PanApplication application() const = 0;
  virtual FlashMemory flash() const = 0;
  virtual PanBootloaderCounters bootloader_counters() const = 0;

  // Shows every record write from now on to `observer` (nullptr: to nobody).
  virtual void observe_records(PanRecordObserver* observer) = 0;
};

class PanBootloader : public I2cTarget {
 public:
  static constexpr std::uint16_t kDefaultVersion = 7;
  // From the start command (0xA5) until the bootloader answers: longer than
  // the 200 ms a driver waits before it first asks.
  static constexpr Time kDefaultStartupTime = std::chrono::milliseconds(500);
  // From 0x81 0x01 until the application answers.
  static constexpr Time kDefaultBootTime = std::chrono::milliseconds(50);

  static constexpr std::uint8_t kCmdVersion = 0x10;
  static constexpr std::uint8_t kCmdStartApp = 0x81;
  static constexpr std::uint8_t kCmdRecord = 0x86;
  static constexpr std::size_t kRecordDataMax = 16;

  explicit PanBootloader(std::uint16_t version = kDefaultVersion);

  I2cOutcome transfer(std::span<I2cMessage> msgs, Time now) override;

  // The MCU enters its bootloader: a new programming session.
  void enter();
  // An accepted start command since the last call.
  bool take_start_request();
  bool power_lost() const { return power_lost_; }
  void clear_power_loss() { power_lost_ = false; }

  std::uint16_t version() const { return version_; }
  void set_version(std::uint16_t version) { version_ = version; }
  // A complete application that did not come from the flash (the one the
  // MCU left the factory with); the flash keeps whatever it holds.
  void set_application(std::uint32_t version, std::uint32_t crc);
  PanApplication application() const;
  const FlashMemory& flash() const { return flash_; }

  Time startup_time() const { return startup_time_; }
  Time boot_time() const { return boot_time_; }
  void set_startup_time(Time t) { startup_time_ = t; }
  void set_boot_time(Time t) { boot_time_ = t; }
  void set_busy_after_write(Time t) { busy_after_write_ = t; }
  void record_nak(unsigned n, unsigned at = 1);
  void power_loss_after(unsigned k);

  const PanBootloaderCounters& counters() const { return counters_; }
  void reset_counters() { counters_ = {}; }
  void observe_records(PanRecordObserver* observer) { observer_ = observer; }

 private:
  static bool is_record_write(std::span<const I2cMessage> msgs);
  // A transfer with the faults applied (record_nak, busy, power loss).
  I2cOutcome take(std::span<I2cMessage> msgs, Time now);
  I2cOutcome serve(std::span<I2cMessage> msgs, Time now);
  I2cOutcome serve_write(const I2cMessage& msg, std::size_t index, Time now);
  I2cOutcome serve_record(std::span<const std::uint8_t> rec, std::size_t index, Time now);
  // Whether the record's count fits its type (and the type is known).
  static bool record_fits(std::span<const std::uint8_t> rec);
  // The effect of a record taken whole: rec from the count to the checksum.
  void apply_record(std::span<const std::uint8_t> rec);
  void fill_version(std::span<std::uint8_t> reply) const;
  // The version word at the lowest programmed address (all ones when empty).
  std::uint32_t flash_version() const;

  std::uint16_t version_;
  FlashMemory flash_;
  PanApplication app_;
  Time startup_time_ = kDefaultStartupTime;
  Time boot_time_ = kDefaultBootTime;
  Time busy_after_write_{0};
  Time busy_until_ = Time::min();
  bool session_erased_ = false;
  std::uint32_t base_ = 0;  // upper address from 02 or 04 records
  bool start_requested_ = false;
  bool power_lost_ = false;
  // record_nak: record writes seen since it was set, and the refused ones
  // (first 0: no fault).
  unsigned nak_seen_ = 0, nak_first_ = 0, nak_last_ = 0;
  // power_loss_after: acknowledged record writes since it was set (at 0: none).
  unsigned power_seen_ = 0, power_at_ = 0;
  PanBootloaderCounters counters_;
  PanRecordObserver* observer_ = nullptr;
};

}  // namespace hw

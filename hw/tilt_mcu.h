// Model of the tilt MCU: the MCU's side of the 5-byte SPI register frames.
//
// Bus side: TiltMcu is an SpiTarget on its chip select; the bus hands it each
// chip-select period ("frame"). Test and simulator side: TiltMcuBackend sets
// registers and faults and reads counters, never through the bus.
// docs/tilt_mcu_model.md describes the rules below in bus terms, with examples.
//
// The MCU's SPI port is a full-duplex 5-byte shift register:
// - At chip select, the register holds the reply the MCU prepared at the end
//   of the previous frame; it goes out on MISO while the master's 5 bytes come
//   in on MOSI. So a request is answered in the frame after it, whatever the
//   master sends in that frame, and every frame the master clocks is itself
//   taken as a request. So the frame in which the master only fetches a
//   reply (its controller shifts out zeros) reads register 0x00, which the
//   MCU lacks: the next reply says kUnknownRegister. The link's description
//   leaves this open; it is this project's assumption about the MCU
//   (docs/tilt_mcu_model.md).
// - At the release of chip select the MCU decodes the 5 bytes it received:
//     byte 0  bit 7 = 1: write, 0: read; bits 6..0: register number
//     bytes 1..4  value, most significant byte first (ignored by a read)
//   and prepares the reply for the next frame:
//     byte 0  status byte (below)
//     bytes 1..4  value, most significant byte first: for a read the
//                 register's value at the release, for a write the value as
//                 stored; 0 when the status byte reports a refused request.
// - Status byte bits (they describe the request the reply answers):
//     0x01 kUnknownRegister  the MCU has no register of that number
//     0x02 kAccessDenied     write of a read-only register (value not stored)
//     0x04 kNoRequest        the frame before brought no request the MCU took:
//                            first frame after start-up or after a silence, or
//                            the frame before was not understood
//   0x00 = the request was carried out.
// - A frame that is not understood (not exactly 5 bytes long, or clocked in
//   any SPI mode other than mode 0, MSB first, chip select active low) is
//   discarded; the reply prepared for it is kNoRequest. Bytes clocked beyond
//   the fifth read 0xFF on MISO.
//
// Faults and checks before a frame is looked at, in this order:
// - fail_frame(n): the n-th frame from now fails (the controller reports an
//   error; SpiOutcome::Failed). The MCU does not take that frame: no state
//   changes, the prepared reply stays for the next frame.
// - silence_until(t): a frame selected before t finds the MCU not driving
//   MISO (every byte reads 0xFF); its request is lost. The first reply after
//   the silence is kNoRequest.
// - queue_status(bytes): the next replies shifted out carry these status
//   bytes instead of their own, one each, in order (a reply in a frame the
//   master does not read uses one up too).
//
// Thread safety: every public member takes the model's mutex. Register hooks
// run with it held and must not call back into the model.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "hw/locked_registers.h"
#include "hw/register_file.h"
#include "hw/sim_time.h"
#include "hw/spi_target.h"

namespace hw {

// Register numbers of the tilt MCU on its SPI link (7 bits).
namespace tilt_reg {
inline constexpr std::uint8_t kMode = 0x20;
inline constexpr std::uint8_t kPosition = 0x21;
inline constexpr std::uint8_t kSpeed = 0x22;
inline constexpr std::uint8_t kTargetSpeed = 0x27;
inline constexpr std::uint8_t kTargetPosition = 0x2D;
inline constexpr std::uint8_t kStatus = 0x35;
inline constexpr std::uint8_t kMoving = 0x6F;
}  // namespace tilt_reg

// Bits of the status byte of a reply.
namespace tilt_status {
inline constexpr std::uint8_t kUnknownRegister = 0x01;
inline constexpr std::uint8_t kAccessDenied = 0x02;
inline constexpr std::uint8_t kNoRequest = 0x04;
}  // namespace tilt_status

inline constexpr std::size_t kTiltFrameSize = 5;

struct TiltWrite {
  std::uint8_t reg = 0;
  std::uint32_t value = 0;  // as stored
  Time time{};
  friend bool operator==(const TiltWrite&, const TiltWrite&) = default;
};

struct TiltMcuCounters {
  std::uint64_t frames = 0;          // every frame routed to the MCU
  std::uint64_t failed = 0;          // frames failed by fail_frame
  std::uint64_t silent = 0;          // frames lost to a silence
  std::uint64_t not_understood = 0;  // frames of the wrong length or mode
  std::uint64_t rejected = 0;        // requests answered with kUnknownRegister / kAccessDenied
  std::map<std::uint8_t, std::uint64_t> reads;   // read requests carried out, by register
  std::map<std::uint8_t, std::uint64_t> writes;  // write requests carried out, by register
  std::optional<TiltWrite> last_write;
};

// What tests and the simulator may do to the tilt MCU, besides talking to it.
class TiltMcuBackend {
 public:
  virtual ~TiltMcuBackend() = default;

  // Registers by SPI number or by name ("position", "moving", ...; see
  // TiltMcu::register_map()). set: stores the value, no hooks run; false for
  // an unknown register. get: what a bus read would see at `now`; nullopt
  // for an unknown register.
  virtual bool set_register(std::uint8_t reg, std::uint32_t value) = 0;
  virtual bool set_register(std::string_view name, std::uint32_t value) = 0;
  virtual std::optional<std::uint32_t> get_register(std::uint8_t reg, Time now) const = 0;
  virtual std::optional<std::uint32_t> get_register(std::string_view name, Time now) const = 0;

  // Faults. Each call replaces the previous setting of the same fault.
  virtual void fail_frame(unsigned nth) = 0;  // 1 = the next frame; 0 cancels
  virtual void silence_until(Time t) = 0;
  virtual void queue_status(std::span<const std::uint8_t> statuses) = 0;

  virtual TiltMcuCounters counters() const = 0;
  virtual void reset_counters() = 0;
};

class TiltMcu : public SpiTarget, public LockedRegisters<TiltMcuBackend, std::uint8_t, TiltMcuCounters> {
 public:
  // Starts with the registers at their initial values and no reply prepared
  // (the first frame's reply is kNoRequest).
  TiltMcu();
  TiltMcu(const TiltMcu&) = delete;
  TiltMcu& operator=(const TiltMcu&) = delete;

  // The register map with names, access and initial values (every value is
  // 32 bits on this link).
  static std::span<const RegisterInfo> register_map();

  SpiOutcome frame(const SpiFrame& frame) override;

  void fail_frame(unsigned nth) override;
  void silence_until(Time t) override;
  void queue_status(std::span<const std::uint8_t> statuses) override;

 private:
  using Reply = std::array<std::uint8_t, kTiltFrameSize>;
  static Reply reply(std::uint8_t status, std::uint32_t value);

  void shift_out(std::span<std::uint8_t> miso);
  Reply carry_out(std::span<const std::uint8_t> request, Time now);

  Reply prepared_;
  unsigned fail_countdown_ = 0;
  Time silent_until_ = Time::min();
  std::deque<std::uint8_t> status_queue_;
};

}  // namespace hw

// Bus capture: one bounded, time-ordered timeline of the I2C and SPI transfers
// of the simulated head, for transcripts ("bus" lines), tests and pcap export.
//
// The host appends one record per transfer from whichever thread runs it; the
// capture keeps the newest `capacity` records and counts the ones it dropped.
// Readers follow the timeline with cursors of their own; a sink sees every
// record as it is appended, so a long run streamed to a file loses none.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "hw/i2c_target.h"
#include "hw/sim_time.h"

namespace hw {

namespace detail {

// A vector that keeps up to N elements inline and spills to the heap beyond.
// clear() keeps the heap capacity, so a reused record does not allocate again.
template <class T, std::size_t N>
class SmallVec {
 public:
  void clear() {
    size_ = 0;
    heap_.clear();
  }
  void append(std::span<const T> items) {
    if (size_ + items.size() <= N) {
      std::copy(items.begin(), items.end(), inline_.begin() + size_);
    } else {
      if (size_ <= N) heap_.assign(inline_.begin(), inline_.begin() + size_);
      heap_.insert(heap_.end(), items.begin(), items.end());
    }
    size_ += items.size();
  }
  void push_back(const T& item) { append(std::span<const T>(&item, 1)); }
  std::size_t size() const { return size_; }
  std::span<const T> view() const {
    return size_ <= N ? std::span<const T>(inline_.data(), size_) : std::span<const T>(heap_);
  }

 private:
  std::array<T, N> inline_{};
  std::vector<T> heap_;
  std::size_t size_ = 0;
};

}  // namespace detail

enum class BusKind : std::uint8_t { I2c, Spi };

// I2C: Write / Read message. SPI: Write = bytes sent (tx), Read = bytes received (rx).
enum class Direction : std::uint8_t { Write, Read };

struct CapturedMessage {
  Direction dir;
  std::span<const std::uint8_t> bytes;  // valid as long as the record it came from
  std::uint16_t address = 0;            // I2C: the message's 7-bit address
};

// One transfer. Messages hold the bytes as they went on the wire: for an I2C
// transfer that stopped early, the messages up to the one where it stopped,
// that one with the bytes sent up to and including the byte not acknowledged
// (none for a message whose address byte was not acknowledged).
class CaptureRecord {
 public:
  Time time{};
  BusKind kind = BusKind::I2c;
  std::uint16_t bus = 0;       // I2C adapter number / SPI bus number
  std::uint16_t address = 0;   // I2C 7-bit address of message 0 / SPI chip select
  I2cOutcome outcome{};        // I2C: where the transfer stopped
  int result = 0;              // the core's return value (message count or -errno)

  std::size_t message_count() const { return segments_.size(); }
  CapturedMessage message(std::size_t i) const {
    const Segment& s = segments_.view()[i];
    return {s.dir, bytes_.view().subspan(s.offset, s.length), s.address};
  }
  // address: an I2C message's own; 0 for SPI.
  void add_message(Direction dir, std::span<const std::uint8_t> bytes, std::uint16_t address = 0) {
    segments_.push_back({dir, address, static_cast<std::uint32_t>(bytes_.size()),
                         static_cast<std::uint32_t>(bytes.size())});
    bytes_.append(bytes);
  }
  void clear_messages() {
    segments_.clear();
    bytes_.clear();
  }

 private:
  struct Segment {
    Direction dir = Direction::Write;
    std::uint16_t address = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  // Sized for this head's traffic: register frames (at most 7 + 8 bytes) stay
  // inline; long firmware record writes spill to the heap.
  detail::SmallVec<Segment, 2> segments_;
  detail::SmallVec<std::uint8_t, 24> bytes_;
};

// The text line of a record, as transcripts print it:
//   i2c-0 0x64 w 14 21 38 r ff ff f8 30 d6 = 2
//   spi0.0 tx a7 12 34 56 78 = 0
// A message with no bytes (address byte not acknowledged) shows its direction
// alone ("i2c-0 0x64 w = -6"); SPI parts without bytes are left out. An I2C
// message to another address than the one before it names its address in
// front of its direction: "i2c-0 0x64 w 00 0x50 r 12 34 = 2".
std::string to_text(const CaptureRecord& record);

struct CaptureBatch {
  std::vector<CaptureRecord> records;  // oldest first
  std::uint64_t missed = 0;            // records dropped before this reader saw them
};

// Closed time interval [from, to] for exports.
struct TimeRange {
  Time from = Time::min();
  Time to = Time::max();
  bool contains(Time t) const { return from <= t && t <= to; }
};

// Takes every record as the capture appends it (hw/pcap.h streams them into
// a file). Called with the capture's lock held, in the order of the
// timeline, from whichever thread ran the transfer: it must not call back
// into the capture.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  virtual void take(const CaptureRecord& record) = 0;
};

class Capture {
 public:
  static constexpr std::size_t kDefaultCapacity = 65536;

  // A sink's attachment: the sink sees the records appended while it lives.
  class SinkAttachment {
   public:
    SinkAttachment(const SinkAttachment&) = delete;
    SinkAttachment& operator=(const SinkAttachment&) = delete;
    ~SinkAttachment() { capture_.detach(sink_); }

   private:
    friend class Capture;
    SinkAttachment(Capture& capture, CaptureSink& sink) : capture_(capture), sink_(sink) {}
    Capture& capture_;
    CaptureSink& sink_;
  };

  // A reader's position in the timeline (a sequence number of records).
  class Cursor {
   public:
    Cursor() = default;

   private:
    friend class Capture;
    explicit Cursor(std::uint64_t next) : next_(next) {}
    std::uint64_t next_ = 0;
  };

  explicit Capture(std::size_t capacity = kDefaultCapacity);
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // I2C transfer: msgs as the host passed them to the target (read buffers
  // filled), trimmed here to what went on the wire according to outcome.
  // The record's address is that of message 0; each message keeps its own.
  void append_i2c(Time time, unsigned bus, std::span<const I2cMessage> msgs,
                  const I2cOutcome& outcome, int result);
  // SPI message: tx and/or rx bytes (either may be empty).
  void append_spi(Time time, unsigned bus, unsigned chip_select, std::span<const std::uint8_t> tx,
                  std::span<const std::uint8_t> rx, int result);
  // Any record built by the caller.
  void append(const CaptureRecord& record);

  // Hands every record appended from now on to `sink` until the attachment
  // goes; the sink must outlive it.
  [[nodiscard]] SinkAttachment attach(CaptureSink& sink);

  // A cursor at "now": it sees only records appended after this call.
  Cursor cursor() const;
  // A cursor at the oldest record still held.
  Cursor oldest() const;
  // Records appended since the cursor last looked; advances the cursor.
  CaptureBatch read_new(Cursor& cursor) const;
  // Every record still held, oldest first.
  std::vector<CaptureRecord> snapshot() const;

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const;
  std::uint64_t appended() const;  // all records ever appended
  std::uint64_t dropped() const;   // records pushed out by newer ones

  // pcap export of the I2C records whose time lies in range (Linux I2C link
  // type, one packet per message; see hw/pcap.h). False if the file cannot be written.
  bool write_pcap(const std::filesystem::path& path, TimeRange range = {}) const;
  void write_pcap(std::ostream& out, TimeRange range = {}) const;

 private:
  CaptureRecord& next_slot();  // lock held
  void publish(const CaptureRecord& record);  // lock held: to every sink
  void detach(CaptureSink& sink);
  std::uint64_t first_seq() const { return total_ > capacity_ ? total_ - capacity_ : 0; }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  // Slot of sequence number s: s % capacity_. A deque grows without moving
  // the records it holds, so no append pays for a reallocation of the ring.
  std::deque<CaptureRecord> ring_;
  std::uint64_t total_ = 0;
  std::vector<CaptureSink*> sinks_;
};

}  // namespace hw

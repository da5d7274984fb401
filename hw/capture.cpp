/*
 * Keeps bus transfers in a bounded ring and renders or exports them. Each append takes the lock,
 * gets a slot from next_slot, fills it and then publishes to the sinks, so ring order, sequence
 * numbers and sink order agree. Readers map the sequence numbers of a cursor to ring slots and
 * receive copies, which stay valid when the slots are reused. The pcap export writes from such a
 * copy, so slow output does not hold up appends.
 */
#include "hw/capture.h"

#include <cstdio>
#include <fstream>

#include "hw/pcap.h"

namespace hw {
namespace {

void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
}

// The bytes of message i that went on the wire when the transfer ended as outcome says.
std::span<const std::uint8_t> on_wire(const I2cMessage& msg, std::size_t i, const I2cOutcome& outcome) {
  std::span<const std::uint8_t> bytes = msg.buf;
  if (outcome.stop == I2cStop::None || i < outcome.message) return bytes;
  if (outcome.stop == I2cStop::AddressNak) return {};
  // The outcome gives an index, so one more byte is kept: a NAK at byte 2 of 5 leaves 3 bytes. The
  // min keeps first() in bounds when the index lies past the buffer.
  return bytes.first(std::min(outcome.byte + 1, bytes.size()));
}

}  // namespace

std::string to_text(const CaptureRecord& record) {
  std::string out;
  out.reserve(64);
  char head[32];
  if (record.kind == BusKind::I2c) {
    std::snprintf(head, sizeof head, "i2c-%u 0x%02x", unsigned{record.bus}, unsigned{record.address});
    out += head;
    std::uint16_t addressed = record.address;
    for (std::size_t i = 0; i < record.message_count(); ++i) {
      const CapturedMessage m = record.message(i);
      if (m.address != addressed) {
        std::snprintf(head, sizeof head, " 0x%02x", unsigned{m.address});
        out += head;
        addressed = m.address;
      }
      out += m.dir == Direction::Read ? " r" : " w";
      append_bytes(out, m.bytes);
    }
  } else {
    std::snprintf(head, sizeof head, "spi%u.%u", unsigned{record.bus}, unsigned{record.address});
    out += head;
    for (std::size_t i = 0; i < record.message_count(); ++i) {
      const CapturedMessage m = record.message(i);
      if (m.bytes.empty()) continue;
      out += m.dir == Direction::Read ? " rx" : " tx";
      append_bytes(out, m.bytes);
    }
  }
  out += " = ";
  out += std::to_string(record.result);
  return out;
}

// Zero becomes 1 because slots are found by taking sequence numbers modulo capacity_.
Capture::Capture(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

// While the ring fills, sequence number and index are equal; after that the oldest record gives
// way. With capacity 4, sequence number 5 reuses slot 1 and the oldest held becomes 2. Only the
// messages are cleared, so the caller must set every other field.
CaptureRecord& Capture::next_slot() {
  const std::uint64_t seq = total_++;
  if (ring_.size() < capacity_) return ring_.emplace_back();
  CaptureRecord& slot = ring_[seq % capacity_];
  slot.clear_messages();  // keeps any heap capacity for reuse
  return slot;
}

void Capture::append_i2c(Time time, unsigned bus, std::span<const I2cMessage> msgs,
                         const I2cOutcome& outcome, int result) {
  std::lock_guard lock(mutex_);
  CaptureRecord& rec = next_slot();
  rec.time = time;
  rec.kind = BusKind::I2c;
  rec.bus = static_cast<std::uint16_t>(bus);
  rec.address = msgs.empty() ? 0 : msgs[0].addr;
  rec.outcome = outcome;
  rec.result = result;
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    if (outcome.stop != I2cStop::None && i > outcome.message) break;
    rec.add_message(msgs[i].read ? Direction::Read : Direction::Write, on_wire(msgs[i], i, outcome),
                    msgs[i].addr);
  }
  publish(rec);
}

void Capture::append_spi(Time time, unsigned bus, unsigned chip_select,
                         std::span<const std::uint8_t> tx, std::span<const std::uint8_t> rx,
                         int result) {
  std::lock_guard lock(mutex_);
  CaptureRecord& rec = next_slot();
  rec.time = time;
  rec.kind = BusKind::Spi;
  rec.bus = static_cast<std::uint16_t>(bus);
  rec.address = static_cast<std::uint16_t>(chip_select);
  // A reused slot may still hold the outcome of an I2C transfer.
  rec.outcome = {};
  rec.result = result;
  if (!tx.empty()) rec.add_message(Direction::Write, tx);
  if (!rx.empty()) rec.add_message(Direction::Read, rx);
  publish(rec);
}

void Capture::append(const CaptureRecord& record) {
  std::lock_guard lock(mutex_);
  next_slot() = record;
  publish(record);
}

void Capture::publish(const CaptureRecord& record) {
  for (CaptureSink* sink : sinks_) sink->take(record);
}

Capture::SinkAttachment Capture::attach(CaptureSink& sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(&sink);
  // Constructed directly in the caller's object, since the type cannot be copied, so one
  // attachment detaches once.
  return SinkAttachment(*this, sink);
}

// Taking the lock waits for an append that is still delivering, so the sink can be destroyed after
// this returns.
void Capture::detach(CaptureSink& sink) {
  std::lock_guard lock(mutex_);
  std::erase(sinks_, &sink);
}

Capture::Cursor Capture::cursor() const {
  std::lock_guard lock(mutex_);
  return Cursor(total_);
}

Capture::Cursor Capture::oldest() const {
  std::lock_guard lock(mutex_);
  return Cursor(first_seq());
}

CaptureBatch Capture::read_new(Cursor& cursor) const {
  std::lock_guard lock(mutex_);
  CaptureBatch batch;
  const std::uint64_t first = first_seq();
  // The reader fell behind the ring. With capacity 4, 10 records appended and the cursor at 3, the
  // oldest held is 6: missed becomes 3 and records 6 to 9 are returned.
  if (cursor.next_ < first) {
    batch.missed = first - cursor.next_;
    cursor.next_ = first;
  }
  batch.records.reserve(total_ - cursor.next_);
  for (std::uint64_t s = cursor.next_; s < total_; ++s) batch.records.push_back(ring_[s % capacity_]);
  cursor.next_ = total_;
  return batch;
}

// The two calls lock one after the other, as mutex_ is not recursive. If appends in between push
// records out, read_new moves on to the oldest held, so the result has no gaps.
std::vector<CaptureRecord> Capture::snapshot() const {
  Cursor c = oldest();
  return read_new(c).records;
}

std::size_t Capture::size() const {
  std::lock_guard lock(mutex_);
  return ring_.size();
}

std::uint64_t Capture::appended() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::uint64_t Capture::dropped() const {
  std::lock_guard lock(mutex_);
  return first_seq();
}

bool Capture::write_pcap(const std::filesystem::path& path, TimeRange range) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  write_pcap(out, range);
  // Pushes buffered bytes out first, so that a late write error still shows in the returned state.
  out.flush();
  return static_cast<bool>(out);
}

void Capture::write_pcap(std::ostream& out, TimeRange range) const {
  const std::vector<CaptureRecord> records = snapshot();
  write_i2c_pcap(out, records, range);
}

}  // namespace hw

/*
 * Serialises captured I2C messages as a pcap byte stream. The one-shot export and the live file
 * sink both go through PcapWriter, whose constructor emits the file header, so packets can only
 * follow it. Each I2C record then becomes one packet per message through put_message. Integers are
 * split into bytes by shifting, which keeps the output independent of the host's byte order. The
 * sink adds a mutex and a closed flag around the same writer.
 */
#include "hw/pcap.h"

#include <algorithm>
#include <array>
#include <ostream>

namespace hw {
namespace {

constexpr std::uint32_t kMagicNanoseconds = 0xa1b23c4d;
constexpr std::uint32_t kSnapLength = 65535;
constexpr std::size_t kPseudoHeaderSize = 5;

void put_le32(std::ostream& out, std::uint32_t v) {
  const std::array<char, 4> b{static_cast<char>(v), static_cast<char>(v >> 8),
                              static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  out.write(b.data(), b.size());
}

void put_le16(std::ostream& out, std::uint16_t v) {
  const std::array<char, 2> b{static_cast<char>(v), static_cast<char>(v >> 8)};
  out.write(b.data(), b.size());
}

void put_be32(std::ostream& out, std::uint32_t v) {
  const std::array<char, 4> b{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                              static_cast<char>(v >> 8), static_cast<char>(v)};
  out.write(b.data(), b.size());
}

void put_file_header(std::ostream& out) {
  put_le32(out, kMagicNanoseconds);
  put_le16(out, 2);  // version 2.4
  put_le16(out, 4);
  put_le32(out, 0);  // time zone offset
  put_le32(out, 0);  // timestamp accuracy
  put_le32(out, kSnapLength);
  put_le32(out, kLinktypeI2cLinux);
}

void put_message(std::ostream& out, const CaptureRecord& rec, const CapturedMessage& msg) {
  const bool read = msg.dir == Direction::Read;
  // Negative times are clamped to 0; cast to unsigned they would wrap to a huge timestamp.
  const auto ns = static_cast<std::uint64_t>(rec.time.count() < 0 ? 0 : rec.time.count());
  const std::size_t wire = 1 + msg.bytes.size();  // address byte + bytes
  // Only the stored length is capped, at 65535 with the pseudo-header; the original length written
  // below stays uncut. A read of 3 bytes from address 0x64 has wire = 4, length = 9 and address
  // byte 0xC9.
  const std::size_t length = kPseudoHeaderSize + std::min<std::size_t>(wire, kSnapLength - kPseudoHeaderSize);
  put_le32(out, static_cast<std::uint32_t>(ns / 1'000'000'000));
  put_le32(out, static_cast<std::uint32_t>(ns % 1'000'000'000));
  put_le32(out, static_cast<std::uint32_t>(length));
  put_le32(out, static_cast<std::uint32_t>(kPseudoHeaderSize + wire));
  out.put(static_cast<char>(rec.bus & 0x7f));
  put_be32(out, read ? kI2cFlagRead : 0);
  out.put(static_cast<char>(((msg.address & 0x7f) << 1) | (read ? 1 : 0)));
  // The pseudo-header and address byte are already out, so exactly the rest of the announced
  // length follows; a mismatch would misalign every later packet.
  out.write(reinterpret_cast<const char*>(msg.bytes.data()),
            static_cast<std::streamsize>(length - kPseudoHeaderSize - 1));
}

}  // namespace

void write_i2c_pcap(std::ostream& out, std::span<const CaptureRecord> records, TimeRange range) {
  PcapWriter writer(out);
  for (const CaptureRecord& rec : records)
    if (range.contains(rec.time)) writer.write(rec);
}

PcapWriter::PcapWriter(std::ostream& out) : out_(out) { put_file_header(out_); }

void PcapWriter::write(const CaptureRecord& record) {
  if (record.kind != BusKind::I2c) return;
  for (std::size_t i = 0; i < record.message_count(); ++i) put_message(out_, record, record.message(i));
  packets_ += record.message_count();
}

// file_ must be declared before writer_, because constructing writer_ already writes the header
// into it.
PcapFileSink::PcapFileSink(const std::filesystem::path& path)
    : path_(path), file_(path, std::ios::binary | std::ios::trunc), writer_(file_) {}

void PcapFileSink::take(const CaptureRecord& record) {
  std::lock_guard lock(mutex_);
  if (!closed_) writer_.write(record);
}

void PcapFileSink::flush() {
  std::lock_guard lock(mutex_);
  if (!closed_) file_.flush();
}

bool PcapFileSink::close() {
  std::lock_guard lock(mutex_);
  // Closing an ofstream that is not open sets its failbit, so a repeated close() skips it and
  // returns the same result.
  if (!closed_) {
    closed_ = true;
    file_.close();
  }
  return !file_.fail();
}

bool PcapFileSink::ok() const {
  std::lock_guard lock(mutex_);
  return !file_.fail();
}

std::uint64_t PcapFileSink::packets() const {
  std::lock_guard lock(mutex_);
  return writer_.packets();
}

}  // namespace hw

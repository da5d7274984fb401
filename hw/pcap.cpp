#include "hw/pcap.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

namespace hw {
namespace {

constexpr std::uint32_t kSectionHeader = 0x0a0d0d0a;
constexpr std::uint32_t kByteOrderMagic = 0x1a2b3c4d;
constexpr std::uint32_t kInterfaceDescription = 0x00000001;
constexpr std::uint32_t kEnhancedPacket = 0x00000006;
constexpr std::uint16_t kOptEnd = 0, kOptComment = 1, kOptTsResol = 9;
constexpr std::uint8_t kNanoseconds = 9;  // if_tsresol: 10^-9 s
constexpr std::uint32_t kSnapLength = 65535;
constexpr std::size_t kPseudoHeaderSize = 5;

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}
void put_le16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v);
  out += static_cast<char>(v >> 8);
}
void put_be32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}
void pad4(std::string& out) {
  while (out.size() % 4) out += '\0';
}
void put_option(std::string& out, std::uint16_t code, std::string_view value) {
  put_le16(out, code);
  put_le16(out, static_cast<std::uint16_t>(value.size()));
  out += value;
  pad4(out);
}

// A block: type, total length, body (a multiple of 4), total length again.
void put_block(std::ostream& out, std::uint32_t type, const std::string& body) {
  std::string block;
  const auto total = static_cast<std::uint32_t>(12 + body.size());
  put_le32(block, type);
  put_le32(block, total);
  block += body;
  put_le32(block, total);
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

void put_file_header(std::ostream& out) {
  std::string shb;
  put_le32(shb, kByteOrderMagic);
  put_le16(shb, 1);  // version 1.0
  put_le16(shb, 0);
  put_le32(shb, 0xffffffff);  // section length: not given
  put_le32(shb, 0xffffffff);
  put_block(out, kSectionHeader, shb);
  std::string idb;
  put_le16(idb, static_cast<std::uint16_t>(kLinktypeI2cLinux));
  put_le16(idb, 0);
  put_le32(idb, kSnapLength);
  put_option(idb, kOptTsResol, std::string_view(reinterpret_cast<const char*>(&kNanoseconds), 1));
  put_option(idb, kOptEnd, {});
  put_block(out, kInterfaceDescription, idb);
}

// Why the transfer stopped at message i, if it stopped there.
std::string stop_comment(const CaptureRecord& rec, std::size_t i, const CapturedMessage& msg) {
  if (rec.outcome.stop == I2cStop::None || i != rec.outcome.message) return {};
  char text[128];
  if (rec.outcome.stop == I2cStop::AddressNak)
    std::snprintf(text, sizeof text, "NAK: address 0x%02x (%s) not acknowledged, no byte moved; transfer result %d",
                  unsigned{msg.address}, msg.dir == Direction::Read ? "read" : "write", rec.result);
  else
    std::snprintf(text, sizeof text, "NAK: data byte %zu not acknowledged, the transfer stopped there; result %d",
                  rec.outcome.byte, rec.result);
  return text;
}

void put_message(std::ostream& out, const CaptureRecord& rec, std::size_t i) {
  const CapturedMessage msg = rec.message(i);
  const bool read = msg.dir == Direction::Read;
  const auto ns = static_cast<std::uint64_t>(rec.time.count() < 0 ? 0 : rec.time.count());
  const std::size_t wire = 1 + msg.bytes.size();  // address byte + bytes
  const std::size_t captured = kPseudoHeaderSize + std::min<std::size_t>(wire, kSnapLength - kPseudoHeaderSize);
  std::string epb;
  put_le32(epb, 0);  // interface 0
  put_le32(epb, static_cast<std::uint32_t>(ns >> 32));
  put_le32(epb, static_cast<std::uint32_t>(ns));
  put_le32(epb, static_cast<std::uint32_t>(captured));
  put_le32(epb, static_cast<std::uint32_t>(kPseudoHeaderSize + wire));
  epb += static_cast<char>(rec.bus & 0x7f);
  put_be32(epb, read ? kI2cFlagRead : 0);
  epb += static_cast<char>(((msg.address & 0x7f) << 1) | (read ? 1 : 0));
  epb.append(reinterpret_cast<const char*>(msg.bytes.data()), captured - kPseudoHeaderSize - 1);
  pad4(epb);
  if (const std::string comment = stop_comment(rec, i, msg); !comment.empty()) {
    put_option(epb, kOptComment, comment);
    put_option(epb, kOptEnd, {});
  }
  put_block(out, kEnhancedPacket, epb);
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
  for (std::size_t i = 0; i < record.message_count(); ++i) put_message(out_, record, i);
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

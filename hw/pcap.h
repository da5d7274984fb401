// Captures of I2C traffic with the Linux I2C link type, readable by
// Wireshark and tshark ("Inter-Integrated Circuit").
//
// File: pcapng, little-endian: a section header, one interface (link type
// LINKTYPE_I2C_LINUX, 209; snap length 65535; timestamps in nanoseconds),
// then one enhanced packet block per I2C message, stamped with its
// transfer's time:
//   pseudo-header, 5 bytes:
//     byte 0     bit 7 = 0 (a data packet, not a controller event), bits 6..0 the bus number
//     bytes 1-4  the message's flags as the kernel's i2c_msg has them, big-endian:
//                0x00000001 (I2C_M_RD) for a read message, 0 for a write
//   then the address byte as it went on the wire (addr << 1 | read), then the
//   message's bytes as they went on the wire. A message whose address byte
//   was not acknowledged is the address byte alone; a write that stopped at a
//   data byte not acknowledged ends with that byte. Messages after the stop of
//   a transfer never reached the bus and have no packet.
// The link type has no flag for a byte not acknowledged, so the packet of
// the message where a transfer stopped carries a packet comment (Wireshark's
// "Packet comments", tshark's frame.comment):
//   NAK: address 0x64 (read) not acknowledged, no byte moved; transfer result -6
//   NAK: data byte 2 not acknowledged, the transfer stopped there; result -5
// so that a refused address-only read does not read as a one-byte read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iosfwd>
#include <mutex>
#include <span>

#include "hw/capture.h"

namespace hw {

inline constexpr std::uint32_t kLinktypeI2cLinux = 209;
inline constexpr std::uint32_t kI2cFlagRead = 0x00000001;

// Writes a complete pcap file: the header, then the packets of the I2C records
// of `records` whose time lies in range (SPI records are skipped).
void write_i2c_pcap(std::ostream& out, std::span<const CaptureRecord> records, TimeRange range);

// A pcap stream: the file header when made, then the packets of each I2C
// record handed to it (SPI records are skipped).
class PcapWriter {
 public:
  explicit PcapWriter(std::ostream& out);
  void write(const CaptureRecord& record);
  std::uint64_t packets() const { return packets_; }

 private:
  std::ostream& out_;
  std::uint64_t packets_ = 0;
};

// Streams the I2C traffic of a capture into a pcap file as it happens:
// attach it to the capture (Capture::attach), and every transfer from then
// on lands in the file, however many the capture's ring has dropped since.
// The file is complete and readable at any point after a flush; close()
// flushes and closes it.
class PcapFileSink : public CaptureSink {
 public:
  // Creates (or truncates) the file and writes its header; ok() tells
  // whether that worked.
  explicit PcapFileSink(const std::filesystem::path& path);

  void take(const CaptureRecord& record) override;
  // Hands what was taken so far to the file (so that a reader, or a run
  // that is killed, finds it there).
  void flush();
  // Flushes and closes the file; false if any write failed. Later records
  // are dropped.
  bool close();

  bool ok() const;
  std::uint64_t packets() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  mutable std::mutex mutex_;
  std::filesystem::path path_;
  std::ofstream file_;
  PcapWriter writer_;
  bool closed_ = false;
};

}  // namespace hw

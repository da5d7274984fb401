// pcap files of I2C traffic with the Linux I2C link type, readable by
// Wireshark and tshark ("Inter-Integrated Circuit").
//
// File: classic pcap, little-endian, nanosecond timestamps (magic 0xa1b23c4d),
// version 2.4, snap length 65535, link type LINKTYPE_I2C_LINUX (209).
// Packet: one per I2C message, stamped with its transfer's time:
//   pseudo-header, 5 bytes:
//     byte 0     bit 7 = 0 (a data packet, not a controller event), bits 6..0 the bus number
//     bytes 1-4  the message's flags as the kernel's i2c_msg has them, big-endian:
//                0x00000001 (I2C_M_RD) for a read message, 0 for a write
//   then the address byte as it went on the wire (addr << 1 | read), then the
//   message's bytes as they went on the wire. A message whose address byte
//   was not acknowledged is the address byte alone; a write that stopped at a
//   data byte not acknowledged ends with that byte. Messages after the stop of
//   a transfer never reached the bus and have no packet.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>

#include "hw/capture.h"

namespace hw {

inline constexpr std::uint32_t kLinktypeI2cLinux = 209;
inline constexpr std::uint32_t kI2cFlagRead = 0x00000001;

// Writes a complete pcap file: the header, then the packets of the I2C records
// of `records` whose time lies in range (SPI records are skipped).
void write_i2c_pcap(std::ostream& out, std::span<const CaptureRecord> records, TimeRange range);

}  // namespace hw

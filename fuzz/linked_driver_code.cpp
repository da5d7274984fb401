/*
 * Forwards the analysis's calls to the driver's own C functions, turning spans into pointer and
 * length and status codes into C++ results. The object keeps no state: record() reads the driver's
 * global byte_buf, which all instances share.
 */
#include "linked_driver_code.h"

// Last: the kernel's headers, whose macros clash with the C++ library.
extern "C" {
#include <linux/firmware.h>
#include <linux/i2c.h>
}
#include "firmware/orv_firmware.h"

namespace fuzzshim {

const std::uint8_t* LinkedDriverCode::find_newline(const std::uint8_t* start, const std::uint8_t* last) const {
  return ::find_newline(start, last);
}

const std::uint8_t* LinkedDriverCode::next_line(const std::uint8_t* end, const std::uint8_t* last) const {
  return ::next_line(end, last);
}

bool LinkedDriverCode::hex_pair(const char* digits, std::uint8_t* byte) const {
  return ::hexdigits2byte(digits, byte) == 0;
}

orvhex::Decoded LinkedDriverCode::decode(const std::uint8_t* line, const std::uint8_t* last) const {
  return static_cast<orvhex::Decoded>(::decode_record(line, last));
}

std::span<const std::uint8_t> LinkedDriverCode::record() const {
  // The count byte plus five covers the count itself, two address bytes, the type and the
  // checksum, so a count of 16 gives 21 bytes. The span is a view, not a copy, and shows whatever
  // is next written to the buffer.
  return {byte_buf + ORV_FW_BUF_COUNT, byte_buf[ORV_FW_BUF_COUNT] + 5u};
}

orvhex::FileCheck LinkedDriverCode::check(std::span<const std::uint8_t> file) const {
  unsigned int line = 0;
  const orv_fw_check found = ::flash_check(file.data(), file.size(), &line);
  if (found == ORV_FW_CHECK_OK) return {true, 0, {}};
  return {false, line, ::flash_check_reason(found)};
}

std::uint16_t LinkedDriverCode::file_version(i2c_client* client, std::span<const std::uint8_t> file) const {
  const firmware fw{file.size(), file.data(), nullptr, nullptr};
  return ::orv_fw_file_version(client, &fw);
}

int LinkedDriverCode::flash_write(i2c_client* client, std::uint8_t command, std::span<const std::uint8_t> file,
                                  std::uint32_t* left) const {
  u32 l = 0;
  // The driver fills a local of the kernel's own type, and left is then set on failure too,
  // staying 0 if the driver stored nothing.
  const int ret = ::flash_write(client, command, file.data(), file.size(), &l);
  *left = l;
  return ret;
}

}  // namespace fuzzshim

/*
 * Hands each call to a driver function looked up by name in the loaded module, converting only
 * arguments and results. The calls are not independent: decode() leaves its result in the module's
 * own byte_buf and record() only looks at that buffer, so record() belongs directly after a
 * decode() that returned Ok.
 */
#include "tools/orvhex/driver_code.h"

#include "host/module/module_loader.h"

// Last: the kernel's headers, whose macros clash with the C++ library.
extern "C" {
#include <linux/firmware.h>
#include <linux/i2c.h>
}
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/firmware/orv_firmware.h"

namespace orvhex {

ModuleDriverCode::ModuleDriverCode(const host::Module& module) : module_(module) {}

const std::uint8_t* ModuleDriverCode::find_newline(const std::uint8_t* start, const std::uint8_t* last) const {
  return ORV_FUNC(module_, find_newline)(start, last);
}

const std::uint8_t* ModuleDriverCode::next_line(const std::uint8_t* end, const std::uint8_t* last) const {
  return ORV_FUNC(module_, next_line)(end, last);
}

bool ModuleDriverCode::hex_pair(const char* digits, std::uint8_t* byte) const {
  // The driver function signals success with 0, the reverse of the bool returned here.
  return ORV_FUNC(module_, hexdigits2byte)(digits, byte) == 0;
}

Decoded ModuleDriverCode::decode(const std::uint8_t* line, const std::uint8_t* last) const {
  // The cast relies on Decoded having the same numbers as the driver's enum; a change there has to
  // be repeated in Decoded.
  return static_cast<Decoded>(ORV_FUNC(module_, decode_record)(line, last));
}

std::span<const std::uint8_t> ModuleDriverCode::record() const {
  const u8* buf = &module_.var<u8>("byte_buf");
  const std::size_t count = buf[1];
  // The 5 bytes are one of count, two of address, one of type and one of checksum, so a record
  // with 16 data bytes gives a span of 21. The span points into the driver's buffer, which the
  // next decode() reuses.
  return {buf + 1, count + 5};  // after the command byte: header, data, checksum
}

FileCheck ModuleDriverCode::check(std::span<const std::uint8_t> file) const {
  unsigned int line = 0;
  const orv_fw_check found = ORV_FUNC(module_, flash_check)(file.data(), file.size(), &line);
  if (found == ORV_FW_CHECK_OK) return {true, 0, {}};
  return {false, line, ORV_FUNC(module_, flash_check_reason)(found)};
}

std::uint16_t ModuleDriverCode::file_version(i2c_client* client, std::span<const std::uint8_t> file) const {
  // A temporary header around the caller's bytes, without a copy; it lives only for this call.
  const firmware fw{file.size(), file.data(), nullptr, nullptr};
  return ORV_FUNC(module_, orv_fw_file_version)(client, &fw);
}

int ModuleDriverCode::flash_write(i2c_client* client, std::uint8_t command, std::span<const std::uint8_t> file,
                            std::uint32_t* left) const {
  // Receives the remainder in the driver's own type and is copied out whatever the result, so
  // *left is set after a failure too.
  u32 l = 0;
  const int ret = ORV_FUNC(module_, flash_write)(
      client, command, file.data(), file.size(), &l);
  *left = l;
  return ret;
}

}  // namespace orvhex

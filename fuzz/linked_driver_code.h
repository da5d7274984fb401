// orvhex's calls into the driver (tools/orvhex/driver_code.h), on the
// driver's firmware sources linked into the fuzz target, compiled as the
// module compiles them, instead of the module loaded by the host.
#pragma once

#include "tools/orvhex/driver_code.h"

namespace fuzzshim {

class LinkedDriverCode final : public orvhex::DriverCode {
 public:
  const std::uint8_t* find_newline(const std::uint8_t* start, const std::uint8_t* last) const override;
  const std::uint8_t* next_line(const std::uint8_t* end, const std::uint8_t* last) const override;
  bool hex_pair(const char* digits, std::uint8_t* byte) const override;
  orvhex::Decoded decode(const std::uint8_t* line, const std::uint8_t* last) const override;
  std::span<const std::uint8_t> record() const override;
  orvhex::FileCheck check(std::span<const std::uint8_t> file) const override;
  std::uint16_t file_version(i2c_client* client, std::span<const std::uint8_t> file) const override;
  int flash_write(i2c_client* client, std::uint8_t command, std::span<const std::uint8_t> file,
                  std::uint32_t* left) const override;
};

}  // namespace fuzzshim

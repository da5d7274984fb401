// Registers by name: the register names of include/orv.h in lower case
// without their prefix ("fw_version" for ORV_REG_FW_VERSION), or a number.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvctl {

struct RegisterName {
  const char* name;
  std::uint16_t number;
};

const std::vector<RegisterName>& register_names();

// REG of the command line: a name above, or a 16-bit number.
std::uint16_t parse_register(std::string_view text);

}  // namespace orvctl

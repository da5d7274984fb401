// Registers by name: the register names of include/orv.h in lower case
// without their prefix ("fw_version" for ORV_REG_FW_VERSION), or a number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvctl {

struct RegisterName {
  const char* name;
  std::uint16_t number;
};

const std::vector<RegisterName>& register_names();

// REG of the command line: a name above, or a 16-bit number. A word that
// is neither is a BadValue listing the names.
std::uint16_t parse_register(std::string_view text);

// A register as messages name it: "fw_version (0x1004)", or "0x1234".
std::string register_label(std::uint16_t number);

}  // namespace orvctl

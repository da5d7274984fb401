/*
 * Translates between register names and numbers through a single table. parse_register() goes from
 * command-line text to a number, and register_label() goes back from a number to text for
 * messages. Both scan the table from the top, so the first match wins.
 */
#include "tools/orvctl/registers.h"

#include <cstdio>

#include "tools/orvctl/failure.h"
#include "tools/orvctl/numbers.h"

extern "C" {
#include "orv.h"
}

namespace orvctl {

const std::vector<RegisterName>& register_names() {
  // Built on the first call and shared afterwards. The order here is also the order in the help
  // and in error messages.
  static const std::vector<RegisterName> names = {
      {"bl_version", ORV_REG_BL_VERSION},
      {"bl_start_app", ORV_REG_BL_START_APP},
      {"free_heap", ORV_REG_FREE_HEAP},
      {"error", ORV_REG_ERROR},
      {"reset", ORV_REG_RESET},
      {"poe_status", ORV_REG_POE_STATUS},
      {"fw_version", ORV_REG_FW_VERSION},
      {"fw_crc", ORV_REG_FW_CRC},
      {"bootloader_version", ORV_REG_BOOTLOADER_VERSION},
      {"crc_retry", ORV_REG_CRC_RETRY},
      {"gpio_state_a", ORV_REG_GPIO_STATE_A},
      {"gpio_state_b", ORV_REG_GPIO_STATE_B},
      {"test", ORV_REG_TEST},
      {"mode", ORV_REG_MODE},
      {"position", ORV_REG_POSITION},
      {"speed", ORV_REG_SPEED},
      {"target_speed", ORV_REG_TARGET_SPEED},
      {"target_position", ORV_REG_TARGET_POSITION},
      {"status", ORV_REG_STATUS},
      {"moving", ORV_REG_MOVING},
      {"cached_position", ORV_REG_CACHED_POSITION},
  };
  return names;
}

std::uint16_t parse_register(std::string_view text) {
  for (const RegisterName& r : register_names())
    if (text == r.name) return r.number;
  // A text that starts with a digit or a minus sign is meant as a number, so "-1" falls through to
  // parse_integer() and gets its range error instead of the list of names.
  if (!text.empty() && (text[0] < '0' || text[0] > '9') && text[0] != '-') {
    std::string names;
    for (const RegisterName& r : register_names()) names += std::string(" ") + r.name;
    throw BadValue("REG '" + std::string(text) + "' is no register name; the names:" + names);
  }
  return static_cast<std::uint16_t>(parse_integer(text, 0, 0xffff, "REG"));
}

std::string register_label(std::uint16_t number) {
  char hex[8];
  // The width of 6 includes the 0x prefix, so 0x12 prints as 0x0012; with the terminator that
  // takes 7 of the 8 bytes.
  std::snprintf(hex, sizeof hex, "%#06x", number);
  for (const RegisterName& r : register_names())
    if (r.number == number) return std::string(r.name) + " (" + hex + ")";
  return hex;
}

}  // namespace orvctl

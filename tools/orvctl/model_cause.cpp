/*
 * Explains a failed call on a simulated MCU by scanning the text state file of its model for a
 * nonzero error register.
 */
#include "tools/orvctl/model_cause.h"

#include <filesystem>
#include <fstream>

namespace orvctl {

std::optional<std::string> model_cause(const std::string& device, Mcu mcu) {
  // DIR/dev/pantilt beside DIR/hw/MCU/state.
  const std::filesystem::path state =
      std::filesystem::path(device).parent_path().parent_path() / "hw" / mcu_name(mcu) / "state";
  // A file that cannot be opened yields no lines, so the result is then nullopt. A line
  // "error=0x02" is quoted in the message, while "error=0x00" counts as no error.
  std::ifstream in(state);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("error=") && line != "error=0x00")
      return std::string("the simulated ") + mcu_name(mcu) + " MCU's model recorded " + line +
             " (register 0x1001, " + state.string() + ")";
  return std::nullopt;
}

}  // namespace orvctl

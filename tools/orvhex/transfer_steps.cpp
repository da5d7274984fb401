/*
 * Runs the driver's two steps in order, reading the version and then writing the file, and
 * collects the log after each.
 */
#include "tools/orvhex/transfer.h"

namespace orvhex {
namespace {

// The driver's message when the trailer does not convert.
constexpr std::string_view kNoVersion = "version=???";

}  // namespace

void transfer_steps(const DriverCode& driver, i2c_client* client, std::span<const std::uint8_t> file,
                    const std::function<std::vector<std::string>()>& new_log_lines, Transfer& t) {
  t.version = driver.file_version(client, file);
  // Drained before flash_write, so only the version step's messages decide version_read. With no
  // message it stays false.
  for (const std::string& line : new_log_lines()) {
    if (line.find(kNoVersion) == std::string::npos) t.version_read = true;
    t.log.push_back(line);
  }
  t.result = driver.flash_write(client, hw::PanBootloader::kCmdRecord, file, &t.left);
  for (std::string& line : new_log_lines()) t.log.push_back(std::move(line));
}

}  // namespace orvhex

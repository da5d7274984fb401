// What the demo tells about its firmware file before it loads the module:
// its size, its record lines (the lines that start with ':', each one
// record write to the bootloader) and the version in its trailer (the last
// six bytes: up to five decimal digits and a line end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvsim::demo {

struct FirmwareSummary {
  std::uintmax_t size = 0;
  std::size_t records = 0;
  std::optional<std::uint16_t> version;  // nullopt: the trailer does not read as one
};

FirmwareSummary summarize_firmware(std::string_view text);

// nullopt when the file cannot be read.
std::optional<FirmwareSummary> read_firmware_summary(const std::filesystem::path& path);

}  // namespace orvsim::demo

// Helpers of the guest's test programs: files, hex text, the responder's
// control commands and the guest's clock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/cli/file_descriptor.h"

namespace guest {

using orv_cli::Fd;

Fd open_file(const std::string& path, int flags);
// The whole file; empty when it cannot be read.
std::vector<std::uint8_t> read_file(const std::string& path);
// "12 34 ab" for those bytes.
std::string hex(std::span<const std::uint8_t> bytes);
// CRC-8/SMBUS (polynomial 0x07, from 0).
std::uint8_t crc8(std::span<const std::uint8_t> bytes, std::uint8_t crc = 0);
// One command to the responder; its reply after "ok", or "error: ..." text.
std::string responder(const std::string& command);
// CLOCK_MONOTONIC in nanoseconds.
std::int64_t now_ns();

}  // namespace guest

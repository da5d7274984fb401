// The firmware file as orvhex takes it: a regular file of at most
// kMaxFileBytes, read whole into an allocation of exactly its size, as the
// firmware loader hands a file over. Anything else (a device such as
// /dev/zero, a FIFO, a directory, a file beyond the bound or one that grows
// while it is read) is refused with a reason, without blocking and without
// reading more than the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvhex {

// Far beyond any MCU's flash (the pan MCU's image is some kilobytes), small
// enough to walk in memory.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

struct InputFile {
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty: read; else why not ("is not a regular file")
};

InputFile read_input_file(const std::string& path, std::size_t max_bytes = kMaxFileBytes);

}  // namespace orvhex

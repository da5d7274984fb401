// Bytes as two lower-case hex digits each, "-" for none: how plans and
// frames carry bytes between orvsim and its guest runner (guest/).
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvsim::kernel_guest {

inline std::string hex_bytes(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out.empty() ? "-" : out;
}

// Throws std::invalid_argument for what hex_bytes does not make.
inline std::string bytes_of_hex(std::string_view hex) {
  if (hex == "-") return {};
  if (hex.size() % 2) throw std::invalid_argument("odd hex string");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

}  // namespace orvsim::kernel_guest

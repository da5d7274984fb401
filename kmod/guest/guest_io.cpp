/*
 * Small helpers for the guest's tests that report failure in their return value: read_file gives
 * an empty vector and responder a text, so a failed step shows up in the comparison that uses it.
 */
#include "guest_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

#include "control_socket.h"

namespace guest {

Fd open_file(const std::string& path, int flags) { return Fd(::open(path.c_str(), flags | O_CLOEXEC)); }

std::vector<std::uint8_t> read_file(const std::string& path) {
  Fd fd = open_file(path, O_RDONLY);
  std::vector<std::uint8_t> out;
  if (!fd) return out;
  std::uint8_t buf[4096];
  // Stops at end of file or at an error, which keeps the bytes read so far.
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char two[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += (out.empty() ? "" : " ") + std::string(two);
  }
  return out;
}

// The result can be passed back as crc to continue over further bytes.
std::uint8_t crc8(std::span<const std::uint8_t> bytes, std::uint8_t crc) {
  for (std::uint8_t b : bytes) {
    crc ^= b;
    // For 0x80 the shift and XOR give 0x107, which the cast cuts to 0x07.
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

std::string responder(const std::string& command) {
  try {
    const std::string reply = responder::control_request(responder::kDefaultControlSocket, command);
    // "ok\n40\n" becomes "40\n": the last newline stays, and callers compare with it.
    return reply.starts_with("ok\n") ? reply.substr(3) : reply;
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace guest

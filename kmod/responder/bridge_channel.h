// The responder's end of /dev/orv_bridge: whole requests in, whole answers
// out (see uapi/orv_bridge.h).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "uapi/orv_bridge.h"

namespace responder {

struct BridgeMessage {
  orv_bridge_head head{};
  std::vector<std::uint8_t> payload;
};

// The answer to a request that cannot be decoded: the bridge refuses its
// empty payload and fails the transfer with -EPROTO.
inline BridgeMessage undecodable(const BridgeMessage& request) {
  BridgeMessage answer{request.head, {}};
  answer.head.status = -EPROTO;
  return answer;
}

// An answer's payload that starts with the fixed struct `head`.
template <class Head>
std::vector<std::uint8_t> payload_starting(const Head& head) {
  std::vector<std::uint8_t> payload(sizeof head);
  std::memcpy(payload.data(), &head, sizeof head);
  return payload;
}

class BridgeChannel {
 public:
  // Opens the device; throws std::system_error when it cannot.
  explicit BridgeChannel(const std::string& path);
  ~BridgeChannel();
  BridgeChannel(const BridgeChannel&) = delete;
  BridgeChannel& operator=(const BridgeChannel&) = delete;

  int fd() const { return fd_; }
  // The next request, or nullopt when none is waiting (the device is
  // non-blocking: poll fd() first).
  std::optional<BridgeMessage> read();
  // Sends an answer; false (with errno) when the bridge refused it, e.g.
  // ENOENT for a request that timed out in the meantime.
  bool write(const BridgeMessage& answer);

 private:
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace responder

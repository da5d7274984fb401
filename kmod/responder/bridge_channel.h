// The responder's end of /dev/orv_bridge: whole requests in, whole answers
// out (see uapi/orv_bridge.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uapi/orv_bridge.h"

namespace responder {

struct BridgeMessage {
  orv_bridge_head head{};
  std::vector<std::uint8_t> payload;
};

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

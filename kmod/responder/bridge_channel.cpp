/*
 * Moves whole messages over the bridge device, with a single read or write call for each. read()
 * takes a request into a buffer kept between calls and splits it into head and payload; write()
 * joins an answer's two parts in a new buffer.
 */
#include "bridge_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace responder {

BridgeChannel::BridgeChannel(const std::string& path)
    : buffer_(sizeof(orv_bridge_head) + ORV_BRIDGE_MAX_PAYLOAD) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
}

BridgeChannel::~BridgeChannel() { ::close(fd_); }

std::optional<BridgeMessage> BridgeChannel::read() {
  const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
  if (n < 0) {
    // An interrupted read also counts as none waiting: the caller goes back to its poll, which
    // reports the request again.
    if (errno == EAGAIN || errno == EINTR) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), "read from the bridge");
  }
  BridgeMessage m;
  if (static_cast<std::size_t>(n) < sizeof m.head)
    throw std::runtime_error("short read from the bridge");
  std::memcpy(&m.head, buffer_.data(), sizeof m.head);
  m.payload.assign(buffer_.begin() + sizeof m.head, buffer_.begin() + n);
  return m;
}

bool BridgeChannel::write(const BridgeMessage& answer) {
  std::vector<std::uint8_t> out(sizeof answer.head + answer.payload.size());
  orv_bridge_head head = answer.head;
  // The length is set from the payload here, so an answer can start from a copy of the request's
  // head.
  head.len = static_cast<std::uint32_t>(answer.payload.size());
  std::memcpy(out.data(), &head, sizeof head);
  std::copy(answer.payload.begin(), answer.payload.end(), out.begin() + sizeof head);
  return ::write(fd_, out.data(), out.size()) == static_cast<ssize_t>(out.size());
}

}  // namespace responder

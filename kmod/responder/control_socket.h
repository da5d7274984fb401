// The responder's control socket: a UNIX stream socket that takes one
// command line per connection and sends back the reply (see head_control.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace responder {

inline constexpr const char* kDefaultControlSocket = "/run/orv-responder.sock";

class ControlSocket {
 public:
  // Listens at path (replacing a stale socket file); throws std::system_error.
  explicit ControlSocket(std::string path);
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  int fd() const { return fd_; }
  // Accepts one connection, reads its command and answers it with handler.
  void serve_one(const std::function<std::string(std::string_view)>& handler);

 private:
  std::string path_;
  int fd_ = -1;
};

// Sends one command to the responder at path; its reply, or throws.
std::string control_request(const std::string& path, std::string_view command);

}  // namespace responder

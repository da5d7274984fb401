// The head one script runs on, in the guest: a fresh datacache and fresh
// bridges (so that nothing a previous script left, records or I2C devices,
// remains), no firmware file, and a responder just started with the default
// head (its models' state and faults are new too).
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace guest {

// A step that could not be carried out; its message says why.
class StepFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kFirmwareDir = "/lib/firmware";

class GuestHead {
 public:
  GuestHead() = default;
  ~GuestHead();
  GuestHead(const GuestHead&) = delete;
  GuestHead& operator=(const GuestHead&) = delete;

  // A fresh head; throws StepFailure when the modules or the responder fail.
  void reset();
  // A command of the responder's control socket: the reply's lines, or
  // StepFailure with its error.
  std::vector<std::string> responder(const std::string& command);
  // What the responder wrote to its standard error since the last call.
  std::vector<std::string> responder_messages();

 private:
  void start_responder();
  void stop_responder();

  pid_t responder_ = -1;
  std::size_t messages_seen_ = 0;
};

}  // namespace guest

// A script as orvsim on the host hands it to the guest: the steps to carry
// out, one a line, "LINE VERB ARGS...", in the script's order (checks stay
// on the host, which judges them on the transcript). The verbs:
//
//   responder WORDS...     a command of orv_responder's control socket
//   show                   hw pan show (the responder's line printed)
//   fwfile NAME PATH       PATH becomes /lib/firmware/NAME
//   fwfile-none NAME       /lib/firmware/NAME removed
//   load | unload
//   ioctl-access CMD VALUE STATUS | ioctl-speedcomp DEVID FACTOR | ioctl-raw NUMBER
//   poll NS                the timeout in nanoseconds
//   sysfs-read NAME | sysfs-write NAME HEX (the bytes in hex, "-" for none)
//   advance NS
//   log | bus | records
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvsim_guest {

struct PlanStep {
  int line = 0;
  std::string verb;
  std::vector<std::string> args;

  std::uint64_t number(std::size_t i) const;  // args[i] in C notation
  std::string rest(std::size_t from) const;   // args from `from`, blank-separated
};

// The plan's steps; throws std::runtime_error for a line that is not one.
std::vector<PlanStep> read_plan(const std::string& path);

}  // namespace orvsim_guest

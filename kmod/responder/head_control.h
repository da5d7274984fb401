// Text commands that set up the head and its faults and read it back, one
// line each; the reply is "ok" and its output lines, or "error: WHY".
//
//   hw ... | fault ...                a `hw` or `fault` step of an orvsim
//                                     script, parsed and carried out by the
//                                     step library as the simulator does
//                                     (`hw pan show` replies its line)
//   fault pan silence DURATION        fault tilt silence DURATION
//                                     (a silence starts now, guest time)
//   get pan REG                       get tilt REG        -> 0xVVVVVVVV
//   bus                               transfers since the last "bus", one line each
//   pcap PATH                         the I2C capture as a pcap file
//
// Numbers in C notation; durations with a unit (250us, 16ms, 2s).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "head.h"

namespace responder {

class HeadControl {
 public:
  explicit HeadControl(Head& head) : head_(head), cursor_(head.capture.cursor()) {}

  std::string execute(std::string_view line);

 private:
  using Words = std::vector<std::string>;
  std::string step(std::string_view line);
  std::string silence(const Words& w);
  std::string get(const Words& w);
  std::string bus();

  Head& head_;
  hw::Capture::Cursor cursor_;
};

}  // namespace responder

// Text commands that set up the head and its faults and read it back, one
// line each; the reply is "ok" and its output lines, or "error: WHY".
//
//   hw pan firmware VERSION [nopec]   hw pan absent
//   hw pan bootloader VERSION         hw pan power-on
//   hw pan show                       -> hw pan mode=MODE version=V crc=0xCCCCCCCC
//   hw pan reg REG VALUE [ROLE]       hw tilt reg REG VALUE [ROLE]
//   fault pan nak N [K]               fault pan crc N
//   fault pan silence DURATION        fault tilt frame N
//   fault tilt silence DURATION       (a silence starts now, guest time)
//   (nak N K: the N after the next K transfers)
//   fault pan record-nak N K          fault pan power-loss K
//   get pan REG                       get tilt REG        -> 0xVVVVVVVV
//   bus                               transfers since the last "bus", one line each
//   pcap PATH                         the I2C capture as a pcap file
//
// ROLE says what a value does to a model with a motor, as orvsim's `hw ...
// reg` step does: stored (the default: the register holds it), mode,
// target-speed, target-position (the register holds it and the motor takes
// the command, as from a write on the bus), position (the motor is placed
// there). Numbers in C notation; durations with a unit (250us, 16ms, 2s).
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
  std::string hw_pan(const Words& w);
  std::string hw_tilt(const Words& w);
  std::string fault(const Words& w);
  std::string get(const Words& w);
  std::string bus();

  Head& head_;
  hw::Capture::Cursor cursor_;
};

}  // namespace responder

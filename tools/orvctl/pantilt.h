// A "pantilt" control node, real (/dev/pantilt on the camera) or simulated
// (dev/pantilt of `orvsim serve`): open(2) and the driver's two ioctls, with
// the records of include/orv.h. Every failure throws a Failure with the
// call's errno.
#pragma once

#include <cstdint>
#include <string>

struct orv_access_reg_req;

namespace orvctl {

enum class Mcu : std::uint8_t { Pan, Tilt };

const char* mcu_name(Mcu mcu);

class Pantilt {
 public:
  explicit Pantilt(std::string path);
  ~Pantilt();
  Pantilt(const Pantilt&) = delete;
  Pantilt& operator=(const Pantilt&) = delete;

  struct Reading {
    std::uint32_t value = 0;
    std::uint8_t status = 0;  // the tilt link's status byte; as sent for the pan MCU
  };

  // One register of `size` bytes (the pan MCU: 0 to 7; the tilt link always
  // moves 32 bits).
  Reading read(Mcu mcu, std::uint16_t reg, unsigned size) const;
  void write(Mcu mcu, std::uint16_t reg, std::uint32_t value, unsigned size) const;
  // The factor (4096 = 1.0) that scales the target speeds the driver tracks.
  void set_speed_comp(Mcu mcu, std::uint32_t factor) const;

 private:
  void access(::orv_access_reg_req& req, const std::string& what) const;

  std::string path_;
  int fd_ = -1;
};

}  // namespace orvctl

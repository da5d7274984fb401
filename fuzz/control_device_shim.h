// What the control device's sources (orv_dev.cpp, the I2C register link and
// the tilt SPI link) need of the rest of the module and of the kernel, for
// the ioctl fuzz target: the module-wide handles and motion state they share
// with probe and the sampling cycle, the pan MCU's record, the movement
// tracker (which here only counts its calls), the misc device calls, and
// mutexes that check the locking rule of the control device: one lock at a
// time, never two at once, all released when the call returns.
#pragma once

#include <cstdint>

namespace fuzzshim {

// The commanded motion state of one motor, as the control device reads and
// writes it, and its factor. orv_dev.cpp keeps the factors to itself: the
// shim reads speed_comp as 0, and the fuzz target keeps track of it.
struct MotorState {
  std::uint32_t mode, target_speed, speed_reached, moving, speed_comp;
  std::int32_t target_pos, last_pos;
  friend bool operator==(const MotorState&, const MotorState&) = default;
};

struct TrackerCalls {
  unsigned pan = 0, tilt = 0;  // orv_datacache_update_move(1, 0) and (0, 1)
  unsigned other = 0;          // any other arguments
  bool unlocked = false;       // a call without dc_moving_mutex held
};

// A fresh module state: the pan MCU bound (its client at `pan_address` on
// the model bus) or not, the tilt link started or not (started: the link's
// frame buffer allocated by the driver's start_motor_control).
void reset_control_device(bool pan_bound, unsigned short pan_address, bool tilt_started);
// Takes the tilt link down again, if it is up.
void stop_control_device();

MotorState pan_state();
MotorState tilt_state();
void set_pan_state(const MotorState& s);
void set_tilt_state(const MotorState& s);
TrackerCalls tracker_calls();
// Locks held now, and whether a lock was taken while another was held or
// twice, or released without being held.
unsigned locks_held();
bool locking_broken();

// The driver's ioctl entry, as the misc device's file operations hold it.
long control_ioctl(unsigned int cmd, unsigned long arg);

}  // namespace fuzzshim

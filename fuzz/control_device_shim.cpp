#include "control_device_shim.h"

#include <cstdlib>

// Kernel headers last: their macros clash with the C++ library.
extern "C" {
#include <linux/fs.h>
#include <linux/i2c.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
}
#include "orv_internal.h"

// The module's own record, which module_init defines in orv_main.cpp.
struct module __this_module;

// ---- Module-wide state of probe (orv_probe.cpp), the tilt link's lock
// (tilt_spi.cpp's users) and the sampling cycle (orv_datacache.cpp) ----
struct i2c_client* pan_i2c_client;
struct i2c_client* tilt_i2c_client;
bool tilt_started;
DEFINE_MUTEX(tilt_mutex);
DEFINE_MUTEX(dc_moving_mutex);
u32 pan_mode, tilt_mode;
u32 pan_target_speed, tilt_target_speed;
s32 pan_target_pos, tilt_target_pos;
u32 pan_speed_reached, tilt_speed_reached;
u32 pan_moving, tilt_moving;
s32 last_pan_pos, last_tilt_pos;

namespace fuzzshim {
namespace {

const struct file_operations* registered_fops;
i2c_adapter pan_adapter;
i2c_client pan_client;
orv_data pan_record;
unsigned records_out;  // orv_i2c_pan_get without its put
TrackerCalls tracker;
unsigned held;
bool broken;

}  // namespace

void reset_control_device(bool pan_bound, unsigned short pan_address, bool tilt) {
  if (!registered_fops) {
    if (orv_dev_register() != 0 || !registered_fops) __builtin_trap();
  }
  pan_client = i2c_client{};
  pan_client.addr = pan_address;
  pan_client.adapter = &pan_adapter;
  __builtin_strcpy(pan_client.name, "pan_mcu");
  pan_record.client = &pan_client;
  mutex_init(&pan_record.mutex);
  pan_i2c_client = pan_bound ? &pan_client : nullptr;
  records_out = 0;
  tracker = {};
  held = 0;
  broken = false;
  stop_control_device();
  if (tilt) {
    if (start_motor_control() != 0) __builtin_trap();
    tilt_started = true;
  }
}

void stop_control_device() {
  if (!tilt_started) return;
  stop_motor_control();
  tilt_started = false;
}

// One motor's words, as the control device's motor table names them.
struct MotorWords {
  u32 *mode, *target_speed, *speed_reached, *moving;
  s32 *target_pos, *last_pos;

  MotorState get() const { return {*mode, *target_speed, *speed_reached, *moving, 0, *target_pos, *last_pos}; }
  void set(const MotorState& s) const {
    *mode = s.mode;
    *target_speed = s.target_speed;
    *speed_reached = s.speed_reached;
    *moving = s.moving;
    *target_pos = s.target_pos;
    *last_pos = s.last_pos;
  }
};

constexpr MotorWords kPan{&pan_mode, &pan_target_speed, &pan_speed_reached, &pan_moving, &pan_target_pos,
                          &last_pan_pos};
constexpr MotorWords kTilt{&tilt_mode, &tilt_target_speed, &tilt_speed_reached, &tilt_moving, &tilt_target_pos,
                           &last_tilt_pos};

MotorState pan_state() { return kPan.get(); }
MotorState tilt_state() { return kTilt.get(); }
void set_pan_state(const MotorState& s) { kPan.set(s); }
void set_tilt_state(const MotorState& s) { kTilt.set(s); }

TrackerCalls tracker_calls() { return tracker; }
unsigned locks_held() { return held + records_out; }
bool locking_broken() { return broken; }

long control_ioctl(unsigned int cmd, unsigned long arg) {
  return registered_fops->unlocked_ioctl(nullptr, cmd, arg);
}

}  // namespace fuzzshim

using namespace fuzzshim;

extern "C" {

int misc_register(struct miscdevice* misc) {
  registered_fops = misc->fops;
  return 0;
}
void misc_deregister(struct miscdevice*) { registered_fops = nullptr; }

void __mutex_init(struct mutex* lock, const char* name) {
  lock->owner = nullptr;
  lock->name = name;
  lock->magic = MUTEX_MAGIC;
}

// A single caller: a lock taken while held would never be given. The
// control device takes one at a time.
void mutex_lock(struct mutex* lock) {
  if (lock->magic != MUTEX_MAGIC || lock->owner || held) broken = true;
  lock->owner = reinterpret_cast<task_struct*>(lock);
  ++held;
}
void mutex_unlock(struct mutex* lock) {
  if (!lock->owner) broken = true;
  lock->owner = nullptr;
  if (held) --held;
}
int mutex_is_locked(struct mutex* lock) { return lock->owner != nullptr; }

}  // extern "C"

// The rest of the module, as orv_internal.h declares it.
struct orv_data* orv_i2c_pan_get(void) {
  if (!pan_i2c_client) return nullptr;
  ++records_out;
  return &pan_record;
}
void orv_i2c_pan_put(void) {
  if (!records_out) broken = true;
  else --records_out;
}

void orv_datacache_update_move(u32 pan, u32 tilt) {
  if (!dc_moving_mutex.owner) tracker.unlocked = true;
  if (pan == 1 && tilt == 0) ++tracker.pan;
  else if (pan == 0 && tilt == 1) ++tracker.tilt;
  else ++tracker.other;
}

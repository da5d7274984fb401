// The pan MCU between its application and its bootloader: the switch into
// the bootloader (0xA5 to 0x1002), transfers while it runs, the start of
// the application, power, and the bootloader's part of the backend.
//
// The application's RAM state does not survive a restart: whenever it
// starts (after the bootloader or at power-on) its GPIO state words
// 0x1202 and 0x1205 and its error cause read 0 again, while the PoE status
// (0x1003) is the hardware's and stays. 0x1004 and 0x1005 are the version
// and checksum of the application the flash holds, 0x1006 the bootloader's
// version.
#include "hw/pan_mcu.h"

namespace hw {

using namespace pan_reg;

I2cOutcome PanMcu::serve_bootloader(std::span<I2cMessage> msgs, Time now) {
  const I2cOutcome out = bootloader_.transfer(msgs, now);
  const bool start = bootloader_.take_start_request();
  if (bootloader_.power_lost()) powered_ = false;
  else if (start && bootloader_.application().complete) start_application(now + bootloader_.boot_time());
  return out;
}

void PanMcu::enter_bootloader(Time ready) {
  in_bootloader_ = true;
  ready_at_ = ready;
  bootloader_.enter();
}

void PanMcu::start_application(Time ready) {
  const PanApplication app = bootloader_.application();
  in_bootloader_ = false;
  ready_at_ = ready;
  if (app.flashed) firmware_ = PanFirmware::Application;  // images carry today's firmware
  regs_.store(kFwVersion, app.version);
  regs_.store(kFwCrc, app.crc);
  regs_.store(kBootloaderVersion, bootloader_.version());
  for (std::uint16_t reg : {kGpioStateA, kGpioStateB, kError}) regs_.store(reg, regs_.find(reg)->initial);
}

void PanMcu::set_bootloader(std::uint16_t version) {
  std::lock_guard lock(mutex_);
  if (firmware_ == PanFirmware::Absent) firmware_ = PanFirmware::Application;
  bootloader_.set_version(version);
  bootloader_.set_application(kDefaultFirmwareVersion, *regs_.stored(kFwCrc));
  powered_ = true;
  bootloader_.clear_power_loss();
  enter_bootloader(Time::min());
}

void PanMcu::power_on() {
  std::lock_guard lock(mutex_);
  powered_ = true;
  bootloader_.clear_power_loss();
  if (bootloader_.application().complete) start_application(Time::min());
  else enter_bootloader(Time::min());
}

PanState PanMcu::state() const {
  std::lock_guard lock(mutex_);
  if (firmware_ == PanFirmware::Absent || !powered_) {
    const PanApplication app = bootloader_.application();
    return {PanMode::Off, app.version, app.crc};
  }
  if (in_bootloader_) {
    const PanApplication app = bootloader_.application();
    return {PanMode::Bootloader, app.version, app.crc};
  }
  return {PanMode::Application, *regs_.stored(kFwVersion), *regs_.stored(kFwCrc)};
}

void PanMcu::record_nak(unsigned n, unsigned k) {
  std::lock_guard lock(mutex_);
  bootloader_.record_nak(n, k);
}

void PanMcu::power_loss_after(unsigned k) {
  std::lock_guard lock(mutex_);
  bootloader_.power_loss_after(k);
}

void PanMcu::set_bootloader_busy(Time t) {
  std::lock_guard lock(mutex_);
  bootloader_.set_busy_after_write(t);
}

void PanMcu::set_bootloader_times(Time startup, Time boot) {
  std::lock_guard lock(mutex_);
  bootloader_.set_startup_time(startup);
  bootloader_.set_boot_time(boot);
}

PanApplication PanMcu::application() const {
  std::lock_guard lock(mutex_);
  return bootloader_.application();
}

FlashMemory PanMcu::flash() const {
  std::lock_guard lock(mutex_);
  return bootloader_.flash();
}

PanBootloaderCounters PanMcu::bootloader_counters() const {
  std::lock_guard lock(mutex_);
  return bootloader_.counters();
}

void PanMcu::observe_records(PanRecordObserver* observer) {
  std::lock_guard lock(mutex_);
  bootloader_.observe_records(observer);
}

}  // namespace hw

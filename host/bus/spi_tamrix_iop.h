// "spi_tamrix_iop": the SoC's I/O-processor SPI master, a platform driver of
// the host kernel. It binds to platform devices named "spi_tamrix_iop" and
// registers one SPI bus per device, numbered by the device's instance id
// (PLATFORM_DEVID_NONE: a dynamic number).
//
// What probe expects of the device it is handed, and its errors:
// - a resource named "controller_data_ptr" (the first of that name counts),
//   else -ENODEV;
// - that resource carries a pointer, not a range: start == end, start not 0
//   and aligned for a pointer, flags 0 (no resource type), else -EINVAL;
// - start points at the pin table: four pointers to SoC pin names, in the
//   roles clock, MOSI, MISO, chip select 0. Each must be a known pin
//   ("PA0".."PD31": port A to D, pins 0 to 31) and all four distinct, else
//   -EINVAL. The controller trusts that the pointer is readable, as the
//   kernel's driver would.
// - the bus is registered with one chip select (the table has one chip-select
//   pin), SPI modes 0 to 3, active-high chip select and LSB-first allowed,
//   clock up to 25 MHz. A bus number already taken gives -EBUSY; a test can
//   make the registration fail with an errno of its choice.
// Each failure is logged as the driver does ("spi_tamrix_iop DEV: ...", error
// level) before the driver core's own warning. The bus belongs to the owner
// of the platform device (see host/bus/platform_bus.h); remove unregisters it,
// with the devices still on it.
//
// The driver is built into the platform kernel: the host registers it with
// its platform bus when the bus first comes into use (host/bus/platform_bus.h).
// uninstall() takes it away again, for a kernel without it.
//
// Wiring: the targets attached to a chip select (the board's MCU models) are
// put on every bus the controller registers, and on the buses it has already.
// With nothing attached, the bus reads all ones (no MCU answering).
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "hw/spi_target.h"
#include "host/bus/spi_core.h"

extern "C" {
#include <linux/platform_device.h>
}

namespace host {

class SpiTamrixIop {
 public:
  static constexpr const char* kDriverName = "spi_tamrix_iop";
  static constexpr const char* kResourceName = "controller_data_ptr";
  static constexpr std::size_t kPins = 4;
  static constexpr std::uint32_t kMaxHz = 25000000;

  // The pin roles in table order.
  enum Pin : std::size_t { Clock = 0, Mosi = 1, Miso = 2, ChipSelect0 = 3 };

  // One bound controller: its bus and the pins it was handed.
  struct Link {
    int bus_num = -1;
    std::array<std::string, kPins> pins;
  };

  SpiTamrixIop() = default;
  SpiTamrixIop(const SpiTamrixIop&) = delete;
  SpiTamrixIop& operator=(const SpiTamrixIop&) = delete;

  // Registers the platform driver with the host's platform bus, unless it
  // is registered; uninstall() unregisters it (its buses go with it).
  void install();
  void uninstall();
  // install(), then wires `target` to a chip select of the controller's buses.
  void attach(unsigned chip_select, hw::SpiTarget& target);
  void detach(unsigned chip_select);

  // Fault: the next probe that gets as far as registering its bus fails
  // with `err` (a negative errno).
  void fail_next_registration(int err);

  // The controller bound to the platform device of that name, if any.
  std::optional<Link> link(const std::string& dev_name) const;

 private:
  static int probe(platform_device* pdev);
  static int remove(platform_device* pdev);
  int do_probe(platform_device* pdev);
  void do_remove(platform_device* pdev);

  mutable std::mutex lock_;
  bool installed_ = false;
  platform_driver driver_{};
  std::map<unsigned, hw::SpiTarget*> wiring_;
  int fail_registration_ = 0;
  std::map<std::string, Link> links_;  // by device name
};

}  // namespace host

// The transfer the upgrade would make: the driver's flash_write of the file
// to a model of the pan MCU's bootloader on an I2C bus of its own at
// 400 kHz, in virtual time, and what the bootloader programmed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "hw/pan_bootloader.h"
#include "tools/orvhex/driver_code.h"

namespace host {
class Host;
}

namespace orvhex {

struct Transfer {
  int result = 0;               // flash_write's: 0, or -1
  std::uint32_t left = 0;       // bytes not processed
  std::size_t writes = 0;       // record writes, retries included
  std::size_t refused = 0;      // writes the bootloader did not acknowledge
  std::size_t bytes = 0;        // bytes the writes carried (command byte included)
  hw::Time bus_time{};          // the writes on the bus
  hw::Time duration{};          // the whole walk: bus time and the pauses before retries
  hw::PanApplication flashed;   // what the MCU would run (registers 0x1004, 0x1005)
  std::uint16_t version = 0;    // the version trailer, as the upgrade reads it
  bool version_read = false;    // false: the file counts as version 65535
  std::vector<std::string> log; // the driver's messages, `<L>text`
};

Transfer run_transfer(host::Host& host, const DriverCode& driver, std::span<const std::uint8_t> file);

// The driver's steps of it, on whatever bus carries `client` to the
// bootloader (in its session already): the version trailer as the upgrade
// reads it, then the record walk with the record command. Fills result,
// left, version, version_read and log; new_log_lines gives the driver's
// messages since its last call, `<L>text`. The bus's own figures (writes,
// bytes, times) and what the bootloader holds are the caller's.
void transfer_steps(const DriverCode& driver, i2c_client* client, std::span<const std::uint8_t> file,
                    const std::function<std::vector<std::string>()>& new_log_lines, Transfer& t);

}  // namespace orvhex

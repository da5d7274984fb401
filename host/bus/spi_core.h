// The host's SPI core: bus masters by number, devices created from board
// information on a chip select of a master, and synchronous messages.
//
// Masters. A controller driver registers a bus with its number (a negative
// number asks for a dynamic one: 32766, 32765, ... as the kernel hands them
// out), its chip selects, the mode bits it understands and its fastest clock.
// Hardware models (hw::SpiTarget) are attached to chip selects of a bus.
// Removing a bus unregisters the devices still on it, as the kernel's
// spi_unregister_master does.
//
// Devices. spi_new_device copies the board information (modalias,
// platform_data, controller_data, irq, max_speed_hz, chip_select, mode) and
// fails (nullptr, with the kernel's message on the log) for a chip select
// beyond the master's, one already in use, or mode bits the master does not
// understand. The device is named "spiB.C"; 8-bit words; a max_speed_hz of 0
// takes the master's fastest clock.
//
// Messages (spi_sync). A message is a list of transfers, each with an
// optional transmit buffer, an optional receive buffer and a length. Chip
// select is asserted at the start of the message and released at its end;
// a transfer with cs_change set (not the last one) releases it after that
// transfer and asserts it again for the next. cs_change on the last transfer
// (a hint to keep the device selected) is ignored: chip select is always
// released between messages. Each chip-select period goes to the target on
// that chip select as one hw::SpiFrame: MOSI is the concatenation of the
// transmit buffers, MISO is copied back into the receive buffers that exist.
// With no target on the chip select, MISO reads 0xFF.
//
// A period the target fails ends the message with -EIO: its receive buffers
// are left untouched and later periods never run. Messages on one bus are
// serialised (one at a time, in the order they got the bus). A message
// without transfers, or with a word size other than 8 bits, is refused with
// -EINVAL before anything goes on the wire. As the kernel does, the core
// writes the word size and the clock it used back into each transfer
// (bits_per_word, speed_hz), and sets the message's status and
// actual_length.
//
// Receive-only transfers. The controller clocks full duplex whatever the
// transfer asks for: for a transfer without a transmit buffer it shifts out
// 0x00 bytes, as the kernel's zero-filled dummy buffer (SPI_MASTER_MUST_TX
// controllers) and its PIO and bit-banging controllers do. The target sees
// them as any other bytes; what it makes of them is the target's matter.
//
// DMA-safe buffers. As on Linux, every transmit and receive buffer must be
// one a controller can hand to DMA (Documentation/spi/spi-summary): memory
// from kmalloc, not the stack and not a module's static data. The core
// checks each transfer's buffers as the kernel's DMA debugging does
// (host/mm/dma_debug.h) and reports a buffer on the calling task's stack
// or inside a loaded module's image ("spi0.0: DMA-API: device driver maps
// memory from stack (rx_buf of transfer 1)"); the transfer still runs, as it
// does on Linux. The host's controllers copy the bytes.
//
// Bus time. A transfer of n bytes at f Hz takes ceil(8 * n * 1e9 / f) ns,
// plus its delay_usecs, and nothing else: no chip-select setup or hold time
// and no gap between messages. The clock is the transfer's speed_hz or, if 0,
// the device's max_speed_hz, never above the master's max_speed_hz. A 5-byte
// transfer at 5 MHz takes 8 us. The message completes (spi_sync returns)
// when its last period ends; a failing period still takes its full time.
//
// Capture. Every message, valid or failed on the wire, is one capture record
// at the time the message got the bus: bus number, chip select, the bytes of
// the transmit buffers that went out, the bytes delivered into receive
// buffers, and the result ("spi0.0 tx a7 12 34 56 78 = 0").
//
// References. spi_busnum_to_master returns the master with a reference
// counted per caller, as the kernel's lookup takes one on the controller's
// device; spi_master_put drops one (a put without a reference is reported,
// as the kernel's refcount underflow warns). A bus removed while references
// are held is off its number but not freed, as the kernel's controller
// stays in memory until its last put.
//
// Ownership. A device records the origin of the code that created it through
// spi_new_device; a bus records the origin given by its controller (the
// origin of the platform device it serves). At a module's unload the core
// reports and removes every device and bus that belongs to the module, and
// reports and drops every master reference the module still holds (on the
// camera's kernel, kmemleak finds the controller, its name and its device).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hw/sim_time.h"
#include "hw/spi_target.h"
#include "host/locking/host_mutex.h"
#include "host/base/references.h"
#include "host/bus/platform_bus.h"

extern "C" {
#include <linux/spi/spi.h>
}

namespace host {

using hw::Time;

struct SpiBusConfig {
  std::uint16_t num_chipselect = 1;
  std::uint16_t mode_bits = SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_LSB_FIRST;
  std::uint32_t max_speed_hz = 50000000;
};

class SpiCore {
 public:
  SpiCore();
  ~SpiCore();
  SpiCore(const SpiCore&) = delete;
  SpiCore& operator=(const SpiCore&) = delete;

  // Registers a bus; returns its number, or -EBUSY when the number is taken
  // and -EINVAL for a config without chip selects.
  int add_bus(int bus_num, const SpiBusConfig& config, Origin origin = nullptr);
  void remove_bus(int bus_num);
  spi_master* master(int bus_num);
  // spi_busnum_to_master and spi_master_put: a reference for `origin`.
  spi_master* get_master(int bus_num, Origin origin);
  void put_master(spi_master* master, Origin origin);
  // References held on bus `bus_num`'s master (removed buses not counted).
  int master_refs(int bus_num) const;
  bool attach(int bus_num, unsigned chip_select, hw::SpiTarget& target);
  void detach(int bus_num, unsigned chip_select);

  // The operations behind the C API.
  spi_device* new_device(spi_master* master, const spi_board_info& info, Origin origin);
  void unregister_device(spi_device* spi);
  int sync(spi_device* spi, spi_message* message);

  // Bus time of one transfer of `bytes` bytes at `hz`.
  static Time transfer_time(std::size_t bytes, std::uint32_t hz);

  // A device by its name ("spi0.0"), or nullptr.
  const spi_device* find_device(std::string_view name) const;
  std::vector<std::string> devices() const;  // names, in order of creation
  std::vector<int> buses() const;
  // Devices removed by spi_unregister_device / along with their bus.
  std::uint64_t devices_unregistered() const;
  std::uint64_t devices_removed_with_bus() const;

  // Fault: the next n spi_new_device calls fail (as an allocation can).
  void fail_next_new_device(unsigned n = 1);
  // A caller's fault planted: the next n spi_master_put calls are left out,
  // as if the caller never made them.
  void skip_next_master_put(unsigned n = 1);

  // What module `owner` left behind; reported and removed. Runs as an
  // unload check.
  void check_unload(const struct module* owner, const std::string& module_name);

 private:
  struct Bus {
    spi_master master{};
    std::string name;  // "spi0"
    SpiBusConfig config;
    HostMutex lock{"spi bus lock"};
    std::map<unsigned, hw::SpiTarget*> targets;
    Origin origin = nullptr;
    References refs;  // spi_busnum_to_master's
  };
  struct Device {
    spi_device spi{};
    std::string name;  // "spiB.C"
    Bus* bus = nullptr;
    Origin origin = nullptr;
  };
  // One chip-select period of a message being run.
  struct Period;
  struct Scratch;

  Bus* bus_of(const spi_master* master) const;  // lock held
  Bus* referenced_bus_of(const spi_master* master) const;  // also removed ones; lock held
  void free_unreferenced();                                // lock held
  Device* device_of(const spi_device* spi) const;  // lock held
  static void check_dma(const Device& dev, unsigned index, const spi_transfer* t);
  int build(Device& dev, spi_message* message, Scratch& scratch) const;

  mutable std::mutex lock_;
  std::map<int, std::unique_ptr<Bus>> buses_;
  std::vector<std::unique_ptr<Bus>> removed_;  // removed, references still held
  std::vector<std::unique_ptr<Device>> devices_;
  int next_dynamic_ = (1 << 15) - 1;
  unsigned fail_new_device_ = 0;
  unsigned skip_master_put_ = 0;
  std::uint64_t unregistered_ = 0;
  std::uint64_t removed_with_bus_ = 0;
  UnloadChecks::Registration unload_check_;
};

// The SPI core of the running host, its unload check installed.
SpiCore& spi_core();

}  // namespace host

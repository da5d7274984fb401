/*
 * Stands in for the kernel's I2C, SPI, platform device and allocation calls, so that driver code
 * talks to hardware models in the same process. reset_model_bus attaches the models and clears the
 * counters; after that, i2c_transfer and spi_sync find their target through the one shared bus,
 * count the traffic and turn the model's outcome into an errno. The adapter and master arguments
 * do not select a target. Allocations and device objects come from the C heap.
 */
#include "model_bus.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

// Kernel headers last: their macros clash with the C++ library.
extern "C" {
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/spi/spi.h>
}

namespace fuzzshim {

ModelBus& model_bus() {
  static ModelBus bus;
  return bus;
}

// The bus keeps bare pointers, so the models must outlive its use, and a null one means nothing
// answers. The clock in now is not reset.
void reset_model_bus(hw::I2cTarget* i2c, unsigned short address, hw::SpiTarget* spi) {
  ModelBus& bus = model_bus();
  bus.i2c = i2c;
  bus.i2c_address = address;
  bus.spi = spi;
  bus.i2c_transfers = 0;
  bus.i2c_refused = 0;
  bus.i2c_bytes = 0;
  bus.spi_frames = 0;
}

namespace {

// The host's I2C core takes at most this many messages per transfer.
constexpr int kMaxI2cMessages = 8;

}  // namespace
}  // namespace fuzzshim

using fuzzshim::model_bus;

extern "C" {

int i2c_transfer(struct i2c_adapter*, struct i2c_msg* msgs, int num) {
  fuzzshim::ModelBus& bus = model_bus();
  // Malformed calls return before the counters change, so i2c_transfers counts only well-formed
  // ones. The upper limit also keeps hm within its bounds.
  if (num <= 0 || num > fuzzshim::kMaxI2cMessages || !msgs) return -TARGET_EINVAL;
  hw::I2cMessage hm[fuzzshim::kMaxI2cMessages];
  for (int i = 0; i < num; ++i) {
    if (msgs[i].len && !msgs[i].buf) return -TARGET_EINVAL;
    hm[i] = {msgs[i].addr, (msgs[i].flags & I2C_M_RD) != 0, std::span<std::uint8_t>(msgs[i].buf, msgs[i].len)};
  }
  ++bus.i2c_transfers;
  // Bytes are counted as requested, over all messages, even when the target then refuses the
  // transfer.
  for (int i = 0; i < num; ++i) bus.i2c_bytes += msgs[i].len;
  // The target's run of messages: those up to the first to another address,
  // which nobody acknowledges.
  std::size_t run = 0;
  while (run < static_cast<std::size_t>(num) && bus.i2c && hm[run].addr == bus.i2c_address) ++run;
  // This outcome stands when run is 0, that is, with no target attached or a first message to
  // another address.
  hw::I2cOutcome outcome{hw::I2cStop::AddressNak, run, 0};
  if (run) {
    // With the target at 0x10 and messages to 0x10, 0x10 and 0x20, run is 2: the model handles the
    // first two, then the third turns success into an address NAK. A failure from the model itself
    // is kept.
    outcome = bus.i2c->transfer(std::span<hw::I2cMessage>(hm, run), bus.now);
    if (outcome.stop == hw::I2cStop::None && run < static_cast<std::size_t>(num))
      outcome = {hw::I2cStop::AddressNak, run, 0};
  }
  if (outcome.stop != hw::I2cStop::None) ++bus.i2c_refused;
  switch (outcome.stop) {
    case hw::I2cStop::None: return num;
    case hw::I2cStop::AddressNak: return -TARGET_ENXIO;
    default: return -TARGET_EIO;
  }
}

// The tilt link's setup: one SPI master on bus 0, one device on it.
struct platform_device* platform_device_alloc(const char* name, int id) {
  auto* pdev = static_cast<platform_device*>(std::calloc(1, sizeof(platform_device)));
  if (pdev) {
    pdev->name = name;
    pdev->id = id;
  }
  return pdev;
}
int platform_device_add_resources(struct platform_device*, const struct resource*, unsigned int) { return 0; }
int platform_device_add(struct platform_device*) { return 0; }
// Both this and unregister free the device, so a device may go through only one of them.
void platform_device_put(struct platform_device* pdev) { std::free(pdev); }
void platform_device_unregister(struct platform_device* pdev) { std::free(pdev); }

// The master is static, so putting it releases nothing.
static struct spi_master fuzz_spi_master;
struct spi_master* spi_busnum_to_master(u16 bus_num) { return bus_num == 0 ? &fuzz_spi_master : nullptr; }
void spi_master_put(struct spi_master*) {}
struct spi_device* spi_new_device(struct spi_master* master, struct spi_board_info* chip) {
  auto* spi = static_cast<spi_device*>(std::calloc(1, sizeof(spi_device)));
  if (!spi) return nullptr;
  spi->master = master;
  spi->mode = chip->mode;
  spi->chip_select = chip->chip_select;
  spi->max_speed_hz = chip->max_speed_hz;
  return spi;
}
void spi_unregister_device(struct spi_device* spi) { std::free(spi); }

// One chip-select period per transfer: zeros out where there is nothing to
// send, 0xFF in where nobody drives MISO.
int spi_sync(struct spi_device* spi, struct spi_message* message) {
  fuzzshim::ModelBus& bus = model_bus();
  for (list_head* n = message->transfers.next; n != &message->transfers; n = n->next) {
    spi_transfer* t = container_of(n, spi_transfer, transfer_list);
    // The model gets full-length buffers in both directions, even for a one-way transfer. With no
    // SPI model attached, miso keeps its 0xff bytes and the transfer succeeds.
    std::vector<std::uint8_t> mosi(t->len), miso(t->len, 0xff);
    if (t->tx_buf) std::memcpy(mosi.data(), t->tx_buf, t->len);
    ++bus.spi_frames;
    // A failed frame ends the message: later transfers are not sent, and this one's rx_buf is left
    // alone, while earlier ones keep their data and their share of actual_length.
    if (bus.spi && bus.spi->frame({mosi, miso, spi->mode, bus.now, bus.now}) == hw::SpiOutcome::Failed) {
      message->status = -TARGET_EIO;
      return -TARGET_EIO;
    }
    if (t->rx_buf) std::memcpy(t->rx_buf, miso.data(), t->len);
    message->actual_length += t->len;
  }
  message->status = 0;
  return 0;
}

// The allocation flags are ignored, and kfree accepts null as free does.
void* kmalloc(size_t size, gfp_t) { return std::malloc(size); }
void* kzalloc(size_t size, gfp_t) { return std::calloc(1, size); }
void kfree(const void* ptr) { std::free(const_cast<void*>(ptr)); }

}  // extern "C"

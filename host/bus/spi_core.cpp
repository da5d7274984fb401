/*
 * Keeps the SPI buses and their devices in tables, and runs a message by turning its transfer list
 * into chip-select periods, passing each to the target attached to that chip select and then
 * sleeping for the bus time used. lock_ guards the tables and counters, while each bus has its own
 * lock that serialises messages and stays held across the sleep. Callers receive raw pointers into
 * heap records owned by buses_, removed_ and devices_, so a pointer coming back in is first looked
 * up by address. The C functions at the end forward to the running host's core and pass on the
 * caller's origin where ownership or references depend on it.
 */
#include "host/bus/spi_core.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/time/clock.h"
#include "host/locking/context.h"
#include "host/host.h"
#include "host/module/module_loader.h"
#include "host/locking/report.h"
#include "host/mm/dma_debug.h"

extern "C" {
#include <linux/errno.h>
#include <linux/printk.h>
}

namespace host {
namespace {

constexpr std::uint8_t kWordBits = 8;
constexpr std::uint8_t kMisoIdle = 0xff;
// What the controller shifts out for a transfer without a transmit buffer:
// zeros, as the kernel's zero-filled dummy transmit buffer (SPI_MASTER_MUST_TX)
// and the bit-banging and PIO controllers do.
constexpr std::uint8_t kMosiIdle = 0x00;

// Steps back from the list node embedded in a transfer to the transfer itself, as container_of
// does. The node must not be the message's list head, which has no transfer around it.
spi_transfer* transfer_of(list_head* node) {
  return reinterpret_cast<spi_transfer*>(reinterpret_cast<char*>(node) - offsetof(spi_transfer, transfer_list));
}

}  // namespace

// The transfers of one chip-select period, with the bytes on both lines.
struct SpiCore::Period {
  // Both byte vectors cover the whole period, so a transfer's bytes sit at the summed lengths of
  // the transfers before it, in mosi and miso alike.
  std::vector<spi_transfer*> transfers;
  std::vector<std::uint8_t> mosi;
  std::vector<std::uint8_t> miso;
  Time duration{};
};

// The working buffers of one spi_sync, kept per thread and reused, so that
// a message costs no allocation once its shape has been seen (the sampling
// pass sends eight of them every tick). spi_sync does not re-enter on a
// thread: it sleeps only inside, with its buffers no longer in use.
struct SpiCore::Scratch {
  std::vector<Period> periods;  // periods[0, used) belong to the message
  // Entries past used are leftovers of earlier, longer messages, kept for the capacity of their
  // vectors.
  std::size_t used = 0;
  std::vector<std::uint8_t> sent, received;

  void reset() {
    used = 0;
    sent.clear();
    received.clear();
  }
  Period& next_period() {
    // Growing the vector may move the periods already handed out, so a reference from an earlier
    // call must not be used after this one.
    if (used == periods.size()) periods.emplace_back();
    Period& p = periods[used++];
    p.transfers.clear();
    p.mosi.clear();
    p.miso.clear();
    p.duration = {};
    return p;
  }
  std::span<Period> message_periods() { return {periods.data(), used}; }
};

// The callback captures this, so the core must stay at one address; its deleted copy operations
// see to that.
SpiCore::SpiCore()
    : unload_check_(Host::current().service<UnloadChecks>().add(
          [this](const struct module* owner, const std::string& name) { check_unload(owner, name); })) {}

SpiCore::~SpiCore() = default;

// Adding hz - 1 before dividing rounds up to a whole nanosecond: 1 byte at 3 MHz is 8 bits,
// 2666.67 ns, and gives 2667. hz must not be 0; build refuses such a transfer before it gets here.
Time SpiCore::transfer_time(std::size_t bytes, std::uint32_t hz) {
  const std::uint64_t bits = std::uint64_t{8} * bytes;
  return Time((bits * 1000000000ull + hz - 1) / hz);
}

// Searches only buses that still hold a number. new_device relies on this to refuse a master whose
// bus was removed, even if the caller still has a reference to it.
SpiCore::Bus* SpiCore::bus_of(const spi_master* master) const {
  if (!master) return nullptr;
  for (auto& [nr, bus] : buses_)
    if (&bus->master == master) return bus.get();
  return nullptr;
}

// Also finds buses that were removed while referenced, so that put_master can drop the last
// references on them.
SpiCore::Bus* SpiCore::referenced_bus_of(const spi_master* master) const {
  if (Bus* bus = bus_of(master)) return bus;
  for (auto& bus : removed_)
    if (&bus->master == master) return bus.get();
  return nullptr;
}

// A removed bus goes when its last reference does.
void SpiCore::free_unreferenced() {
  std::erase_if(removed_, [](const auto& bus) { return bus->refs.count() == 0; });
}

// Compares addresses without reading through spi, which lets callers report a pointer whose device
// is already gone.
SpiCore::Device* SpiCore::device_of(const spi_device* spi) const {
  for (auto& d : devices_)
    if (&d->spi == spi) return d.get();
  return nullptr;
}

int SpiCore::add_bus(int bus_num, const SpiBusConfig& config, Origin origin) {
  std::lock_guard g(lock_);
  if (config.num_chipselect == 0) return -TARGET_EINVAL;
  if (bus_num < 0) {
    // The counter is decremented before use, so from its start at 32767 the first number tried is
    // 32766; numbers taken explicitly are skipped. It never goes back up, so a dynamic number is
    // not handed out again after its bus is removed.
    while (buses_.count(--next_dynamic_)) {
    }
    bus_num = next_dynamic_;
  }
  // Only registered buses count here: a number is free again once its bus is removed, even while
  // the old bus lives on in removed_.
  if (buses_.count(bus_num)) return -TARGET_EBUSY;
  auto bus = std::make_unique<Bus>();
  bus->name = "spi" + std::to_string(bus_num);
  bus->config = config;
  bus->origin = origin;
  bus->master.bus_num = static_cast<s16>(bus_num);
  bus->master.num_chipselect = config.num_chipselect;
  bus->master.mode_bits = config.mode_bits;
  bus->master.max_speed_hz = config.max_speed_hz;
  // init_name and dev.host point into the Bus record. They stay valid when the unique_ptr moves
  // between containers, but the name must not be changed afterwards.
  bus->master.dev.init_name = bus->name.c_str();
  bus->master.dev.host = bus.get();
  buses_.emplace(bus_num, std::move(bus));
  return bus_num;
}

void SpiCore::remove_bus(int bus_num) {
  std::lock_guard g(lock_);
  auto it = buses_.find(bus_num);
  if (it == buses_.end()) return;
  Bus* bus = it->second.get();
  // Devices go first because each holds a plain pointer to its bus, which may be freed a few lines
  // below.
  removed_with_bus_ += std::erase_if(devices_, [&](const auto& d) { return d->bus == bus; });
  // Moving the pointer keeps the Bus at its address, so masters held by callers remain valid; the
  // map entry erased next is then empty.
  if (bus->refs.count() > 0) removed_.push_back(std::move(it->second));
  buses_.erase(it);
}

// Takes no reference, unlike get_master: the pointer is good only as long as the bus stays
// registered.
spi_master* SpiCore::master(int bus_num) {
  std::lock_guard g(lock_);
  auto it = buses_.find(bus_num);
  return it == buses_.end() ? nullptr : &it->second->master;
}

spi_master* SpiCore::get_master(int bus_num, Origin origin) {
  std::lock_guard g(lock_);
  auto it = buses_.find(bus_num);
  if (it == buses_.end()) return nullptr;
  it->second->refs.get(origin);
  return &it->second->master;
}

void SpiCore::put_master(spi_master* master, Origin origin) {
  if (!master) return;
  std::lock_guard g(lock_);
  // A skipped put leaves the count untouched and is not reported here, so the reference shows up
  // later in check_unload. A null master returns earlier and does not use up a skip.
  if (skip_master_put_ > 0) {
    --skip_master_put_;
    return;
  }
  Bus* bus = referenced_bus_of(master);
  if (!bus || !bus->refs.put(origin)) {
    report(ReportKind::Usage, std::string("spi_master_put of ") + (bus ? bus->name : "an unknown master") +
                                  " without a reference");
    return;
  }
  // This put may have dropped the last reference on a bus in removed_, which is freed now. A bus
  // still in buses_ stays, even at zero references.
  free_unreferenced();
}

int SpiCore::master_refs(int bus_num) const {
  std::lock_guard g(lock_);
  auto it = buses_.find(bus_num);
  return it == buses_.end() ? 0 : it->second->refs.count();
}

bool SpiCore::attach(int bus_num, unsigned chip_select, hw::SpiTarget& target) {
  std::lock_guard g(lock_);
  auto it = buses_.find(bus_num);
  if (it == buses_.end() || chip_select >= it->second->config.num_chipselect) return false;
  // The target is borrowed, not owned, and must outlive its attachment. Attaching to an occupied
  // chip select replaces the previous target. Valid selects run from 0 to num_chipselect - 1.
  it->second->targets[chip_select] = &target;
  return true;
}

void SpiCore::detach(int bus_num, unsigned chip_select) {
  std::lock_guard g(lock_);
  if (auto it = buses_.find(bus_num); it != buses_.end()) it->second->targets.erase(chip_select);
}

spi_device* SpiCore::new_device(spi_master* master, const spi_board_info& info, Origin origin) {
  might_sleep("spi_new_device");
  std::lock_guard g(lock_);
  Bus* bus = bus_of(master);
  if (!bus) {
    report(ReportKind::Usage, "spi_new_device on a master that is not registered");
    return nullptr;
  }
  // The planted failure is used up only by calls on a registered master, and comes before the chip
  // select and mode checks, so it logs nothing.
  if (fail_new_device_ > 0) {
    --fail_new_device_;
    return nullptr;
  }
  const unsigned cs = info.chip_select;
  if (cs >= bus->config.num_chipselect) {
    printk(KERN_ERR "spi_master %s: cs%u >= max %u\n", bus->name.c_str(), cs,
           unsigned{bus->config.num_chipselect});
    return nullptr;
  }
  for (auto& d : devices_)
    if (d->bus == bus && d->spi.chip_select == cs) {
      printk(KERN_ERR "spi_master %s: chipselect %u already in use\n", bus->name.c_str(), cs);
      return nullptr;
    }
  auto dev = std::make_unique<Device>();
  dev->name = bus->name + "." + std::to_string(cs);
  // Keeps the requested bits that the bus lacks: mode 0x13 against a mask of 0x0f leaves 0x10, and
  // the device is refused. The record is not yet in devices_, so returning simply frees it.
  if (const unsigned bad = info.mode & ~unsigned{bus->config.mode_bits}) {
    printk(KERN_ERR "spi %s: setup: unsupported mode bits %x\n", dev->name.c_str(), bad);
    return nullptr;
  }
  spi_device& spi = dev->spi;
  spi.master = master;
  spi.max_speed_hz = info.max_speed_hz ? info.max_speed_hz : bus->config.max_speed_hz;
  spi.chip_select = static_cast<u8>(cs);
  spi.bits_per_word = kWordBits;
  spi.mode = info.mode;
  spi.irq = info.irq;
  spi.controller_data = info.controller_data;
  // An overlong modalias is cut to fit and still ends in a null byte.
  std::snprintf(spi.modalias, sizeof spi.modalias, "%s", info.modalias);
  spi.dev.parent = &master->dev;
  // Only the pointer is stored, so the platform data must live as long as the device uses it.
  spi.dev.platform_data = const_cast<void*>(info.platform_data);
  spi.dev.init_name = dev->name.c_str();
  spi.dev.host = dev.get();
  dev->bus = bus;
  dev->origin = origin;
  // The record is on the heap, so the returned pointer and the init_name and host pointers set
  // above survive later growth of devices_.
  devices_.push_back(std::move(dev));
  return &devices_.back()->spi;
}

void SpiCore::unregister_device(spi_device* spi) {
  if (!spi) return;
  std::lock_guard g(lock_);
  if (!device_of(spi)) {
    report(ReportKind::Usage, "spi_unregister_device of a device that is not registered (unregistered twice?)");
    return;
  }
  // Erasing frees the record, so spi dangles from here on. Only this path counts in unregistered_;
  // removal along with a bus has its own counter.
  std::erase_if(devices_, [&](const auto& d) { return &d->spi == spi; });
  ++unregistered_;
}

// As the kernel's DMA debugging would when the controller maps the buffers:
// reported, and the transfer goes on.
void SpiCore::check_dma(const Device& dev, unsigned index, const spi_transfer* t) {
  const std::pair<const char*, const void*> buffers[] = {{"tx_buf", t->tx_buf}, {"rx_buf", t->rx_buf}};
  for (const auto& [name, buf] : buffers)
    if (auto why = dma_unsafe(buf, t->len))
      report(ReportKind::Memory, dev.name + ": DMA-API: device driver " + *why + " (" + name + " of transfer " +
                                     std::to_string(index) + ")");
}

// Validates the message and lays it out as chip-select periods before the bus is taken. Transfers
// of 2, 3 and 1 bytes with cs_change on the second give two periods, of 5 and 1 bytes. On an
// error, transfers already visited keep the defaults written into them.
int SpiCore::build(Device& dev, spi_message* message, Scratch& scratch) const {
  // A null next is a list head that was never initialised, which list_empty would not recognise as
  // empty.
  if (!message || !message->transfers.next || list_empty(&message->transfers)) return -TARGET_EINVAL;
  const std::uint32_t master_hz = dev.bus->config.max_speed_hz;
  scratch.reset();
  Period* open = nullptr;  // the chip-select period being filled
  unsigned index = 0;
  for (list_head* node = message->transfers.next; node != &message->transfers; node = node->next) {
    // Taken only when no period is open, so no pointer to an earlier period is in use when the
    // vector grows.
    if (!open) open = &scratch.next_period();
    Period& period = *open;
    spi_transfer* t = transfer_of(node);
    check_dma(dev, ++index, t);
    if (!t->bits_per_word) t->bits_per_word = dev.spi.bits_per_word;
    if (t->bits_per_word != kWordBits) return -TARGET_EINVAL;
    if (!t->speed_hz) t->speed_hz = dev.spi.max_speed_hz;
    // The device's default is filled in first and then capped: speed_hz 0 with a 10 MHz device on
    // a 5 MHz master ends as 5 MHz. A master limit of 0 means no cap, and a speed still 0 after
    // this is refused.
    if (master_hz && t->speed_hz > master_hz) t->speed_hz = master_hz;
    if (!t->speed_hz) return -TARGET_EINVAL;
    const auto* tx = static_cast<const std::uint8_t*>(t->tx_buf);
    if (tx) period.mosi.insert(period.mosi.end(), tx, tx + t->len);
    else period.mosi.resize(period.mosi.size() + t->len, kMosiIdle);
    period.duration += transfer_time(t->len, t->speed_hz) + std::chrono::microseconds(t->delay_usecs);
    period.transfers.push_back(t);
    const bool last = node->next == &message->transfers;
    if (last || t->cs_change) {
      // Prefilled with the idle level, so that with no target, or for bytes a target leaves alone,
      // the receive buffers read 0xff.
      period.miso.assign(period.mosi.size(), kMisoIdle);
      open = nullptr;
    }
  }
  return 0;
}

// Runs in three steps: look up and build under lock_, exchange the periods under the bus lock,
// then sleep until the bus time has passed. Receive buffers are filled before the sleep, but the
// call returns only after it.
int SpiCore::sync(spi_device* spi, spi_message* message) {
  might_sleep("spi_sync");
  Bus* bus = nullptr;
  thread_local Scratch scratch;
  {
    std::lock_guard g(lock_);
    Device* dev = device_of(spi);
    if (!dev) {
      report(ReportKind::Usage, "spi_sync on a device that is not registered");
      return -TARGET_ESHUTDOWN;
    }
    bus = dev->bus;
    if (const int err = build(*dev, message, scratch)) {
      if (message) message->status = err;
      return err;
    }
  }
  message->spi = spi;

  // Taken after lock_ is released, since waiting here can last for another message's whole bus
  // time and would otherwise block every table operation.
  bus->lock.lock();
  Host& host = Host::current();
  // Read once the bus is held, so time spent waiting for it does not count as bus time.
  const Time start = host.now();
  hw::SpiTarget* target = nullptr;
  {
    std::lock_guard g(lock_);
    // Looked up after the wait, so a target attached or detached meanwhile is taken into account.
    auto it = bus->targets.find(spi->chip_select);
    if (it != bus->targets.end()) target = it->second;
  }
  int result = 0;
  unsigned actual = 0;
  std::vector<std::uint8_t>& sent = scratch.sent;
  std::vector<std::uint8_t>& received = scratch.received;
  Time t = start;
  for (Period& p : scratch.message_periods()) {
    const hw::SpiFrame frame{p.mosi, p.miso, spi->mode, t, t + p.duration};
    // Advanced before the target answers, so the final sleep also covers a period that fails.
    t += p.duration;
    std::size_t offset = 0;
    for (spi_transfer* x : p.transfers) {
      // Filler bytes of receive-only transfers are left out of the record, but offset still moves
      // past them: after a 2-byte receive-only transfer, a 3-byte transmit is copied from mosi[2]
      // to mosi[4]. This runs before the target is called, so a failed period's bytes are recorded
      // as sent.
      if (x->tx_buf) sent.insert(sent.end(), p.mosi.begin() + offset, p.mosi.begin() + offset + x->len);
      offset += x->len;
    }
    if (target && target->frame(frame) == hw::SpiOutcome::Failed) {
      result = -TARGET_EIO;
      break;
    }
    offset = 0;
    for (spi_transfer* x : p.transfers) {
      if (x->rx_buf) {
        std::memcpy(x->rx_buf, p.miso.data() + offset, x->len);
        received.insert(received.end(), p.miso.begin() + offset, p.miso.begin() + offset + x->len);
      }
      offset += x->len;
    }
    // Counts completed periods only: a 5-byte period followed by a failing 3-byte one gives an
    // actual length of 5 with -EIO.
    actual += static_cast<unsigned>(offset);
  }
  host.capture().append_spi(start, static_cast<unsigned>(bus->master.bus_num), spi->chip_select, sent, received,
                            result);
  // The bus lock is still held, which keeps other messages off the bus until this one's time is
  // over.
  sleep_until(t, "spi bus transfer");
  bus->lock.unlock();
  message->status = result;
  message->actual_length = actual;
  return result;
}

const spi_device* SpiCore::find_device(std::string_view name) const {
  std::lock_guard g(lock_);
  for (auto& d : devices_)
    if (d->name == name) return &d->spi;
  return nullptr;
}

std::vector<std::string> SpiCore::devices() const {
  std::lock_guard g(lock_);
  std::vector<std::string> out;
  for (auto& d : devices_) out.push_back(d->name);
  return out;
}

std::vector<int> SpiCore::buses() const {
  std::lock_guard g(lock_);
  std::vector<int> out;
  for (auto& [nr, bus] : buses_) out.push_back(nr);
  return out;
}

std::uint64_t SpiCore::devices_unregistered() const {
  std::lock_guard g(lock_);
  return unregistered_;
}

std::uint64_t SpiCore::devices_removed_with_bus() const {
  std::lock_guard g(lock_);
  return removed_with_bus_;
}

// Sets the count rather than adding to it: a later call replaces what is left, and 0 cancels it.
void SpiCore::fail_next_new_device(unsigned n) {
  std::lock_guard g(lock_);
  fail_new_device_ = n;
}

void SpiCore::skip_next_master_put(unsigned n) {
  std::lock_guard g(lock_);
  skip_master_put_ = n;
}

void SpiCore::check_unload(const struct module* owner, const std::string& module_name) {
  const Origin mod = origin_of_module(owner);
  // Devices and buses may carry a null origin, so going on with a null one would match and remove
  // records that belong to no module.
  if (!mod) return;
  std::lock_guard g(lock_);
  for (auto& d : devices_)
    if (d->origin == mod)
      report(ReportKind::Module, "module " + module_name + " left SPI device " + d->name + " (" +
                                     d->spi.modalias + ") registered");
  std::erase_if(devices_, [&](const auto& d) { return d->origin == mod; });
  for (auto it = buses_.begin(); it != buses_.end();) {
    if (it->second->origin != mod) {
      ++it;
      continue;
    }
    report(ReportKind::Module, "module " + module_name + " left SPI bus " + it->second->name + " registered");
    Bus* bus = it->second.get();
    // Also drops devices that other code created on this bus, since their bus pointer would dangle
    // once it is erased.
    std::erase_if(devices_, [&](const auto& d) { return d->bus == bus; });
    it = buses_.erase(it);
  }
  const auto drop_references = [&](Bus& bus) {
    if (const int left = bus.refs.drop_all(mod))
      report(ReportKind::Module, "module " + module_name + " left " + std::to_string(left) +
                                     " reference(s) on SPI master " + bus.name +
                                     " (spi_busnum_to_master without spi_master_put)");
  };
  for (auto& [nr, bus] : buses_) drop_references(*bus);
  // Buses in removed_ are covered too, as the module may hold the last reference to one; those
  // that reach zero are freed right after.
  for (auto& bus : removed_) drop_references(*bus);
  free_unreferenced();
}

SpiCore& spi_core() {
  return Host::current().service<SpiCore>();
}

}  // namespace host

using host::spi_core;

extern "C" {

struct spi_master* spi_busnum_to_master(u16 bus_num) { return spi_core().get_master(bus_num, KERNEL_API_CALLER()); }

void spi_master_put(struct spi_master* master) { spi_core().put_master(master, KERNEL_API_CALLER()); }

struct spi_device* spi_new_device(struct spi_master* master, struct spi_board_info* chip) {
  if (!chip) return nullptr;
  return spi_core().new_device(master, *chip, KERNEL_API_CALLER());
}

void spi_unregister_device(struct spi_device* spi) { spi_core().unregister_device(spi); }

int spi_sync(struct spi_device* spi, struct spi_message* message) { return spi_core().sync(spi, message); }

}  // extern "C"

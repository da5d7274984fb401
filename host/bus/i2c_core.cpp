/*
 * Plays the kernel's I2C core: carries transfers to hardware models attached by address, and
 * matches clients to drivers by name. The C functions at the end pass each call to the current
 * host's I2cCore. It guards clients, drivers and adapter references with model_lock_, while a bus
 * lock per adapter serialises transfers. Probe and remove callbacks run with model_lock_ released,
 * since they may call back into the core, so the code copies the list it needs beforehand. An
 * adapter has to be added before targets are attached or clients created on it.
 */
#include "host/bus/i2c_core.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "host/base/device_model.h"
#include "host/base/driver_binding.h"
#include "host/fs/sysfs.h"
#include "host/locking/context.h"
#include "host/host.h"
#include "host/locking/report.h"

extern "C" {
#include <linux/printk.h>
}

namespace host {
namespace {

// Longest transfer the core accepts in one call.
constexpr int kMaxMessages = 8;

// Bits of one message on the bus: (repeated) START, address byte and its
// ACK, 9 per data byte.
constexpr std::uint64_t message_bits(std::size_t bytes) { return 1 + 9 + 9 * std::uint64_t{bytes}; }

// Rounds up to a whole nanosecond, so a transfer is not shorter than its bits: 47 bits at 400000
// Hz give 117500, and 1 bit at 300000 Hz gives 3334 rather than 3333. hz must not be zero.
Time bits_time(std::uint64_t bits, unsigned hz) { return Time((bits * 1000000000ull + hz - 1) / hz); }

I2cCore& core() { return Host::current().service<I2cCore>(); }

// The default files of adapters and clients.
ssize_t adapter_name_show(device* dev, device_attribute*, char* buf) {
  // The callback gets the embedded device; stepping back by the offset of dev gives the adapter
  // around it. This holds only for a device that sits inside an i2c_adapter.
  i2c_adapter* adap = reinterpret_cast<i2c_adapter*>(reinterpret_cast<char*>(dev) - offsetof(i2c_adapter, dev));
  return std::snprintf(buf, kPageSize, "%s\n", adap->name);
}
ssize_t client_name_show(device* dev, device_attribute*, char* buf) {
  return std::snprintf(buf, kPageSize, "%s\n", to_i2c_client(dev)->name);
}
ssize_t client_modalias_show(device* dev, device_attribute*, char* buf) {
  return std::snprintf(buf, kPageSize, "i2c:%s\n", to_i2c_client(dev)->name);
}
device_attribute adapter_name_attr = __ATTR(name, S_IRUGO, adapter_name_show, nullptr);
device_attribute client_name_attr = __ATTR(name, S_IRUGO, client_name_show, nullptr);
device_attribute client_modalias_attr = __ATTR(modalias, S_IRUGO, client_modalias_show, nullptr);
attribute* adapter_attrs[] = {&adapter_name_attr.attr, nullptr};
attribute* client_attrs[] = {&client_name_attr.attr, &client_modalias_attr.attr, nullptr};
const attribute_group adapter_group = {nullptr, nullptr, adapter_attrs};
const attribute_group client_group = {nullptr, nullptr, client_attrs};
const attribute_group* const adapter_groups[] = {&adapter_group, nullptr};
const attribute_group* const client_groups[] = {&client_group, nullptr};

i2c_driver* to_i2c_driver(device_driver* drv) {
  return reinterpret_cast<i2c_driver*>(reinterpret_cast<char*>(drv) - offsetof(i2c_driver, driver));
}

// The table ends at an entry with an empty name; without one the loop would run past its end. A
// null table matches nothing.
const i2c_device_id* i2c_match_id(const i2c_device_id* id, const i2c_client* client) {
  if (!id) return nullptr;
  for (; id->name[0]; ++id)
    if (std::strcmp(client->name, id->name) == 0) return id;
  return nullptr;
}

bool address_valid(const i2c_client& c) {
  if (c.flags & I2C_CLIENT_TEN) return c.addr <= 0x3ff;
  return c.addr != 0 && c.addr <= 0x7f;
}

// The address as the core keeps clients apart (10-bit ones in a range of
// their own).
unsigned encoded_address(const i2c_client& c) { return c.addr | ((c.flags & I2C_CLIENT_TEN) ? 0xa000u : 0u); }

}  // namespace

// Has check_unload called at module unload. The registration is the last member of the class, so
// it is destroyed first, before the lists that the callback reads.
I2cCore::I2cCore()
    : unload_check_(Host::current().service<UnloadChecks>().add(
          [this](const struct module* owner, const std::string& name) { check_unload(owner, name); })) {
  device_model();  // created first, so that it outlives the devices here
}

I2cCore::~I2cCore() = default;

// Adding a number that exists replaces the adapter: the old device leaves the device model before
// its memory is freed, and pointers to the old i2c_adapter become invalid.
i2c_adapter* I2cCore::add_adapter(int nr, unsigned hz) {
  auto& a = adapters_[nr];
  if (a) device_model().del(&a->adap.dev);
  a = std::make_unique<Adapter>();
  a->adap.nr = nr;
  std::snprintf(a->adap.name, sizeof a->adap.name, "i2c-%d", nr);
  a->adap.dev.init_name = a->adap.name;
  // The way back from the public i2c_adapter to its Adapter; find() depends on it.
  a->adap.dev.host = a.get();
  a->hz = hz;
  device_model().add(&a->adap.dev, a->adap.name, "i2c", adapter_groups);
  return &a->adap;
}

// The adapter must exist. The target is not owned and has to live until it is detached; a second
// one at the same address takes the place of the first.
void I2cCore::attach(int nr, std::uint16_t addr, hw::I2cTarget& target) { find(nr)->targets[addr] = &target; }

void I2cCore::detach(int nr, std::uint16_t addr) { find(nr)->targets.erase(addr); }

I2cCore::Adapter* I2cCore::find(int nr) {
  auto it = adapters_.find(nr);
  return it == adapters_.end() ? nullptr : it->second.get();
}

I2cCore::Adapter* I2cCore::find(const i2c_adapter* adap) {
  return adap ? static_cast<Adapter*>(adap->dev.host) : nullptr;
}

// Leaves out the messages after the one that stopped. A lone write refused at data byte 2, counted
// from 0, had 3 bytes on the bus: 37 bits plus STOP make 38, or 95 us at 400 kHz.
Time I2cCore::bus_time(std::span<const hw::I2cMessage> msgs, const hw::I2cOutcome& outcome,
                       unsigned hz) {
  std::uint64_t bits = 1;  // STOP
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    bool last = outcome.stop != hw::I2cStop::None && i == outcome.message;
    std::size_t bytes = msgs[i].buf.size();
    if (last) bytes = outcome.stop == hw::I2cStop::AddressNak ? 0 : outcome.byte + 1;
    bits += message_bits(bytes);
    if (last) break;
  }
  return bits_time(bits, hz);
}

// With messages of 1 and 2 bytes to one address and a third to another, the first target gets two
// messages at once, and the second starts 19 + 28 = 47 bits later, 117.5 us at 400 kHz. No STOP is
// counted between runs, since a repeated START joins them.
hw::I2cOutcome I2cCore::route(Adapter& a, std::span<hw::I2cMessage> msgs, Time start) {
  std::uint64_t bits = 0;  // of the messages before the current run
  for (std::size_t first = 0; first < msgs.size();) {
    std::size_t end = first + 1;
    while (end < msgs.size() && msgs[end].addr == msgs[first].addr) ++end;
    auto t = a.targets.find(msgs[first].addr);
    if (t == a.targets.end()) return {hw::I2cStop::AddressNak, first, 0};
    // Each target sees the time its own START goes on the bus.
    hw::I2cOutcome out = t->second->transfer(msgs.subspan(first, end - first), start + bits_time(bits, a.hz));
    if (out.stop != hw::I2cStop::None) {
      // The target counts messages within its own run; adding first gives the index in the whole
      // transfer, which bus_time needs.
      out.message += first;
      return out;
    }
    for (; first < end; ++first) bits += message_bits(msgs[first].buf.size());
  }
  return {};
}

// Converts the messages, lets the targets act on them at once, then sleeps until the bus time has
// passed. Returns the number of messages carried, -ENXIO for an address not acknowledged and -EIO
// for any other stop, even if earlier messages got through.
int I2cCore::transfer(i2c_adapter* adap, i2c_msg* msgs, int num) {
  might_sleep("i2c_transfer");
  Adapter* a = find(adap);
  if (!a || num <= 0 || num > kMaxMessages || !msgs) return -TARGET_EINVAL;
  std::array<hw::I2cMessage, kMaxMessages> hwmsgs;
  for (int i = 0; i < num; ++i) {
    if (msgs[i].len && !msgs[i].buf) return -TARGET_EINVAL;
    hwmsgs[i] = hw::I2cMessage{msgs[i].addr, (msgs[i].flags & I2C_M_RD) != 0,
                               std::span<std::uint8_t>(msgs[i].buf, msgs[i].len)};
  }

  // Held until the bus time is over, so a second transfer on this adapter waits as it would for a
  // busy bus.
  a->bus.lock();
  std::size_t carried = static_cast<std::size_t>(num);
  // The size test comes first so that a single-message transfer does not use up the skip or the
  // count.
  if (carried > 1 && ends_early(*a)) carried = 1;
  std::span<hw::I2cMessage> span(hwmsgs.data(), carried);
  Host& host = Host::current();
  Time start = host.now();
  hw::I2cOutcome outcome = route(*a, span, start);
  int result = outcome.stop == hw::I2cStop::None         ? static_cast<int>(carried)
               : outcome.stop == hw::I2cStop::AddressNak ? -TARGET_ENXIO
                                                         : -TARGET_EIO;
  host.capture().append_i2c(start, static_cast<unsigned>(adap->nr), span, outcome, result);
  sleep_until(start + bus_time(span, outcome, a->hz), "i2c bus transfer");
  a->bus.unlock();
  return result;
}

// Uses up the skipped transfers first: with skip 1 and count 2, the first transfer runs in full,
// the next two end early and the fourth runs in full.
bool I2cCore::ends_early(Adapter& a) {
  std::lock_guard lock(a.early_end_lock);
  if (a.early_end_skip > 0) {
    --a.early_end_skip;
    return false;
  }
  if (a.early_end_count == 0) return false;
  --a.early_end_count;
  return true;
}

// Takes only the small lock, so it need not wait for a transfer in progress. A count of 0 clears
// the skip too. The adapter must exist.
void I2cCore::end_after_first_message(int nr, unsigned count, unsigned skip) {
  Adapter* a = find(nr);
  std::lock_guard lock(a->early_end_lock);
  a->early_end_count = count;
  a->early_end_skip = count ? skip : 0;
}

// Lists the client first, to claim its address, then adds its device and offers it to the drivers.
// A failed add takes the entry out again, which frees the client; a failed probe does not, and the
// client is returned unbound.
i2c_client* I2cCore::new_client(i2c_adapter* adap, const i2c_board_info& info, Origin origin) {
  might_sleep("i2c_new_device");
  if (!find(adap)) {
    report(ReportKind::Usage, "i2c_new_device on an adapter the I2C core does not know");
    return nullptr;
  }
  auto c = std::make_unique<i2c_client>();
  c->adapter = adap;
  c->dev.platform_data = info.platform_data;
  c->flags = info.flags;
  c->addr = info.addr;
  c->irq = info.irq;
  std::snprintf(c->name, sizeof c->name, "%.*s", static_cast<int>(sizeof info.type), info.type);
  if (!address_valid(*c)) {
    printk(KERN_ERR "i2c %s: Invalid %d-bit I2C address 0x%02hx\n", dev_name(&adap->dev),
           (c->flags & I2C_CLIENT_TEN) ? 10 : 7, c->addr);
    return nullptr;
  }
  i2c_client* raw = c.get();
  int err = 0;
  {
    // Check and insertion share one hold of the lock, so two callers cannot both claim an address.
    std::lock_guard g(model_lock_);
    for (const Client& other : clients_)
      if (other.client->adapter == adap && encoded_address(*other.client) == encoded_address(*raw)) err = -TARGET_EBUSY;
    if (!err) clients_.push_back(Client{std::move(c), origin});
  }
  if (!err) {
    raw->dev.parent = &adap->dev;
    char name[16];
    // Address 0x50 on adapter 1 gives 1-0050, or 1-a050 as a 10-bit address, so the two do not
    // clash.
    std::snprintf(name, sizeof name, "%d-%04x", adap->nr, encoded_address(*raw));
    err = device_model().add(&raw->dev, name, "i2c", client_groups);
    if (err) {
      std::lock_guard g(model_lock_);
      std::erase_if(clients_, [raw](const Client& k) { return k.client.get() == raw; });
    }
  }
  if (err) {
    printk(KERN_ERR "i2c %s: Failed to register i2c client %s at 0x%02x (%d)\n", dev_name(&adap->dev),
           info.type, info.addr, err);
    return nullptr;
  }
  probe_drivers(raw);
  return raw;
}

// A refused call leaves the client as it was. Otherwise the device model runs the unbind callback
// during the removal, so the driver's remove still sees a live client, and erasing the entry at
// the end frees it.
void I2cCore::remove_client(i2c_client* client) {
  if (!client) {
    report(ReportKind::Usage, "i2c_unregister_device(NULL): the kernel dereferences the client");
    return;
  }
  might_sleep("i2c_unregister_device");
  if (!exists(client)) {
    report(ReportKind::Usage, "i2c_unregister_device of a client the I2C core does not know (removed twice?)");
    return;
  }
  if (unregistration_would_deadlock(&client->dev, "i2c_unregister_device")) return;
  device_model().del(&client->dev, [&] { unbind(client, DeviceLocking::Device); });
  std::lock_guard g(model_lock_);
  std::erase_if(clients_, [client](const Client& k) { return k.client.get() == client; });
}

I2cCore::Client* I2cCore::lookup(const i2c_client* client) {
  for (Client& k : clients_)
    if (k.client.get() == client) return &k;
  return nullptr;
}

bool I2cCore::exists(const i2c_client* client) const {
  std::lock_guard g(model_lock_);
  return std::any_of(clients_.begin(), clients_.end(), [client](const Client& k) { return k.client.get() == client; });
}

// bus_probe_device: the drivers in the order they registered, until one binds.
void I2cCore::probe_drivers(i2c_client* client) {
  std::vector<i2c_driver*> drivers;
  {
    std::lock_guard g(model_lock_);
    // Copied so that probes run without model_lock_, which is not recursive: a probe that calls
    // into the core would otherwise block on it.
    for (const Driver& d : drivers_) drivers.push_back(d.drv);
  }
  for (i2c_driver* drv : drivers) {
    if (client->dev.driver) return;
    if (i2c_match_id(drv->id_table, client)) bind(client, drv, DeviceLocking::Device);
  }
}

void I2cCore::bind(i2c_client* client, i2c_driver* drv, DeviceLocking how) {
  const int ret = really_probe(
      &client->dev, &drv->driver,
      [&] {
        if (!drv->probe || !drv->id_table) return -TARGET_ENODEV;
        return drv->probe(client, i2c_match_id(drv->id_table, client));
      },
      how);
  if (ret != 0) return;
  std::lock_guard g(model_lock_);
  // Looked up again because the lock was not held during the probe and the client may have gone.
  if (Client* k = lookup(client)) k->bound_seq = ++bind_seq_;
}

void I2cCore::unbind(i2c_client* client, DeviceLocking how) {
  release_driver(
      &client->dev,
      [&] {
        i2c_driver* drv = to_i2c_driver(client->dev.driver);
        if (drv->remove) drv->remove(client);
      },
      how);
}

int I2cCore::register_driver(i2c_driver* drv, struct module* owner, Origin origin) {
  might_sleep("i2c_register_driver");
  if (!drv || !drv->driver.name) {
    report(ReportKind::Usage, "i2c_register_driver of a driver without a name");
    return -TARGET_EINVAL;
  }
  drv->driver.owner = owner;
  std::vector<i2c_client*> unbound;
  {
    std::lock_guard g(model_lock_);
    for (const Driver& d : drivers_)
      if (std::strcmp(d.drv->driver.name, drv->driver.name) == 0) {
        printk(KERN_ERR "Error: Driver '%s' is already registered, aborting...\n", drv->driver.name);
        return -TARGET_EBUSY;
      }
    // Shares one hold of the lock with the copy of unbound clients: a client listed before is in
    // that copy, and one listed later finds the driver in probe_drivers, so neither is missed.
    drivers_.push_back(Driver{drv, origin});
    for (const Client& k : clients_)
      if (!k.client->dev.driver) unbound.push_back(k.client.get());
  }
  // An earlier probe in this loop may have removed or bound a later client, so each is checked
  // again.
  for (i2c_client* c : unbound)
    if (exists(c) && !c->dev.driver && i2c_match_id(drv->id_table, c)) bind(c, drv, DeviceLocking::DeviceAndParent);
  return 0;
}

void I2cCore::del_driver(i2c_driver* drv) {
  might_sleep("i2c_del_driver");
  std::vector<i2c_client*> order;
  {
    std::lock_guard g(model_lock_);
    const auto n = std::erase_if(drivers_, [drv](const Driver& d) { return d.drv == drv; });
    if (n == 0) {
      printk(KERN_WARNING "Unexpected driver unregister!\n");
      report(ReportKind::Usage, "i2c_del_driver of a driver that is not registered");
      return;
    }
    std::vector<const Client*> bound;
    for (const Client& k : clients_)
      if (k.client->dev.driver == &drv->driver) bound.push_back(&k);
    // Bindings numbered 1, 2 and 3 are undone as 3, 2, 1.
    std::sort(bound.begin(), bound.end(), [](const Client* a, const Client* b) { return a->bound_seq > b->bound_seq; });
    for (const Client* k : bound) order.push_back(k->client.get());
  }
  for (i2c_client* c : order)
    if (exists(c)) unbind(c, DeviceLocking::DeviceAndParent);
}

i2c_adapter* I2cCore::get_adapter(int nr, Origin origin) {
  Adapter* a = find(nr);
  if (!a) return nullptr;
  std::lock_guard g(model_lock_);
  a->refs.get(origin);
  return &a->adap;
}

void I2cCore::put_adapter(i2c_adapter* adap, Origin origin) {
  if (!adap) return;
  Adapter* a = find(adap);
  std::lock_guard g(model_lock_);
  if (!a || !a->refs.put(origin))
    report(ReportKind::Usage, std::string("i2c_put_adapter of ") + (a ? a->adap.name : "an unknown adapter") +
                                  " without a reference");
}

std::vector<i2c_client*> I2cCore::clients() const {
  std::lock_guard g(model_lock_);
  std::vector<i2c_client*> out;
  for (const Client& k : clients_) out.push_back(k.client.get());
  return out;
}

i2c_client* I2cCore::client_at(int nr, std::uint16_t addr) const {
  std::lock_guard g(model_lock_);
  for (const Client& k : clients_)
    if (k.client->adapter->nr == nr && k.client->addr == addr) return k.client.get();
  return nullptr;
}

const i2c_driver* I2cCore::driver_of(const i2c_client* client) const {
  return client->dev.driver ? to_i2c_driver(client->dev.driver) : nullptr;
}

int I2cCore::adapter_refs(int nr) const {
  auto it = adapters_.find(nr);
  if (it == adapters_.end()) return 0;
  std::lock_guard g(model_lock_);
  return it->second->refs.count();
}

// Reads names from the module's own driver records, so it has to run while that memory is still
// there. Without the test for a null origin, entries recorded with no origin would be taken for
// the module's.
void I2cCore::check_unload(const struct module* owner, const std::string& module_name) {
  const Origin mod = origin_of_module(owner);
  if (!mod) return;
  std::lock_guard g(model_lock_);
  std::erase_if(drivers_, [&](const Driver& d) {
    if (d.origin != mod) return false;
    report(ReportKind::Module, "module " + module_name + " left i2c driver " + d.drv->driver.name + " registered");
    for (Client& k : clients_)
      if (k.client->dev.driver == &d.drv->driver) {
        // Other code may have created these clients, so they stay listed; with both fields
        // cleared, a driver registered later can bind them.
        k.client->dev.driver = nullptr;
        k.client->dev.driver_data = nullptr;
      }
    return true;
  });
  for (auto& [nr, a] : adapters_) {
    if (const int left = a->refs.drop_all(mod))
      report(ReportKind::Module, "module " + module_name + " left " + std::to_string(left) +
                                     " reference(s) on adapter " + a->adap.name +
                                     " (i2c_get_adapter without i2c_put_adapter)");
  }
}

}  // namespace host

using host::core;

extern "C" {

int i2c_transfer(struct i2c_adapter* adap, struct i2c_msg* msgs, int num) {
  return core().transfer(adap, msgs, num);
}

struct i2c_adapter* i2c_get_adapter(int nr) { return core().get_adapter(nr, KERNEL_API_CALLER()); }

void i2c_put_adapter(struct i2c_adapter* adap) { core().put_adapter(adap, KERNEL_API_CALLER()); }

struct i2c_client* i2c_new_device(struct i2c_adapter* adap, struct i2c_board_info const* info) {
  return core().new_client(adap, *info, KERNEL_API_CALLER());
}

void i2c_unregister_device(struct i2c_client* client) { core().remove_client(client); }

int i2c_register_driver(struct module* owner, struct i2c_driver* driver) {
  // The owner decides whom check_unload will hold responsible for the driver; without one, the
  // caller is recorded.
  return core().register_driver(driver, owner, owner ? host::origin_of_module(owner) : KERNEL_API_CALLER());
}

void i2c_del_driver(struct i2c_driver* driver) { core().del_driver(driver); }

}  // extern "C"

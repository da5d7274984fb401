#include "kernel/bus/i2c_core.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "kernel/locking/context.h"
#include "kernel/host.h"
#include "kernel/locking/report.h"

namespace kernel {
namespace {

// Longest transfer the core accepts in one call.
constexpr int kMaxMessages = 8;

I2cCore& core() { return Host::current().service<I2cCore>(); }

}  // namespace

I2cCore::~I2cCore() = default;

i2c_adapter* I2cCore::add_adapter(int nr, unsigned hz) {
  auto& a = adapters_[nr];
  a = std::make_unique<Adapter>();
  a->adap.nr = nr;
  std::snprintf(a->adap.name, sizeof a->adap.name, "i2c-%d", nr);
  a->adap.dev.init_name = a->adap.name;
  a->adap.dev.host = a.get();
  a->hz = hz;
  return &a->adap;
}

void I2cCore::attach(int nr, std::uint16_t addr, hw::I2cTarget& target) { find(nr)->targets[addr] = &target; }

void I2cCore::detach(int nr, std::uint16_t addr) { find(nr)->targets.erase(addr); }

I2cCore::Adapter* I2cCore::find(int nr) {
  auto it = adapters_.find(nr);
  return it == adapters_.end() ? nullptr : it->second.get();
}

I2cCore::Adapter* I2cCore::find(const i2c_adapter* adap) {
  return adap ? static_cast<Adapter*>(adap->dev.host) : nullptr;
}

Time I2cCore::bus_time(std::span<const hw::I2cMessage> msgs, const hw::I2cOutcome& outcome,
                       unsigned hz) {
  std::uint64_t bits = 1;  // STOP
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    bool last = outcome.stop != hw::I2cStop::None && i == outcome.message;
    std::size_t bytes = msgs[i].buf.size();
    if (last) bytes = outcome.stop == hw::I2cStop::AddressNak ? 0 : outcome.byte + 1;
    bits += 1 + 9 + 9 * bytes;
    if (last) break;
  }
  return Time((bits * 1000000000ull + hz - 1) / hz);
}

int I2cCore::transfer(i2c_adapter* adap, i2c_msg* msgs, int num) {
  might_sleep("i2c_transfer");
  Adapter* a = find(adap);
  if (!a || num <= 0 || num > kMaxMessages || !msgs) return -EINVAL;
  std::array<hw::I2cMessage, kMaxMessages> hwmsgs;
  for (int i = 0; i < num; ++i) {
    // One transfer goes to one target: the messages of a combined
    // transaction address the same device here.
    if (msgs[i].addr != msgs[0].addr || (msgs[i].len && !msgs[i].buf)) return -EINVAL;
    hwmsgs[i] = hw::I2cMessage{msgs[i].addr, (msgs[i].flags & I2C_M_RD) != 0,
                               std::span<std::uint8_t>(msgs[i].buf, msgs[i].len)};
  }
  std::span<hw::I2cMessage> span(hwmsgs.data(), static_cast<std::size_t>(num));

  a->bus.lock();
  Host& host = Host::current();
  Time start = host.now();
  hw::I2cOutcome outcome;
  auto t = a->targets.find(msgs[0].addr);
  if (t == a->targets.end()) outcome = {hw::I2cStop::AddressNak, 0, 0};
  else outcome = t->second->transfer(span, start);
  int result = outcome.stop == hw::I2cStop::None         ? num
               : outcome.stop == hw::I2cStop::AddressNak ? -ENXIO
                                                         : -EIO;
  host.capture().append_i2c(start, static_cast<unsigned>(adap->nr), span, outcome, result);
  sleep_until(start + bus_time(span, outcome, a->hz), "i2c bus transfer");
  a->bus.unlock();
  return result;
}

i2c_client* I2cCore::new_client(i2c_adapter* adap, const i2c_board_info& info) {
  for (auto& c : clients_)
    if (c->adapter == adap && c->addr == info.addr) return nullptr;  // address busy
  auto c = std::make_unique<i2c_client>();
  c->addr = info.addr;
  c->flags = info.flags;
  std::snprintf(c->name, sizeof c->name, "%s", info.type);
  c->adapter = adap;
  c->irq = info.irq;
  c->dev.platform_data = info.platform_data;
  c->dev.parent = &adap->dev;
  c->dev.init_name = c->name;
  clients_.push_back(std::move(c));
  return clients_.back().get();
}

void I2cCore::remove_client(i2c_client* client) {
  std::erase_if(clients_, [&](auto& c) { return c.get() == client; });
}

}  // namespace kernel

using kernel::core;

extern "C" {

int i2c_transfer(struct i2c_adapter* adap, struct i2c_msg* msgs, int num) {
  return core().transfer(adap, msgs, num);
}

struct i2c_adapter* i2c_get_adapter(int nr) {
  auto* a = core().find(nr);
  if (!a) return nullptr;
  ++a->refs;
  return &a->adap;
}

void i2c_put_adapter(struct i2c_adapter* adap) {
  if (auto* a = core().find(adap)) --a->refs;
}

struct i2c_client* i2c_new_device(struct i2c_adapter* adap, struct i2c_board_info const* info) {
  return core().new_client(adap, *info);
}

void i2c_unregister_device(struct i2c_client* client) {
  if (client) core().remove_client(client);
}

const char* dev_name(const struct device* dev) { return dev->init_name ? dev->init_name : ""; }

}  // extern "C"

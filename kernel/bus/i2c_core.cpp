/*
 * Carries the module's I2C transfers to hardware models and charges the caller their bus time on
 * the host clock. The C entry points look up the core of the current host and forward to it. A
 * transfer is checked, translated into hardware messages, split by address among the attached
 * targets and written to the capture; the caller then sleeps for the time the bits took. The
 * adapter's bus lock spans all of this after the checks. An adapter must be added before targets
 * can be attached to its number.
 */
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

// Bits of one message on the bus: (repeated) START, address byte and its
// ACK, 9 per data byte.
constexpr std::uint64_t message_bits(std::size_t bytes) { return 1 + 9 + 9 * std::uint64_t{bytes}; }

// Rounds up to a whole nanosecond, so a transfer is not charged less than its bits take: 1 bit at
// 300000 Hz is 3333.3 ns and gives 3334.
Time bits_time(std::uint64_t bits, unsigned hz) { return Time((bits * 1000000000ull + hz - 1) / hz); }

I2cCore& core() { return Host::current().service<I2cCore>(); }

}  // namespace

I2cCore::~I2cCore() = default;

i2c_adapter* I2cCore::add_adapter(int nr, unsigned hz) {
  auto& a = adapters_[nr];
  // Adding a number again destroys the adapter held under it, so older pointers to that one become
  // invalid.
  a = std::make_unique<Adapter>();
  a->adap.nr = nr;
  std::snprintf(a->adap.name, sizeof a->adap.name, "i2c-%d", nr);
  a->adap.dev.init_name = a->adap.name;
  // The link back that lets find() turn the module's i2c_adapter pointer into its Adapter without
  // a search.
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
    // When the outcome is a stop, outcome.message is the message it happened in; later messages
    // cost nothing.
    bool last = outcome.stop != hw::I2cStop::None && i == outcome.message;
    std::size_t bytes = msgs[i].buf.size();
    // outcome.byte counts from 0, so a stop at data byte 2 is charged for 3 bytes.
    if (last) bytes = outcome.stop == hw::I2cStop::AddressNak ? 0 : outcome.byte + 1;
    bits += message_bits(bytes);
    if (last) break;
  }
  return bits_time(bits, hz);
}

hw::I2cOutcome I2cCore::route(Adapter& a, std::span<hw::I2cMessage> msgs, Time start) {
  std::uint64_t bits = 0;  // of the messages before the current run
  for (std::size_t first = 0; first < msgs.size();) {
    // Gathers neighbouring messages to one address into a run: addresses A, A, B give runs [0,2)
    // and [2,3), while A, B, A gives three.
    std::size_t end = first + 1;
    while (end < msgs.size() && msgs[end].addr == msgs[first].addr) ++end;
    auto t = a.targets.find(msgs[first].addr);
    // With no target at the address nobody acknowledges it, so the transfer stops at the run's
    // first message.
    if (t == a.targets.end()) return {hw::I2cStop::AddressNak, first, 0};
    // Each target sees the time its own START goes on the bus.
    hw::I2cOutcome out = t->second->transfer(msgs.subspan(first, end - first), start + bits_time(bits, a.hz));
    if (out.stop != hw::I2cStop::None) {
      // The target numbers messages from the start of its run; adding first makes it an index into
      // the whole transfer, as bus_time() expects.
      out.message += first;
      return out;
    }
    // No STOP bit is added between runs, because the next one begins with a repeated START.
    for (; first < end; ++first) bits += message_bits(msgs[first].buf.size());
  }
  return {};
}

// Returns the number of messages carried, which can be fewer than num, or a negative errno:
// -EINVAL for bad arguments, -ENXIO for an unacknowledged address, -EIO for other stops.
int I2cCore::transfer(i2c_adapter* adap, i2c_msg* msgs, int num) {
  might_sleep("i2c_transfer");
  Adapter* a = find(adap);
  if (!a || num <= 0 || num > kMaxMessages || !msgs) return -EINVAL;
  std::array<hw::I2cMessage, kMaxMessages> hwmsgs;
  for (int i = 0; i < num; ++i) {
    // A message without data may have a null buffer.
    if (msgs[i].len && !msgs[i].buf) return -EINVAL;
    hwmsgs[i] = hw::I2cMessage{msgs[i].addr, (msgs[i].flags & I2C_M_RD) != 0,
                               std::span<std::uint8_t>(msgs[i].buf, msgs[i].len)};
  }

  a->bus.lock();
  std::size_t carried = static_cast<std::size_t>(num);
  // ends_early() uses up a count with each call, so it must be asked only for transfers of two or
  // more messages.
  if (carried > 1 && ends_early(*a)) carried = 1;
  std::span<hw::I2cMessage> span(hwmsgs.data(), carried);
  Host& host = Host::current();
  Time start = host.now();
  hw::I2cOutcome outcome = route(*a, span, start);
  int result = outcome.stop == hw::I2cStop::None         ? static_cast<int>(carried)
               : outcome.stop == hw::I2cStop::AddressNak ? -ENXIO
                                                         : -EIO;
  host.capture().append_i2c(start, static_cast<unsigned>(adap->nr), span, outcome, result);
  // Sleeps with the bus lock still held, so that the next transfer on this adapter starts only
  // after this one has left the bus.
  sleep_until(start + bus_time(span, outcome, a->hz), "i2c bus transfer");
  a->bus.unlock();
  return result;
}

bool I2cCore::ends_early(Adapter& a) {
  std::lock_guard lock(a.early_end_lock);
  // Skips are used up before early ends: with skip 1 and count 2, the first transfer passes, the
  // next two end early and the fourth passes.
  if (a.early_end_skip > 0) {
    --a.early_end_skip;
    return false;
  }
  if (a.early_end_count == 0) return false;
  --a.early_end_count;
  return true;
}

void I2cCore::end_after_first_message(int nr, unsigned count, unsigned skip) {
  Adapter* a = find(nr);
  std::lock_guard lock(a->early_end_lock);
  a->early_end_count = count;
  a->early_end_skip = count ? skip : 0;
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
  // The core owns the client; the pointer survives growth of the vector, which moves only the
  // unique_ptrs, and dies in remove_client().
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
  // Dropping the count to 0 frees nothing here; the adapter stays in the core.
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

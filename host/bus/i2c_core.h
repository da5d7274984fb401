// The host's I2C core: numbered adapters, each a bus with targets (hardware
// models) attached by address, and the clients the module instantiates.
//
// Driver model, as the kernel's I2C core and driver core have it:
// - Adapters are devices "i2c-N" (/devices/i2c-N, with a "name" file).
// - i2c_new_device instantiates a client from board information: refused
//   (nullptr, "i2c i2c-N: Invalid 7-bit I2C address 0x.." on the log) for
//   an address outside 0x01..0x7f (10-bit: up to 0x3ff), and ("i2c i2c-N:
//   Failed to register i2c client NAME at 0x.. (-16)") when a client holds
//   the address already. The client is the device "N-00AA" (10-bit:
//   "N-a0AA") in its adapter's directory, with the files "name" and
//   "modalias" ("i2c:NAME"). Inside the call, the registered drivers are
//   tried in the order they registered: the first whose id table holds the
//   client's name and whose probe succeeds binds it; a client that none
//   binds stays on the adapter, unbound.
// - i2c_register_driver refuses a driver name in use ("Error: Driver '..'
//   is already registered, aborting...", -EBUSY); otherwise, inside the
//   call, it probes every matching unbound client, in the order they were
//   instantiated. i2c_del_driver takes the driver off the bus first, then
//   runs its remove for each client it binds, the last bound first.
// - i2c_unregister_device: the default files, the bus link, the driver's
//   remove, then the directory (with whatever the driver left in it); the
//   client is freed. A null client is reported (the kernel dereferences it).
// - A probe failure is the driver core's (host/base/driver_binding.h).
// - i2c_get_adapter counts a reference per caller; i2c_put_adapter drops
//   one (a put without a reference is reported).
// - At a module's unload: every driver it left registered is reported and
//   forgotten (its clients unbound without a remove: the code is gone), and
//   every adapter reference it still holds is reported and dropped. Clients
//   it instantiated stay on their adapters, as in the kernel.
//
// A transfer is serialised per adapter and carried message by message: each
// run of consecutive messages to one address goes to the target at that
// address as one transfer of its own (a transfer may address several
// devices, as on Linux), and the first byte not acknowledged ends the whole
// transfer. It is recorded in the capture and takes bus time at the
// adapter's clock:
//
//   bits = sum over the messages that reached the bus of
//            1 (START or repeated START) + 9 (address byte + ACK)
//            + 9 per data byte (8 bits + ACK/NAK)
//          + 1 (STOP)
//   time = bits / clock,  so at 400 kHz one bit is 2.5 us.
//
// A message that stopped at its address byte counts 1 + 9; one that stopped
// at data byte k counts its bytes up to k. The combined 4-byte register read
// (3-byte request, 5-byte reply) is 37 + 55 + 1 = 93 bits = 232.5 us.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hw/i2c_target.h"
#include "host/base/device_lock.h"
#include "host/base/references.h"
#include "host/time/clock.h"
#include "host/locking/host_mutex.h"
#include "host/module/module_loader.h"

extern "C" {
#include <linux/i2c.h>
}

namespace host {

class I2cCore {
 public:
  static constexpr unsigned kDefaultHz = 400000;

  struct Adapter {
    i2c_adapter adap{};
    unsigned hz = kDefaultHz;
    HostMutex bus{"i2c adapter bus lock"};
    std::map<std::uint16_t, hw::I2cTarget*> targets;
    References refs;  // i2c_get_adapter's
    // end_after_first_message: transfers to let pass, then to end early.
    std::mutex early_end_lock;
    unsigned early_end_skip = 0;
    unsigned early_end_count = 0;
  };

  I2cCore();
  ~I2cCore();

  i2c_adapter* add_adapter(int nr, unsigned hz = kDefaultHz);
  void attach(int nr, std::uint16_t addr, hw::I2cTarget& target);
  void detach(int nr, std::uint16_t addr);
  Adapter* find(int nr);
  Adapter* find(const i2c_adapter* adap);

  // Bus time of a transfer that ended as `outcome`.
  static Time bus_time(std::span<const hw::I2cMessage> msgs, const hw::I2cOutcome& outcome,
                       unsigned hz);

  int transfer(i2c_adapter* adap, i2c_msg* msgs, int num);
  // Counting the transfers of two or more messages on adapter nr from now,
  // the `count` transfers after the first `skip` end after their first
  // message (STOP), as an adapter may end a transfer early: i2c_transfer
  // returns 1, and the later messages never reach the bus. Replaces the
  // previous setting; any thread may call it.
  void end_after_first_message(int nr, unsigned count, unsigned skip = 0);

  // The driver model behind the C API; `origin` is the caller's.
  i2c_client* new_client(i2c_adapter* adap, const i2c_board_info& info, Origin origin = nullptr);
  void remove_client(i2c_client* client);
  int register_driver(i2c_driver* drv, struct module* owner, Origin origin);
  void del_driver(i2c_driver* drv);
  i2c_adapter* get_adapter(int nr, Origin origin);
  void put_adapter(i2c_adapter* adap, Origin origin);

  // Observers: clients in the order they were instantiated, the client at
  // an address, the driver bound to a client, an adapter's references.
  std::vector<i2c_client*> clients() const;
  i2c_client* client_at(int nr, std::uint16_t addr) const;
  const i2c_driver* driver_of(const i2c_client* client) const;
  int adapter_refs(int nr) const;

 private:
  // Hands each run of messages to one address to its target, in turn.
  static hw::I2cOutcome route(Adapter& a, std::span<hw::I2cMessage> msgs, Time start);
  // Whether this transfer (of two or more messages) ends after message 0.
  static bool ends_early(Adapter& a);
  struct Client {
    std::unique_ptr<i2c_client> client;
    Origin origin = nullptr;
    std::uint64_t bound_seq = 0;  // order of binding, for i2c_del_driver
  };
  struct Driver {
    i2c_driver* drv;
    Origin origin;
  };

  Client* lookup(const i2c_client* client);  // model lock held
  bool exists(const i2c_client* client) const;
  void probe_drivers(i2c_client* client);
  void bind(i2c_client* client, i2c_driver* drv, DeviceLocking how);
  void unbind(i2c_client* client, DeviceLocking how);
  void check_unload(const struct module* owner, const std::string& name);

  std::map<int, std::unique_ptr<Adapter>> adapters_;
  mutable std::mutex model_lock_;  // clients, drivers and adapter references
  std::vector<Client> clients_;
  std::vector<Driver> drivers_;
  std::uint64_t bind_seq_ = 0;
  UnloadChecks::Registration unload_check_;
};

}  // namespace host

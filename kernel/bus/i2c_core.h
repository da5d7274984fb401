// The host's I2C core: numbered adapters, each a bus with targets (hardware
// models) attached by address, and the clients the module instantiates.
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
#include <vector>

#include "hw/i2c_target.h"
#include "kernel/time/clock.h"
#include "kernel/locking/host_mutex.h"

extern "C" {
#include <linux/i2c.h>
}

namespace kernel {

class I2cCore {
 public:
  static constexpr unsigned kDefaultHz = 400000;

  struct Adapter {
    i2c_adapter adap{};
    unsigned hz = kDefaultHz;
    HostMutex bus{"i2c adapter bus lock"};
    std::map<std::uint16_t, hw::I2cTarget*> targets;
    int refs = 0;
    // end_after_first_message: transfers to let pass, then to end early.
    std::mutex early_end_lock;
    unsigned early_end_skip = 0;
    unsigned early_end_count = 0;
  };

  I2cCore() = default;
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

  i2c_client* new_client(i2c_adapter* adap, const i2c_board_info& info);
  void remove_client(i2c_client* client);
  const std::vector<std::unique_ptr<i2c_client>>& clients() const { return clients_; }

 private:
  // Hands each run of messages to one address to its target, in turn.
  static hw::I2cOutcome route(Adapter& a, std::span<hw::I2cMessage> msgs, Time start);
  // Whether this transfer (of two or more messages) ends after message 0.
  static bool ends_early(Adapter& a);

  std::map<int, std::unique_ptr<Adapter>> adapters_;
  std::vector<std::unique_ptr<i2c_client>> clients_;
};

}  // namespace kernel

#include "tests/live_control_binding.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "hw/pan_mcu.h"
// Last: it brings in the kernel headers, whose macros clash with the C++ library.
#include "kernel/bus/i2c_core.h"

extern "C" {
#include <linux/mutex.h>
}

namespace orvtest {

// The layout of the module's orv_data record: client, then mutex.
struct PantiltBinding::State {
  i2c_client* client = nullptr;
  struct mutex mutex {};
};

PantiltBinding::PantiltBinding() = default;

int PantiltBinding::bind(kernel::Host& host, kernel::Module& module) {
  auto& i2c = host.service<kernel::I2cCore>();
  i2c_board_info info{};
  std::snprintf(info.type, sizeof info.type, "pan_mcu");
  info.addr = hw::PanMcu::kDefaultAddress;
  state_ = std::make_unique<State>();
  state_->client = i2c.new_client(&i2c.find(0)->adap, info);
  if (!state_->client) return -ENODEV;
  host_ = &host;
  __mutex_init(&state_->mutex, "&orv_data->mutex");
  state_->client->dev.driver_data = state_.get();
  std::atomic_ref(module.var<i2c_client*>("pan_i2c_client")).store(state_->client);
  __mutex_init(&module.var<struct mutex>("tilt_mutex"), "tilt_mutex");
  std::atomic_ref(module.var<bool>("tilt_started")).store(true);
  return module.func<int()>("orv_dev_register")();
}

PantiltBinding::~PantiltBinding() {
  if (host_ && state_ && state_->client) host_->service<kernel::I2cCore>().remove_client(state_->client);
}

}  // namespace orvtest

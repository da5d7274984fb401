// Until module start binds the pan MCU and registers "pantilt", the live
// control tests do the probe's part and start's last step through the
// module's own code, as the control device tests do: the pan MCU's client
// and orv_data record, the tilt link's lock and flag, then orv_dev_register.
// Kept apart from the tests: the kernel headers it needs clash with the C++
// library's (std::regex among them).
#pragma once

#include <memory>

#include "kernel/host.h"
#include "kernel/module/module_loader.h"

namespace orvtest {

class PantiltBinding {
 public:
  PantiltBinding();
  // 0, or the first step's error (-ENODEV: no client could be made).
  int bind(kernel::Host& host, kernel::Module& module);
  // Removes the client, once the module is gone.
  ~PantiltBinding();

 private:
  struct State;
  kernel::Host* host_ = nullptr;
  std::unique_ptr<State> state_;
};

}  // namespace orvtest

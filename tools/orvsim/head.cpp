/*
 * Wires the two simulated MCUs to the host's I2C and SPI services on construction, then loads and
 * unloads the module on request.
 */
#include "tools/orvsim/head.h"

// Last: they bring in the kernel headers, whose macros clash with the C++ library.
#include "host/bus/i2c_core.h"
#include "host/bus/spi_tamrix_iop.h"

namespace orvsim {

Head::Head(std::filesystem::path module_path, host::HostOptions host)
    : host_(host), module_path_(std::move(module_path)) {
  pan_.set_register(hw::pan_reg::kBootloaderVersion, kDefaultBootloaderVersion);
  auto& i2c = host_.service<host::I2cCore>();
  i2c.add_adapter(0);
  i2c.attach(0, pan_.address(), pan_);
  host_.service<host::SpiTamrixIop>().attach(0, tilt_);
}

// The members outlive this body, so the module unloads while host_, pan_ and tilt_ still exist.
Head::~Head() {
  if (loaded()) module_->unload();
}

int Head::load() {
  int ret = 0;
  auto loaded_now = host::Module::load(module_path_.string(), ret);
  // A load that yields no module leaves the one already held in place.
  if (loaded_now) module_ = std::move(loaded_now);
  return ret;
}

int Head::unload() {
  if (!loaded()) return -TARGET_ENOENT;
  return module_->unload();
}

}  // namespace orvsim

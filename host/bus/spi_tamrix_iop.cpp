/*
 * Binds SPI controllers found on the platform bus and joins their buses to the targets wired by
 * chip select. wiring_ remembers targets whether or not a bus exists, and links_ holds the bound
 * devices; attach() and do_probe() both connect the two, so either may come first. lock_ guards
 * both maps, the installed flag and the pending fault. It is released before the platform driver
 * is registered or unregistered, because do_probe() and do_remove() take it themselves.
 */
#include "host/bus/spi_tamrix_iop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host/host.h"
#include "host/bus/platform_bus.h"

extern "C" {
#include <linux/errno.h>
#include <linux/printk.h>
}

namespace host {
namespace {

// Longest pin name the controller reads ("PD31") plus room to see it is longer.
constexpr std::size_t kPinNameMax = 8;

// "PA0".."PD31".
bool known_pin(const std::string& name) {
  // The length test leaves one or two characters for the number, so after the digit check
  // std::stoi can neither throw nor overflow. "PB7" passes, "PB07" fails on its leading zero and
  // "PC32" on the upper limit.
  if (name.size() < 3 || name.size() > 4 || name[0] != 'P' || name[1] < 'A' || name[1] > 'D') return false;
  const std::string digits = name.substr(2);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (digits.size() == 2 && digits[0] == '0') return false;
  return std::stoi(digits) <= 31;
}

const resource* resource_named(const platform_device* pdev, const char* name) {
  for (u32 i = 0; pdev->resource && i < pdev->num_resources; ++i)
    if (pdev->resource[i].name && std::strcmp(pdev->resource[i].name, name) == 0) return &pdev->resource[i];
  return nullptr;
}

SpiTamrixIop& controller() { return Host::current().service<SpiTamrixIop>(); }

}  // namespace

void SpiTamrixIop::install() {
  {
    std::lock_guard g(lock_);
    if (installed_) return;
    // Set before the registration below, so a second install() returns early instead of
    // registering driver_ twice.
    installed_ = true;
    driver_.probe = &SpiTamrixIop::probe;
    driver_.remove = &SpiTamrixIop::remove;
    driver_.driver.name = kDriverName;
  }
  // Not through platform_bus(): that is what installs the built-in drivers.
  Host::current().service<PlatformBus>().register_driver(&driver_, nullptr);
}

void SpiTamrixIop::uninstall() {
  platform_bus();  // the built-in registration happens first, not after this
  {
    std::lock_guard g(lock_);
    if (!installed_) return;
    installed_ = false;
  }
  Host::current().service<PlatformBus>().unregister_driver(&driver_);
}

void SpiTamrixIop::attach(unsigned chip_select, hw::SpiTarget& target) {
  install();
  std::lock_guard g(lock_);
  // Kept as a raw pointer that later probes dereference, so the target must stay alive while it is
  // in wiring_.
  wiring_[chip_select] = &target;
  for (auto& [name, link] : links_) spi_core().attach(link.bus_num, chip_select, target);
}

void SpiTamrixIop::detach(unsigned chip_select) {
  std::lock_guard g(lock_);
  wiring_.erase(chip_select);
  for (auto& [name, link] : links_) spi_core().detach(link.bus_num, chip_select);
}

void SpiTamrixIop::fail_next_registration(int err) {
  std::lock_guard g(lock_);
  fail_registration_ = err;
}

std::optional<SpiTamrixIop::Link> SpiTamrixIop::link(const std::string& dev_name) const {
  std::lock_guard g(lock_);
  auto it = links_.find(dev_name);
  if (it == links_.end()) return std::nullopt;
  return it->second;
}

// The driver callbacks receive no controller instance, so they reach it through the current host.
int SpiTamrixIop::probe(platform_device* pdev) { return controller().do_probe(pdev); }

int SpiTamrixIop::remove(platform_device* pdev) {
  controller().do_remove(pdev);
  return 0;
}

int SpiTamrixIop::do_probe(platform_device* pdev) {
  const char* dev = dev_name(&pdev->dev);
  const resource* res = resource_named(pdev, kResourceName);
  if (!res) {
    printk(KERN_ERR "%s %s: no %s resource\n", kDriverName, dev, kResourceName);
    return -TARGET_ENODEV;
  }
  // The address is checked before it is dereferenced: with 8-byte pointers, a start of 0x1004
  // leaves a remainder of 4 and is refused.
  if (res->start == 0 || res->end != res->start || res->flags != 0 ||
      res->start % alignof(const char*) != 0) {
    printk(KERN_ERR "%s %s: %s does not hold a pin table pointer\n", kDriverName, dev, kResourceName);
    return -TARGET_EINVAL;
  }
  const auto* table = reinterpret_cast<const char* const*>(static_cast<std::uintptr_t>(res->start));
  Link link;
  for (std::size_t i = 0; i < kPins; ++i) {
    const char* pin = table[i];
    // An overlong name is cut to kPinNameMax characters, which is still more than the four
    // known_pin() accepts, so cutting cannot turn it into a valid pin.
    if (pin) link.pins[i].assign(pin, strnlen(pin, kPinNameMax));
    if (!pin || !known_pin(link.pins[i])) {
      printk(KERN_ERR "%s %s: pin table entry %zu is not a pin\n", kDriverName, dev, i);
      return -TARGET_EINVAL;
    }
    for (std::size_t k = 0; k < i; ++k)
      if (link.pins[k] == link.pins[i]) {
        printk(KERN_ERR "%s %s: pin %s given twice\n", kDriverName, dev, pin);
        return -TARGET_EINVAL;
      }
  }

  int err = 0;
  {
    // Read and cleared in one locked step, so a fault hits a single probe. Probes refused above
    // for their resource or pins leave it pending.
    std::lock_guard g(lock_);
    err = fail_registration_;
    fail_registration_ = 0;
  }
  if (!err) {
    const SpiBusConfig config{1, SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_LSB_FIRST, kMaxHz};
    const int nr = spi_core().add_bus(pdev->id, config, platform_bus().origin_of(pdev));
    // The number add_bus returned is kept, not pdev->id, which may have asked for a dynamic one.
    if (nr < 0) err = nr;
    else link.bus_num = nr;
  }
  if (err) {
    printk(KERN_ERR "%s %s: cannot register SPI bus %d: %d\n", kDriverName, dev, pdev->id, err);
    return err;
  }
  // Wiring the bus and publishing the link share one lock hold. An attach() before it is seen in
  // wiring_, and one after it finds the link, so no target misses the bus.
  std::lock_guard g(lock_);
  for (auto& [cs, target] : wiring_) spi_core().attach(link.bus_num, cs, *target);
  links_[dev] = link;
  return 0;
}

void SpiTamrixIop::do_remove(platform_device* pdev) {
  std::lock_guard g(lock_);
  auto it = links_.find(dev_name(&pdev->dev));
  if (it == links_.end()) return;
  spi_core().remove_bus(it->second.bus_num);
  links_.erase(it);
}

}  // namespace host

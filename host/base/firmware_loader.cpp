#include "host/base/firmware_loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/host.h"
#include "port/include/errno_translation.h"
#include "host/locking/context.h"
#include "host/locking/report.h"

extern "C" {
#include <linux/device.h>
#include <linux/printk.h>
}

namespace host {
namespace {

FirmwareLoader& loader() { return Host::current().service<FirmwareLoader>(); }

// The kernel's test for a name that would climb out of the search path.
bool name_contains_dotdot(const std::string& name) {
  return name == ".." || name.starts_with("../") || name.find("/../") != std::string::npos ||
         name.ends_with("/..");
}

// dev_warn's prefix: "DRIVER DEVICE: ", or "DEVICE: " for a device that no
// driver is bound to; nothing without a device.
std::string device_prefix(const device* dev) {
  if (!dev) return "";
  std::string prefix;
  if (dev->driver && dev->driver->name) prefix = std::string(dev->driver->name) + " ";
  return prefix + dev_name(dev) + ": ";
}

}  // namespace

FirmwareLoader::FirmwareLoader()
    : unload_check_(Host::current().service<UnloadChecks>().add(
          [this](const struct module* owner, const std::string& name) { check_unload(owner, name); })) {}

FirmwareLoader::~FirmwareLoader() = default;

void FirmwareLoader::set_search_path(std::vector<std::string> dirs) {
  std::lock_guard g(lock_);
  dirs_ = std::move(dirs);
}

std::vector<std::string> FirmwareLoader::search_path() const {
  std::lock_guard g(lock_);
  return dirs_;
}

int FirmwareLoader::read_file(const std::string& path, Object& out) {
  struct stat st {};
  // The machine's own errno, in the camera's numbers.
  if (::stat(path.c_str(), &st) != 0) return -orv_errno::to_target(errno);
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return -TARGET_EINVAL;
  std::ifstream in(path, std::ios::binary);
  if (!in) return -TARGET_EACCES;
  const auto size = static_cast<std::size_t>(st.st_size);
  out.data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  if (!in.read(reinterpret_cast<char*>(out.data.get()), static_cast<std::streamsize>(size))) return -TARGET_EIO;
  out.fw.size = size;
  out.fw.data = out.data.get();
  return 0;
}

int FirmwareLoader::request(const firmware** fw, const char* name, device* dev, Origin requester) {
  might_sleep("request_firmware");
  if (!fw) return -TARGET_EINVAL;
  *fw = nullptr;
  if (!name || !*name) return -TARGET_EINVAL;
  const std::string wanted = name;
  if (name_contains_dotdot(wanted)) {
    printk(KERN_WARNING "%sFirmware load for '%s' refused, path contains '..' component\n",
           device_prefix(dev).c_str(), name);
    return -TARGET_EINVAL;
  }

  auto object = std::make_unique<Object>();
  int ret = -TARGET_ENOENT;
  for (const std::string& dir : search_path()) {
    if (dir.empty()) continue;
    ret = read_file(dir + "/" + wanted, *object);
    if (ret == 0) break;
  }
  if (ret != 0) {
    printk(KERN_WARNING "%sDirect firmware load for %s failed with error %d\n",
           device_prefix(dev).c_str(), name, ret);
    return ret;
  }

  object->name = wanted;
  object->owner = requester;
  object->fw.priv = object.get();
  const firmware* handed = &object->fw;
  {
    std::lock_guard g(lock_);
    released_.erase(handed);
    live_.emplace(handed, std::move(object));
    ++requests_;
  }
  *fw = handed;
  return 0;
}

void FirmwareLoader::release(const firmware* fw) {
  if (!fw) return;
  std::unique_ptr<Object> gone;
  std::string twice;
  bool unknown = false;
  {
    std::lock_guard g(lock_);
    auto it = live_.find(fw);
    if (it != live_.end()) {
      gone = std::move(it->second);
      live_.erase(it);
      released_[fw] = gone->name;
      ++releases_;
    } else if (auto r = released_.find(fw); r != released_.end()) {
      twice = r->second;
    } else {
      unknown = true;
    }
  }
  if (!twice.empty())
    report(ReportKind::Firmware, "release_firmware of firmware \"" + twice + "\" that was already released");
  if (unknown) report(ReportKind::Firmware, "release_firmware of a pointer that request_firmware did not return");
}

std::size_t FirmwareLoader::held() const {
  std::lock_guard g(lock_);
  return live_.size();
}

std::uint64_t FirmwareLoader::requests() const {
  std::lock_guard g(lock_);
  return requests_;
}

std::uint64_t FirmwareLoader::releases() const {
  std::lock_guard g(lock_);
  return releases_;
}

void FirmwareLoader::check_unload(const struct module* owner, const std::string& module_name) {
  const Origin mod = origin_of_module(owner);
  if (!mod) return;
  std::vector<std::string> kept;
  {
    std::lock_guard g(lock_);
    for (auto it = live_.begin(); it != live_.end();) {
      if (it->second->owner != mod) {
        ++it;
        continue;
      }
      kept.push_back(it->second->name);
      it = live_.erase(it);
    }
  }
  for (const std::string& name : kept)
    report(ReportKind::Firmware, "module " + module_name + " did not release firmware \"" + name + "\" before unload");
}

}  // namespace host

extern "C" {

int request_firmware(const struct firmware** fw, const char* name, struct device* device) {
  return host::loader().request(fw, name, device, KERNEL_API_CALLER());
}

void release_firmware(const struct firmware* fw) { host::loader().release(fw); }

}  // extern "C"

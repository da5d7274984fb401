/*
 * Serves firmware requests from files and tracks every object handed out. A request checks the
 * name, takes the data from a buffer still held or else reads it from the search path, and enters
 * a new object in live_ under the address the caller gets. Release looks that address up, moves it
 * to released_ and frees the object; the data goes with the last object that shares it. lock_
 * guards the maps, the directories and the counters, and is not held while files are read or
 * reports made.
 */
#include "host/base/firmware_loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/base/device_model.h"
#include "host/host.h"
#include "host/locking/context.h"
#include "host/locking/report.h"
#include "port/include/errno_translation.h"

extern "C" {
#include <linux/device.h>
#include <linux/printk.h>
}

namespace host {
namespace {

FirmwareLoader& loader() { return Host::current().service<FirmwareLoader>(); }

// The kernel's test for a name that would climb out of the search path.
bool name_contains_dotdot(const std::string& name) {
  // The dots count only as a whole path component: "a/../b" is refused, "a..b" passes.
  return name == ".." || name.starts_with("../") || name.find("/../") != std::string::npos ||
         name.ends_with("/..");
}

// dev_warn's prefix, as 4.9's dev_printk_emit makes it: dev_driver_string
// (the bound driver's name, else the bus's, else nothing) and the device's
// name, "orv 0-0064: " or "i2c 0-0064: "; "(NULL device *): " without one.
std::string device_prefix(const device* dev) {
  if (!dev) return "(NULL device *): ";
  const std::string driver = dev->driver && dev->driver->name ? dev->driver->name : device_model().bus_of(dev);
  return driver + " " + dev_name(dev) + ": ";
}

}  // namespace

// unload_check_ is the last member, so it is set up after the maps its callback uses and destroyed
// before them.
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

int FirmwareLoader::read_file(const std::string& path, std::shared_ptr<Buffer>& out) {
  struct stat st {};
  // The machine's own errno, in the camera's numbers.
  if (::stat(path.c_str(), &st) != 0) return -orv_errno::to_target(errno);
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return -TARGET_EINVAL;
  std::ifstream in(path, std::ios::binary);
  if (!in) return -TARGET_EACCES;
  auto buf = std::make_shared<Buffer>();
  buf->size = static_cast<std::size_t>(st.st_size);
  buf->data = std::make_unique_for_overwrite<std::uint8_t[]>(buf->size);
  // A file that shrank since stat() gives a short read, which fails here and leaves out unset.
  // That is also why the buffer may start uninitialised.
  if (!in.read(reinterpret_cast<char*>(buf->data.get()), static_cast<std::streamsize>(buf->size))) return -TARGET_EIO;
  out = std::move(buf);
  return 0;
}

// fw_get_filesystem_firmware: each directory in turn; a failure other than
// a missing file is logged per directory, and the last one's error stands.
int FirmwareLoader::load(const std::string& name, const device* dev, std::shared_ptr<Buffer>& out) {
  // Stands when the search path is empty or holds only empty strings.
  int ret = -TARGET_ENOENT;
  // Walks a copy of the list, so set_search_path() may run meanwhile without disturbing this
  // search.
  for (const std::string& dir : search_path()) {
    // An empty directory would make the path "/" plus the name, at the machine's root.
    if (dir.empty()) continue;
    const std::string path = dir + "/" + name;
    ret = read_file(path, out);
    if (ret == 0) break;
    if (ret != -TARGET_ENOENT)
      printk(KERN_WARNING "%sloading %s failed with error %d\n", device_prefix(dev).c_str(), path.c_str(), ret);
  }
  return ret;
}

int FirmwareLoader::request(const firmware** fw, const char* name, device* dev, Origin requester) {
  might_sleep("request_firmware");
  // From here on the caller's pointer is null on every failure, and release() accepts null.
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
  object->buffer = cached(wanted);
  if (!object->buffer) {
    if (const int ret = load(wanted, dev, object->buffer)) {
      printk(KERN_WARNING "%sDirect firmware load for %s failed with error %d\n", device_prefix(dev).c_str(), name,
             ret);
      return ret;
    }
  }
  object->fw.size = object->buffer->size;
  object->fw.data = object->buffer->data.get();
  object->name = wanted;
  object->owner = requester;
  object->fw.priv = object.get();
  // Taken before the object moves into live_. Only the unique_ptr moves, so the address stays
  // valid and serves as the key.
  const firmware* handed = &object->fw;
  {
    std::lock_guard g(lock_);
    // The allocator may reuse the address of a released object. Dropping the old record keeps an
    // address out of released_ while it is live.
    released_.erase(handed);
    // A weak reference: the cache finds the data while an object holds it, but does not keep it
    // alive.
    cache_[wanted] = object->buffer;
    live_.emplace(handed, std::move(object));
    ++requests_;
  }
  *fw = handed;
  return 0;
}

void FirmwareLoader::release(const firmware* fw) {
  if (!fw) return;
  // Declared outside the locked block, so the object is freed after lock_ is dropped.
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
  // An empty string can mean "no double release" because request() refuses empty names, so a
  // recorded name is not empty.
  if (!twice.empty())
    report(ReportKind::Firmware, "release_firmware of firmware \"" + twice + "\" that was already released");
  if (unknown) report(ReportKind::Firmware, "release_firmware of a pointer that request_firmware did not return");
}

// fw_lookup_and_allocate_buf: a firmware of that name still held by anyone
// is handed out again, its data shared, without reading the file.
std::shared_ptr<FirmwareLoader::Buffer> FirmwareLoader::cached(const std::string& name) {
  std::lock_guard g(lock_);
  auto it = cache_.find(name);
  if (it == cache_.end()) return nullptr;
  // Yields null once the last object with this data is gone; the stale entry is then dropped and
  // the caller reads the file again.
  auto buf = it->second.lock();
  if (!buf) cache_.erase(it);
  return buf;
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
  // A null origin would otherwise match objects whose owner is null.
  if (!mod) return;
  std::vector<std::string> kept;
  {
    std::lock_guard g(lock_);
    for (auto it = live_.begin(); it != live_.end();) {
      if (it->second->owner != mod) {
        ++it;
        continue;
      }
      // The name is copied before the erase frees the object. Objects dropped this way do not
      // count in releases_.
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

// The firmware loader: request_firmware reads a whole file from a search path
// of directories into memory, release_firmware hands it back.
//
// As the kernel's direct loader does it: each directory in order, the path
// being the directory, "/" and the name joined as strings (so an absolute
// name stays under the directory: "dir//name"). A missing file tries the
// next directory; any other failure too, and the last directory's error is
// the result: -ENOENT when the file is nowhere, -EINVAL for a file that is
// empty or not a regular file. Each failure other than -ENOENT is logged
// for its directory, "loading PATH failed with error E", and a failed load
// at the end, "Direct firmware load for NAME failed with error E", both at
// warning level with dev_warn's prefix ("orv 0-0064: ", the bus's name
// while no driver is bound: "i2c 0-0064: ", "(NULL device *): " without a
// device). A name with a ".." component is refused with -EINVAL before any
// directory is tried ("Firmware load for 'NAME' refused, path contains '..'
// component": newer kernels refuse it, 4.9 does not), an empty name with
// -EINVAL and no message.
//
// As 4.9's firmware cache: a request for a name whose firmware someone
// still holds gets the same data again without reading the file (a file
// changed or gone meanwhile is not seen); the data goes with the last
// release. It sits in an allocation of exactly the file's size, so a
// sanitizer sees any read past its end. The loader reports (ReportKind::Firmware) a
// release of an object that was already released or never requested, at
// the release, and every object a module still holds when it unloads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/module/module_loader.h"

extern "C" {
#include <linux/firmware.h>
}

namespace host {

class FirmwareLoader {
 public:
  FirmwareLoader();
  ~FirmwareLoader();
  FirmwareLoader(const FirmwareLoader&) = delete;
  FirmwareLoader& operator=(const FirmwareLoader&) = delete;

  // Directories searched in order; empty at boot, so every request fails
  // with -ENOENT until tests or tools set it.
  void set_search_path(std::vector<std::string> dirs);
  std::vector<std::string> search_path() const;

  int request(const firmware** fw, const char* name, device* dev, Origin requester);
  void release(const firmware* fw);

  // Objects handed out and not yet released.
  std::size_t held() const;
  // Successful requests and releases since boot.
  std::uint64_t requests() const;
  std::uint64_t releases() const;

 private:
  // A file's contents, shared by every object of its name handed out.
  struct Buffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
  };
  struct Object {
    firmware fw{};
    std::shared_ptr<Buffer> buffer;
    std::string name;
    Origin owner = nullptr;
  };

  // Reads the file at `path`; 0 or a negative errno.
  static int read_file(const std::string& path, std::shared_ptr<Buffer>& out);
  // The search along the directories, with the kernel's per-directory lines.
  int load(const std::string& name, const device* dev, std::shared_ptr<Buffer>& out);
  std::shared_ptr<Buffer> cached(const std::string& name);
  void check_unload(const struct module* owner, const std::string& module_name);

  mutable std::mutex lock_;
  std::vector<std::string> dirs_;
  std::map<const firmware*, std::unique_ptr<Object>> live_;
  // Addresses of released objects (with their names) until a new object
  // takes the address again, so that a second release is told apart from a
  // pointer that never was a firmware object.
  std::map<const firmware*, std::string> released_;
  // The buffers of the objects held, by name (fw_cache's list of buffers).
  std::map<std::string, std::weak_ptr<Buffer>> cache_;
  std::uint64_t requests_ = 0;
  std::uint64_t releases_ = 0;
  UnloadChecks::Registration unload_check_;
};

}  // namespace host

// The firmware loader: request_firmware reads a whole file from a search path
// of directories into memory, release_firmware hands it back.
//
// As the kernel's direct loader does it: each directory in order, the path
// being the directory, "/" and the name joined as strings (so an absolute
// name stays under the directory: "dir//name"). A missing file tries the
// next directory; any other failure too, and the last directory's error is
// the result: -ENOENT when the file is nowhere, -EINVAL for a file that is
// empty or not a regular file. A failed load is logged at warning level as
// "Direct firmware load for NAME failed with error E". A name with a ".."
// component is refused with -EINVAL before any directory is tried ("Firmware
// load for 'NAME' refused, path contains '..' component"), an empty name
// with -EINVAL and no message.
//
// The data sits in an allocation of exactly the file's size, so a sanitizer
// sees any read past its end. The loader reports (ReportKind::Firmware) a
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
  struct Object {
    firmware fw{};
    std::unique_ptr<std::uint8_t[]> data;
    std::string name;
    Origin owner = nullptr;
  };

  // Reads dir + "/" + name; 0 or a negative errno.
  static int read_file(const std::string& path, Object& out);
  void check_unload(const struct module* owner, const std::string& module_name);

  mutable std::mutex lock_;
  std::vector<std::string> dirs_;
  std::map<const firmware*, std::unique_ptr<Object>> live_;
  // Addresses of released objects (with their names) until a new object
  // takes the address again, so that a second release is told apart from a
  // pointer that never was a firmware object.
  std::map<const firmware*, std::string> released_;
  std::uint64_t requests_ = 0;
  std::uint64_t releases_ = 0;
  UnloadChecks::Registration unload_check_;
};

}  // namespace host

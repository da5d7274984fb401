// The firmware search path of one script: a folder of its own, made fresh
// for the script and removed with everything in it when the script is done,
// so that a script starts with no firmware file and leaves nothing behind.
// `fwfile` steps put files there and take them away; the host's firmware
// loader searches it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvsim {

class FirmwareFolder {
 public:
  // What went wrong with the folder or a file in it.
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Makes a new empty folder under the system's temporary directory.
  FirmwareFolder();
  ~FirmwareFolder();
  FirmwareFolder(const FirmwareFolder&) = delete;
  FirmwareFolder& operator=(const FirmwareFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The file NAME (a relative path, checked by the parser) with these bytes,
  // in place of any earlier one; folders on its way are made.
  void put(const std::string& name, std::string_view bytes);
  // The file NAME as a copy of `source`, as it is now.
  void copy(const std::string& name, const std::filesystem::path& source);
  // No file NAME any more (none there: nothing to do).
  void remove(const std::string& name);

 private:
  std::filesystem::path place(const std::string& name);

  std::filesystem::path path_;
};

}  // namespace orvsim

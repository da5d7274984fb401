/*
 * Keeps a directory on disk whose lifetime is that of the object. Both ways of writing a file go
 * through place(), which builds the target path and makes its parent folders first. Failures while
 * making or changing the folder are thrown as Error; those of the final removal are dropped.
 */
#include "tools/orvsim/firmware_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace orvsim {

namespace fs = std::filesystem;

FirmwareFolder::FirmwareFolder() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) throw Error("no temporary directory for the firmware folder: " + ec.message());
  std::string pattern = (temp / "orvsim-firmware-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so pattern holds the real name afterwards.
  if (!::mkdtemp(pattern.data()))
    throw Error("cannot make a firmware folder " + pattern + ": " + std::strerror(errno));
  path_ = pattern;
}

FirmwareFolder::~FirmwareFolder() {
  // With an error code, remove_all reports a failure there instead of throwing out of a
  // destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path FirmwareFolder::place(const std::string& name) {
  const fs::path target = path_ / name;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) throw Error("cannot make " + target.parent_path().string() + ": " + ec.message());
  return target;
}

void FirmwareFolder::put(const std::string& name, std::string_view bytes) {
  const fs::path target = place(name);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the one test below covers a failed open, write or
  // flush.
  out.close();
  if (!out) throw Error("cannot write " + target.string());
}

void FirmwareFolder::copy(const std::string& name, const fs::path& source) {
  const fs::path target = place(name);
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) throw Error("cannot copy " + source.string() + " to " + target.string() + ": " + ec.message());
}

void FirmwareFolder::remove(const std::string& name) {
  std::error_code ec;
  fs::remove(path_ / name, ec);
  if (ec) throw Error("cannot remove " + (path_ / name).string() + ": " + ec.message());
}

}  // namespace orvsim

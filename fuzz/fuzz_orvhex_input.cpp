// Fuzz target: orvhex's reading of the firmware file (read_input_file) over
// arbitrary contents and bounds. Input: one byte choosing the bound (the
// size, one less, one more, or the default), then the file's contents,
// written to one regular file that every run rewrites. A file within the
// bound reads back byte for byte into an allocation of exactly its size;
// one beyond it is refused, with nothing read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/orvhex/input_file.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// One in-memory regular file for the whole run (a memfd: no disk, nothing
// left behind), opened by read_input_file through its /proc path.
int scratch_fd() {
  static const int fd = ::memfd_create("fuzz_orvhex_input", MFD_CLOEXEC);
  require(fd >= 0);
  return fd;
}

std::string scratch_path() { return "/proc/self/fd/" + std::to_string(scratch_fd()); }

void write_file(const std::uint8_t* data, std::size_t size) {
  const int fd = scratch_fd();
  require(::ftruncate(fd, 0) == 0);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    require(n > 0);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = size - 1;
  const std::uint8_t* contents = data + 1;
  std::size_t bound = orvhex::kMaxFileBytes;
  switch (data[0] % 4) {
    case 0: bound = n; break;
    case 1: bound = n ? n - 1 : 0; break;
    case 2: bound = n + 1; break;
    default: break;
  }
  write_file(contents, n);

  const orvhex::InputFile in = orvhex::read_input_file(scratch_path(), bound);
  if (n <= bound) {
    require(in.error.empty());
    require(in.bytes.size() == n);
    require(n == 0 || std::memcmp(in.bytes.data(), contents, n) == 0);
  } else {
    require(!in.error.empty());
    require(in.bytes.empty());
  }
  return 0;
}

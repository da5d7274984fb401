// Fuzz target: the firmware record walk (flash_write) over arbitrary bytes.
// Input: one byte choosing how the bus refuses writes (fuzzshim::reset),
// then the image. The image gets an allocation of exactly its size, so
// AddressSanitizer sees any read before or after it; UBSan watches the
// arithmetic; the shim checks every write the walk sends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "firmware/orv_firmware.h"
#include "shim.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzzshim::reset(data[0] % 16);
  const std::size_t n = size - 1;
  std::unique_ptr<std::uint8_t[]> image(n ? new std::uint8_t[n] : nullptr);
  if (n) std::memcpy(image.get(), data + 1, n);

  u32 left = 0xdeadbeef;
  const int ret = fuzzshim::flash_write(image.get(), n, &left);

  require(ret == 0 || ret == -1);
  require(left <= n);
  // Giving up happens at a record line: what is left starts with its ':'.
  if (ret == -1) require(left > 0 && image[n - left] == ':');
  return 0;
}

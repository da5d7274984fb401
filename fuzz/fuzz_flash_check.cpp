// Fuzz target: the whole-image check (flash_check) over arbitrary bytes, and
// its promise to the upgrade: an image it accepts is sent by the record walk
// (flash_write) completely, to a bus that takes every write. The walk
// reaches the image's end; every record line went out as one whole record
// (none stood in for by its address alone); and what it leaves unprocessed
// is at most an unterminated tail that is no record (the version trailer
// after the end-of-file record). The record lines are counted here by the
// line rules of the image format, not by the driver's walk. The image gets
// an allocation of exactly its size, so AddressSanitizer sees any read
// past it.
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

bool is_line_end(std::uint8_t c) { return c == '\r' || c == '\n'; }

// Lines end at CR or LF, and a second CR or LF right after it belongs to the
// same line end. The record lines (':' first) that have a line end, and in
// *tail the length of the bytes after the last line end.
unsigned terminated_record_lines(const std::uint8_t* image, std::size_t size, std::size_t* tail) {
  unsigned records = 0;
  std::size_t start = 0;
  while (start < size) {
    std::size_t end = start;
    while (end < size && !is_line_end(image[end])) ++end;
    if (end == size) break;
    if (image[start] == ':') ++records;
    start = end + 1;
    if (start < size && is_line_end(image[start])) ++start;
  }
  *tail = size - start;
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> image(size ? new std::uint8_t[size] : nullptr);
  if (size) std::memcpy(image.get(), data, size);

  unsigned int line = 0;
  const enum orv_fw_check result = flash_check(image.get(), size, &line);
  require(result >= ORV_FW_CHECK_OK && result <= ORV_FW_CHECK_AFTER_EOF);
  require(flash_check_reason(result) != nullptr);
  if (result != ORV_FW_CHECK_OK) {
    require(line >= 1);
    return 0;
  }

  fuzzshim::reset(0);
  u32 left = 0xdeadbeef;
  const int ret = fuzzshim::flash_write(image.get(), size, &left);
  std::size_t tail = 0;
  const unsigned records = terminated_record_lines(image.get(), size, &tail);
  require(ret == 0);
  require(records >= 1);  // the end-of-file record at least
  require(fuzzshim::records_taken() == records);
  require(fuzzshim::writes_sent() == records);
  require(left == tail);
  if (tail) require(image[size - tail] != ':');
  return 0;
}

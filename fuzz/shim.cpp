#include "shim.h"

extern "C" {
#include <linux/i2c.h>
}

#include "firmware/orv_firmware.h"

namespace fuzzshim {
namespace {

unsigned fail_every_ = 0;
unsigned attempt_ = 0;
unsigned records_ = 0;

// A broken rule is a finding: stop here, with the sanitizers' stack.
void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

void reset(unsigned fail_every) {
  fail_every_ = fail_every;
  attempt_ = 0;
  records_ = 0;
}

unsigned writes_sent() { return attempt_; }
unsigned records_taken() { return records_; }

int flash_write(const std::uint8_t* image, std::size_t size, std::uint32_t* left) {
  i2c_adapter adapter{};
  i2c_client client{};
  client.addr = 0x64;
  client.adapter = &adapter;
  return ::flash_write(&client, 0x86, image, size, left);
}

}  // namespace fuzzshim

using namespace fuzzshim;

extern "C" {

// What the walk may hand the bus: one write message of byte_buf, either the
// address alone or a whole decoded record, whose checksum verifies.
int i2c_transfer(struct i2c_adapter*, struct i2c_msg* msgs, int num) {
  require(num == 1 && msgs[0].flags == 0 && msgs[0].buf == byte_buf);
  const std::uint16_t len = msgs[0].len;
  if (len != 0) {
    require(len >= 6 && len <= ORV_FW_BYTE_BUF_SIZE && len == byte_buf[ORV_FW_BUF_COUNT] + 6);
    require(byte_buf[ORV_FW_BUF_COMMAND] == 0x86);
    std::uint8_t sum = 0;
    for (std::uint16_t i = 1; i < len; ++i) sum = static_cast<std::uint8_t>(sum + msgs[0].buf[i]);
    require(sum == 0);
  }
  ++attempt_;
  if (fail_every_ && attempt_ % fail_every_ == 0) return -6;  // -ENXIO: address not acknowledged
  if (len != 0) ++records_;
  return 1;
}

}  // extern "C"

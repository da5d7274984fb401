// A C++ object built the way the motion driver's objects are to be built
// for the real kernel: freestanding, against the port boundary only. At
// start it publishes one datacache record computed at compile time and logs
// it; its use of constexpr tables, a class, a switch and file-scope state
// with constant initialisation is what the driver's code does.
#include <datacache.h>
#include <linux/printk.h>

namespace {

constexpr u8 crc8_step(u8 crc) { return static_cast<u8>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1); }

struct Crc8Table {
  u8 v[256];
  constexpr Crc8Table() : v{} {
    for (unsigned i = 0; i < 256; ++i) {
      u8 c = static_cast<u8>(i);
      for (int b = 0; b < 8; ++b) c = crc8_step(c);
      v[i] = c;
    }
  }
};

constexpr Crc8Table crc8_table{};

constexpr u8 crc8(const char* s, unsigned n) {
  u8 crc = 0;
  for (unsigned i = 0; i < n; ++i) crc = crc8_table.v[static_cast<u8>(crc ^ static_cast<u8>(s[i]))];
  return crc;
}

static_assert(crc8("123456789", 9) == 0xf4, "CRC-8/SMBUS check value");

struct smoke_record {
  u32 check;
  u32 shape;
};
static_assert(sizeof(smoke_record) == 8, "record layout");

smoke_record record;
const datacache_time unused_time{};

u32 shape_of(int n) {
  switch (n) {
    case 0: return 0x10;
    case 1: return 0x21;
    case 2: return 0x32;
    case 3: return 0x43;
    default: return 0;
  }
}

}  // namespace

extern "C" int cxx_smoke_start(void) {
  const char text[] = "123456789";
  const int handle = datacache_create("cxx_smoke", 0, sizeof record, 10);
  if (handle < 0) return handle;
  record.check = crc8(text, sizeof text - 1);
  for (int i = 0; i < 4; ++i) record.shape = record.shape << 8 | shape_of(i);
  datacache_write(handle, 0, &record, unused_time);
  printk(KERN_INFO "cxx_smoke: crc8=%#x shape=%#x\n", record.check, record.shape);
  return 0;
}

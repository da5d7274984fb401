#include <fcntl.h>

#include <cerrno>

#include "buses.h"
#include "suites.h"

namespace guest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One frame in a message of its own, as the tilt link sends them.
BusResult send(const Fd& dev, Bytes frame) {
  std::vector<SpiXfer> x{{std::move(frame), 0, false, {}}};
  return spi_message(dev, x);
}

Bytes receive(const Fd& dev, BusResult* result = nullptr) {
  std::vector<SpiXfer> x{{{}, 5, false, {}}};
  const BusResult r = spi_message(dev, x);
  if (result) *result = r;
  return x[0].rx;
}

// The MCU answers each frame in the next one; the tilt link's frames are
// 5 bytes, status byte first (0x01: no such register).
void frames(Checks& c, const Fd& dev) {
  responder("bus");
  BusResult r = send(dev, {0xa7, 0x12, 0x34, 0x56, 0x78});
  c.equal(r.ret, 5, "spi write frame: sent");
  c.equal(hex(receive(dev)), std::string("00 12 34 56 78"), "spi write frame: answered in the next frame");
  c.equal(responder("get tilt 0x27"), std::string("0x12345678\n"), "spi write frame: stored by the MCU");
  c.equal(responder("bus"), std::string("spi0.0 tx a7 12 34 56 78 = 0\nspi0.0 rx 00 12 34 56 78 = 0\n"),
          "spi: captured as on the wire");

  // The receive-only frame clocked out zeros, a read of register 0x00; its
  // answer goes out, unread, in the next request's frame.
  responder("bus");
  send(dev, {0x27, 0, 0, 0, 0});
  const Bytes a = receive(dev);
  c.equal(hex(a), std::string("00 12 34 56 78"), "spi read: reply A answers the request before it");
  send(dev, {0x27, a[1], a[2], a[3], a[4]});
  c.equal(hex(receive(dev)), std::string("00 12 34 56 78"), "spi read: reply B carries the value");
  send(dev, {0x7e, 0, 0, 0, 0});
  c.equal(hex(receive(dev)), std::string("01 00 00 00 00"), "spi read: no register 0x7e -> status 0x01");
  c.equal(responder("get tilt 0x27"), std::string("0x12345678\n"), "spi read: leaves the register alone");
}

void periods(Checks& c, const Fd& dev) {
  // Two 5-byte transfers with a chip-select change between them are two
  // frames: the second clocks in the answer to the first.
  std::vector<SpiXfer> split{{{0x27, 0, 0, 0, 0}, 0, true, {}}, {{}, 5, false, {}}};
  BusResult r = spi_message(dev, split);
  c.equal(r.ret, 10, "spi cs_change: both transfers clocked");
  c.equal(hex(split[1].rx), std::string("00 12 34 56 78"), "spi cs_change: two chip-select periods");

  // Without it they are one 10-byte frame, which the MCU does not take.
  std::vector<SpiXfer> joined{{{0x27, 0, 0, 0, 0}, 0, false, {}}, {{}, 5, false, {}}};
  spi_message(dev, joined);
  c.equal(hex(receive(dev)), std::string("04 00 00 00 00"), "spi one period: a 10-byte frame is not understood");
}

void faults(Checks& c, const Fd& dev) {
  responder("bus");
  responder("fault tilt frame 1");
  BusResult r{};
  Bytes rx = receive(dev, &r);
  c.expect(r.ret < 0 && r.err == EIO, "spi frame fault: the message fails with EIO",
           "ret " + std::to_string(r.ret) + " errno " + std::to_string(r.err));
  c.equal(responder("bus"), std::string("spi0.0 = -5\n"), "spi frame fault: captured without bytes");
  receive(dev, &r);
  c.equal(r.ret, 5, "spi frame fault: the next message goes through");
}

}  // namespace

void spi_checks(Checks& c) {
  Fd dev = open_file("/dev/spidev0.0", O_RDWR);
  c.expect(bool(dev), "spi: /dev/spidev0.0 opens");
  if (!dev) return;
  frames(c, dev);
  periods(c, dev);
  faults(c, dev);
}

}  // namespace guest

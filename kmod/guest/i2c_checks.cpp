/*
 * Sends raw transfers on /dev/i2c-0 and compares the bytes, errno and timing that come back with
 * fixed expectations and with the responder's own record of the traffic. The groups share one bus
 * and one responder, whose state carries over from call to call. In faults, each injected fault is
 * used up or waited out before the next is set, so adding or removing a transfer there shifts the
 * results after it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "buses.h"
#include "suites.h"

namespace guest {
namespace {

constexpr std::uint16_t kFwVersion = 0x1004;  // 4 bytes, 40 by default
constexpr std::uint16_t kError = 0x1001;      // 1 byte
constexpr std::uint16_t kTest = 0x9000;       // 4 bytes, read and write

// A reply's check byte covers the value alone, without the address byte that pan_request includes.
// For {0, 0, 0, 40} it is 0xd8.
std::vector<std::uint8_t> with_check(std::vector<std::uint8_t> value) {
  value.push_back(crc8(value));
  return value;
}

// len includes the check byte, so a 4-byte value needs 5. The 0xaa fill makes bytes the transfer
// did not write stand out.
std::vector<I2cMsg> read_of(std::uint16_t reg, std::size_t len) {
  return {{kPanAddress, false, pan_request(reg)}, {kPanAddress, true, std::vector<std::uint8_t>(len, 0xaa)}};
}

void register_frames(Checks& c, const Fd& bus) {
  // Clears earlier traffic from the record, since the later comparison expects this one transfer
  // alone.
  responder("bus");
  auto msgs = read_of(kFwVersion, 5);
  BusResult r = i2c_transfer(bus, msgs);
  c.equal(r.ret, 2, "i2c read: both messages carried");
  c.equal(hex(msgs[1].bytes), hex(with_check({0, 0, 0, 40})), "i2c read: value MSB first and its check byte");
  // Only a lower bound, as scheduling can make the call longer.
  c.expect(r.ns >= 232500, "i2c read: the caller waits out the wire time",
           "took " + std::to_string(r.ns) + " ns, the wire needs 232500");
  c.equal(responder("bus"), "i2c-0 0x64 w " + hex(msgs[0].bytes) + " r " + hex(msgs[1].bytes) + " = 2\n",
          "i2c read: captured as it went on the wire");
  responder("pcap /tmp/i2c.pcap");
  const std::vector<std::uint8_t> pcap = read_file("/tmp/i2c.pcap");
  // pcapng: the section header (28 bytes), then the interface of link type
  // 209 (Linux I2C).
  c.expect(pcap.size() > 60 && hex(std::span(pcap).first(4)) == "0a 0d 0d 0a" && pcap[36] == 209,
           "i2c capture: exported as pcapng");

  std::vector<I2cMsg> write{{kPanAddress, false, pan_request(kTest, {0x12, 0x34, 0x56, 0x78})},
                            {kPanAddress, true, {0xaa}}};
  r = i2c_transfer(bus, write);
  c.equal(r.ret, 2, "i2c write frame: carried");
  c.equal(hex(write[1].bytes), std::string("00"), "i2c write frame: the reply without data is its check byte 0x00");
  c.equal(responder("get pan 0x9000"), std::string("0x12345678\n"), "i2c write frame: stored by the MCU");
  // Seven bytes are asked for, but value and check byte make five, which leaves two idle ones.
  msgs = read_of(kTest, 7);
  i2c_transfer(bus, msgs);
  c.equal(hex(msgs[1].bytes), hex(with_check({0x12, 0x34, 0x56, 0x78})) + " ff ff",
          "i2c read: bytes past the reply stream read idle 0xff");
}

void refusals(Checks& c, const Fd& bus) {
  auto bad = read_of(kFwVersion, 5);
  // Flipping one bit of the last byte spoils the PEC and leaves the register number intact.
  bad[0].bytes.back() ^= 1;
  BusResult r = i2c_transfer(bus, bad);
  c.expect(r.ret < 0 && r.err == ENXIO, "i2c wrong PEC: the reply's address byte is not acknowledged",
           "ret " + std::to_string(r.ret) + " errno " + std::to_string(r.err));
  // This request has a correct PEC, so it gets through and reads the cause the refused one left
  // behind.
  auto cause = read_of(kError, 2);
  i2c_transfer(bus, cause);
  c.equal(hex(cause[1].bytes), hex(with_check({1})), "i2c wrong PEC: error cause 1 stored");

  std::vector<I2cMsg> nobody{{0x50, true, {0, 0}}};
  r = i2c_transfer(bus, nobody);
  c.expect(r.ret < 0 && r.err == ENXIO, "i2c: nobody at 0x50 -> ENXIO");

  responder("bus");
  std::vector<I2cMsg> two{{kPanAddress, false, pan_request(kFwVersion)}, {0x50, true, {0xaa}}};
  r = i2c_transfer(bus, two);
  c.expect(r.ret < 0 && r.err == ENXIO, "i2c two addresses: the second one's NAK ends the transfer");
  // The record ends in -6, which is -ENXIO, where a completed transfer has its message count.
  c.equal(responder("bus"), "i2c-0 0x64 w " + hex(two[0].bytes) + " 0x50 r = -6\n",
          "i2c two addresses: captured up to the address not acknowledged");
}

void faults(Checks& c, const Fd& bus) {
  responder("fault pan nak 2");
  int refused = 0;
  for (int i = 0; i < 3; ++i) {
    auto msgs = read_of(kFwVersion, 5);
    const BusResult r = i2c_transfer(bus, msgs);
    refused += r.ret < 0 && r.err == ENXIO;
    // The count below says how many were refused, not which; checking the last one pins the
    // refusals to the first two.
    if (i == 2) c.equal(r.ret, 2, "i2c nak 2: the third transfer is answered");
  }
  c.equal(refused, 2, "i2c nak 2: two transfers not acknowledged");

  responder("fault pan nak 1 after 1");
  std::vector<int> results;
  for (int i = 0; i < 3; ++i) {
    auto m = read_of(kFwVersion, 5);
    const BusResult r = i2c_transfer(bus, m);
    // Keeps the message count on success and -errno on failure, so one comparison shows both the
    // order and the reason.
    results.push_back(r.ret < 0 ? -r.err : r.ret);
  }
  c.expect(results == std::vector<int>{2, -ENXIO, 2}, "i2c nak 1 after 1: only the second transfer refused");

  responder("fault pan crc 1");
  auto msgs = read_of(kFwVersion, 5);
  i2c_transfer(bus, msgs);
  std::vector<std::uint8_t> want = with_check({0, 0, 0, 40});
  // Inverts all eight bits of the right check byte: 0xd8 becomes 0x27.
  want.back() = static_cast<std::uint8_t>(~want.back());
  c.equal(hex(msgs[1].bytes), hex(want), "i2c crc 1: the check byte is wrong once");
  msgs = read_of(kFwVersion, 5);
  i2c_transfer(bus, msgs);
  c.equal(hex(msgs[1].bytes), hex(with_check({0, 0, 0, 40})), "i2c crc 1: then right again");

  // A silence runs on the guest's clock, from the command on.
  responder("fault pan silence 500ms");
  // Taken once the command has returned, so the silence began no later than this. Sleeping until
  // 600 ms after it leaves at least 100 ms to spare, and the max keeps a passed deadline from
  // turning into a huge unsigned sleep.
  const std::int64_t silenced = now_ns();
  msgs = read_of(kFwVersion, 5);
  BusResult r = i2c_transfer(bus, msgs);
  c.expect(r.ret < 0 && r.err == ENXIO, "i2c silence: not acknowledged while it lasts");
  ::usleep(static_cast<useconds_t>(std::max<std::int64_t>(0, silenced + 600000000 - now_ns()) / 1000));
  msgs = read_of(kFwVersion, 5);
  r = i2c_transfer(bus, msgs);
  c.equal(r.ret, 2, "i2c silence: answered again after it");
}

}  // namespace

void i2c_checks(Checks& c) {
  Fd bus = open_file("/dev/i2c-0", O_RDWR);
  c.expect(bool(bus), "i2c: /dev/i2c-0 opens");
  // Without the device every later check would fail for this same reason.
  if (!bus) return;
  register_frames(c, bus);
  refusals(c, bus);
  faults(c, bus);
}

}  // namespace guest

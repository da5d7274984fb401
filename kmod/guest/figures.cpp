/*
 * Measures round trips of a pan register read through the control device, of the same kind of read
 * over raw I2C, and of a 5-byte SPI receive. Samples gather in vectors and are summarised after
 * each loop, so sorting and printing stay out of the measured times.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "include/orv.h"

#include "buses.h"
#include "suites.h"

namespace guest {
namespace {

constexpr int kRounds = 2000;

// Takes its own copy because it sorts. The samples must not be empty: it divides by their count
// and reads the last one. With 2000 samples, p50 is index 1000 and p99 is index 1980.
void print(const char* what, std::vector<std::int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  std::int64_t sum = 0;
  for (auto v : ns) sum += v;
  std::printf("FIGURE %s: n=%zu mean=%.1f us p50=%.1f us p99=%.1f us max=%.1f us\n", what, ns.size(),
              sum / 1000.0 / ns.size(), ns[ns.size() / 2] / 1000.0, ns[ns.size() * 99 / 100] / 1000.0,
              ns.back() / 1000.0);
}

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

void control_figures() {
  Fd dev = open_file("/dev/pantilt", O_RDWR);
  std::vector<std::int64_t> ns;
  for (int i = 0; i < kRounds; ++i) {
    orv_access_reg_req req{orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, ORV_REG_FW_VERSION), 0, 0, {}};
    const std::int64_t start = monotonic_ns();
    const int ret = ::ioctl(dev.get(), ORV_IOC_ACCESS_REG, &req);
    // The clock is read before push_back runs, so growth of the vector is not part of the sample.
    ns.push_back(monotonic_ns() - start);
    // The first failed read ends the run without statistics.
    if (ret != 0) {
      std::printf("FIGURE control device read failed: %d\n", ret);
      return;
    }
  }
  print("pan register read through /dev/pantilt (PEC, wire 232.5 us)", ns);
}

void figures() {
  Fd bus = open_file("/dev/i2c-0", O_RDWR);
  std::vector<std::int64_t> i2c, spi;
  for (int i = 0; i < kRounds; ++i) {
    // Rebuilt each round, outside the span that i2c_transfer times. The reply is 4 value bytes and
    // a check byte.
    std::vector<I2cMsg> msgs{{kPanAddress, false, pan_request(0x1004)}, {kPanAddress, true, std::vector<std::uint8_t>(5)}};
    i2c.push_back(i2c_transfer(bus, msgs).ns);
  }
  print("i2c PEC register read (wire 232.5 us)", i2c);

  Fd dev = open_file("/dev/spidev0.0", O_RDWR);
  for (int i = 0; i < kRounds; ++i) {
    std::vector<SpiXfer> x{{{}, 5, false, {}}};
    spi.push_back(spi_message(dev, x).ns);
  }
  print("spi 5-byte frame (wire 8 us)", spi);
}

}  // namespace guest

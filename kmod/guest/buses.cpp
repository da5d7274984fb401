/*
 * Each transfer translates the caller's messages into the kernel's descriptor array, issues a
 * single ioctl on the bus device and times it with now_ns. The descriptors point into the caller's
 * own vectors, so received bytes land there directly and nothing may resize those vectors until
 * the ioctl returns. pan_request only builds bytes, for the first message of such a transfer.
 */
#include "buses.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>

namespace guest {

BusResult i2c_transfer(const Fd& bus, std::vector<I2cMsg>& msgs) {
  std::vector<i2c_msg> raw;
  for (auto& m : msgs)
    raw.push_back(i2c_msg{m.addr, static_cast<__u16>(m.read ? I2C_M_RD : 0), static_cast<__u16>(m.bytes.size()),
                          m.bytes.data()});
  i2c_rdwr_ioctl_data data{raw.data(), static_cast<__u32>(raw.size())};
  BusResult r;
  const std::int64_t start = now_ns();
  r.ret = ::ioctl(bus.get(), I2C_RDWR, &data);
  // errno is saved before now_ns makes another call that could change it.
  r.err = r.ret < 0 ? errno : 0;
  r.ns = now_ns() - start;
  return r;
}

std::vector<std::uint8_t> pan_request(std::uint16_t reg, std::vector<std::uint8_t> value) {
  // Sized at once: register number, value, then the check byte appended.
  std::vector<std::uint8_t> req(2 + value.size());
  req[0] = static_cast<std::uint8_t>(reg >> 8);
  req[1] = static_cast<std::uint8_t>(reg);
  std::copy(value.begin(), value.end(), req.begin() + 2);
  // The address byte, 0x64 << 1 = 0xc8, counts in the PEC but is not part of req, so its CRC
  // becomes the start value.
  const std::uint8_t address = kPanAddress << 1;
  req.push_back(crc8(req, crc8(std::span(&address, 1))));
  return req;
}

BusResult spi_message(const Fd& dev, std::vector<SpiXfer>& xfers) {
  std::vector<spi_ioc_transfer> raw(xfers.size());
  for (std::size_t i = 0; i < xfers.size(); ++i) {
    SpiXfer& x = xfers[i];
    // Sized before rx.data() is taken below, since assign may reallocate.
    x.rx.assign(x.rx_len, 0);
    raw[i].tx_buf = x.tx.empty() ? 0 : reinterpret_cast<std::uintptr_t>(x.tx.data());
    raw[i].rx_buf = x.rx_len ? reinterpret_cast<std::uintptr_t>(x.rx.data()) : 0;
    raw[i].len = static_cast<__u32>(x.tx.empty() ? x.rx_len : x.tx.size());
    raw[i].cs_change = x.cs_change;
  }
  BusResult r;
  const std::int64_t start = now_ns();
  r.ret = ::ioctl(dev.get(), SPI_IOC_MESSAGE(raw.size()), raw.data());
  r.err = r.ret < 0 ? errno : 0;
  r.ns = now_ns() - start;
  return r;
}

}  // namespace guest

#include "tools/orvhex/transfer.h"

#include "hw/pan_mcu.h"
#include "host/host.h"

// Last: the kernel's headers, whose macros clash with the C++ library.
#include "host/bus/i2c_core.h"

namespace orvhex {
namespace {

// A bus of its own, so that nothing of the module's own devices shares it.
constexpr int kAdapter = 1;

// Counts the transfer's writes as the bus carries them: the capture keeps
// only its latest records, and a file of junk makes more writes than that.
class WriteTally final : public hw::CaptureSink {
 public:
  explicit WriteTally(Transfer& t) : t_(t) {}
  void take(const hw::CaptureRecord& r) override {
    if (r.bus != kAdapter) return;
    ++t_.writes;
    if (r.result < 0) ++t_.refused;
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<hw::I2cMessage> msgs;
    for (std::size_t i = 0; i < r.message_count(); ++i) {
      const hw::CapturedMessage m = r.message(i);
      bytes.emplace_back(m.bytes.begin(), m.bytes.end());
      t_.bytes += m.bytes.size();
    }
    for (std::size_t i = 0; i < r.message_count(); ++i)
      msgs.push_back({r.message(i).address, r.message(i).dir == hw::Direction::Read, bytes[i]});
    t_.bus_time += host::I2cCore::bus_time(msgs, r.outcome, host::I2cCore::kDefaultHz);
  }

 private:
  Transfer& t_;
};

}  // namespace

Transfer run_transfer(host::Host& host, const DriverCode& driver, std::span<const std::uint8_t> file) {
  hw::PanBootloader bootloader;
  auto& i2c = host.service<host::I2cCore>();
  i2c_adapter* adapter = i2c.add_adapter(kAdapter, host::I2cCore::kDefaultHz);
  i2c.attach(kAdapter, hw::PanMcu::kDefaultAddress, bootloader);
  bootloader.enter();

  // The client as the upgrade passes it: the pan MCU's name and address.
  i2c_client client{};
  std::snprintf(client.name, sizeof client.name, "pan_mcu");
  client.addr = hw::PanMcu::kDefaultAddress;
  client.adapter = adapter;

  Transfer t;
  host::Log::Cursor log = host.log().cursor();
  auto new_log_lines = [&] {
    std::vector<std::string> lines;
    for (const host::LogRecord& r : host.log().read_new(log)) lines.push_back(r.render());
    return lines;
  };
  const hw::Time start = host.now();
  {
    WriteTally tally(t);
    const hw::Capture::SinkAttachment attached = host.capture().attach(tally);
    transfer_steps(driver, &client, file, new_log_lines, t);
  }
  t.duration = host.now() - start;
  t.flashed = bootloader.application();
  i2c.detach(kAdapter, hw::PanMcu::kDefaultAddress);
  return t;
}

}  // namespace orvhex

// A full firmware upgrade of a 64 KiB image (4096 records of 16 bytes), from
// the application firmware 40 with the packet error code to the file's
// version 50, through the module, the host's I2C core and the pan MCU model,
// on the virtual clock.
//
// Simulated time, broken down from the transfers themselves:
//   bus_s         time the bus is busy (400 kHz)
//   proc_wait_s   pauses after an answered transfer: the procedure's own
//                 sleeps (5 s after 0xB4, 200 ms after 0xA5 and after the
//                 start command)
//   model_wait_s  pauses after a refused transfer: waiting for the model
//                 (the bootloader's start-up, the new firmware's boot)
// transfer_ratio: the transfer phase (first record write to the end of the
// last) over the bus time of its writes. Goal: under 1.001 (no pause between
// records). sim_over_wall: simulated time of the upgrade over its wall time.
// Goal: over 100.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_head.h"
#include "host/base/firmware_loader.h"
#include "tools/fwgen/fwgen.h"
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/firmware/orv_firmware.h"

namespace {

using namespace std::chrono_literals;
using hw::Time;

constexpr std::size_t kImageBytes = 64 * 1024;
constexpr std::uint16_t kFileVersion = 50;

// In front of the pan MCU: the bus time of every transfer and how it ended.
class TimedBus : public hw::I2cTarget {
 public:
  struct Transfer {
    Time start, bus;
    bool refused, record;
  };

  explicit TimedBus(hw::PanMcu& mcu) : mcu_(mcu) {}

  hw::I2cOutcome transfer(std::span<hw::I2cMessage> msgs, Time now) override {
    const hw::I2cOutcome out = mcu_.transfer(msgs, now);
    const bool record = msgs.size() == 1 && !msgs[0].read && !msgs[0].buf.empty() && msgs[0].buf[0] == 0x86;
    log_.push_back({now, host::I2cCore::bus_time(msgs, out, host::I2cCore::kDefaultHz),
                    out.stop != hw::I2cStop::None, record});
    return out;
  }
  std::vector<Transfer> take() { return std::exchange(log_, {}); }

 private:
  hw::PanMcu& mcu_;
  std::vector<Transfer> log_;
};

struct Breakdown {
  double bus = 0, proc_wait = 0, model_wait = 0, transfer_phase = 0, transfer_bus = 0;
};

Breakdown break_down(const std::vector<TimedBus::Transfer>& t) {
  Breakdown b;
  auto s = [](Time d) { return std::chrono::duration<double>(d).count(); };
  Time first_record = Time::max(), last_record_end{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    b.bus += s(t[i].bus);
    if (i > 0) (t[i - 1].refused ? b.model_wait : b.proc_wait) += s(t[i].start - (t[i - 1].start + t[i - 1].bus));
    if (t[i].record) {
      first_record = std::min(first_record, t[i].start);
      last_record_end = t[i].start + t[i].bus;
      b.transfer_bus += s(t[i].bus);
    }
  }
  b.transfer_phase = s(last_record_end - first_record);
  return b;
}

void BM_Upgrade64KiB(benchmark::State& state) {
  orvbench::BenchHead head;
  TimedBus bus(head.pan);
  head.host.service<host::I2cCore>().attach(0, hw::PanMcu::kDefaultAddress, bus);
  if (!head.load()) {
    state.SkipWithError("module did not load");
    return;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "orv-bench-fw-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const fwgen::Image img = fwgen::generate({.data_bytes = kImageBytes, .version = kFileVersion});
  std::ofstream(dir + "/pan_mcu.hex", std::ios::binary) << img.text;
  head.host.service<host::FirmwareLoader>().set_search_path({dir});
  auto* upgrade = ORV_FUNC(*head.mod, orv_i2c_flash_upgrade);

  Breakdown sum;
  double sim = 0, wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    head.pan.set_firmware(hw::PanMcu::kDefaultFirmwareVersion, true);
    bus.take();
    state.ResumeTiming();
    const Time t0 = head.host.now();
    const auto w0 = std::chrono::steady_clock::now();
    if (upgrade(head.client, 0) != 0) state.SkipWithError("upgrade failed");
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    sim += std::chrono::duration<double>(head.host.now() - t0).count();
    const Breakdown b = break_down(bus.take());
    sum.bus += b.bus;
    sum.proc_wait += b.proc_wait;
    sum.model_wait += b.model_wait;
    sum.transfer_phase += b.transfer_phase;
    sum.transfer_bus += b.transfer_bus;
  }
  if (head.pan.state().version != kFileVersion) state.SkipWithError("the MCU does not run the file's version");
  std::filesystem::remove_all(dir);

  const double n = double(state.iterations());
  state.counters["sim_s"] = sim / n;
  state.counters["bus_s"] = sum.bus / n;
  state.counters["proc_wait_s"] = sum.proc_wait / n;
  state.counters["model_wait_s"] = sum.model_wait / n;
  state.counters["transfer_ratio"] = sum.transfer_phase / sum.transfer_bus;
  state.counters["sim_over_wall"] = sim / wall;
}
BENCHMARK(BM_Upgrade64KiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

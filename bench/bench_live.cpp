// One ioctl round trip on "pantilt" through the live mount (a real ioctl(2)
// on dev/pantilt: the kernel's FUSE client, libfuse, a host task, the
// driver, and back) against the same call in-process (host::Process, the
// driver called on the caller's own thread), on the real clock, alternating
// the two call by call so that both meet the same conditions.
//
// Two calls: the cached position read (register 0x14A1: the driver answers
// from memory, no bus, no lock), which shows the mount's own cost, and the
// pan position read (0x1421), whose 4-byte transfer takes 232.5 us of bus
// time at 400 kHz on either path. Counters: median and p99 of each path in
// microseconds, and the ratios live / in-process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench_head.h"
#include "include/orv.h"
#include "host/fs/misc.h"
#include "host/fs/process.h"
#include "tools/orvsim/live/live_mount.h"
#include "tools/orvsim/live/misc_files.h"
#include "tools/orvsim/live/nodes.h"
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/orv_internal.h"

namespace {

namespace live = orvsim::live;
using Clock = std::chrono::steady_clock;

double quantile_us(std::vector<double>& ns, double q) {
  std::sort(ns.begin(), ns.end());
  return ns[static_cast<std::size_t>(q * double(ns.size() - 1))] / 1000.0;
}

// A mount of dev/ alone, served on a thread of its own.
class DevMount {
 public:
  DevMount() {
    char dir[] = "/tmp/orv_bench_live.XXXXXX";
    if (!::mkdtemp(dir)) return;
    dir_ = dir;
    auto root = std::make_shared<live::Directory>();
    root->add("dev", live::misc_directory());
    try {
      mount_ = std::make_unique<live::LiveMount>(root, live::MountOptions{dir_});
    } catch (const live::MountError& e) {
      error_ = e.what();
      return;
    }
    loop_ = std::thread([this] { mount_->serve(); });
  }
  ~DevMount() {
    if (mount_) {
      mount_->stop();
      loop_.join();
      mount_.reset();
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove(dir_, ec);
  }
  bool ok() const { return mount_ != nullptr; }
  const std::string& error() const { return error_; }
  std::filesystem::path node() const { return dir_ / "dev" / "pantilt"; }

 private:
  std::filesystem::path dir_;
  std::string error_ = "no scratch directory";
  std::unique_ptr<live::LiveMount> mount_;
  std::thread loop_;
};

void BM_IoctlRoundTrip(benchmark::State& state) {
  const std::uint16_t reg = static_cast<std::uint16_t>(state.range(0));
  orvbench::BenchHead head(host::ClockMode::Real);
  // The module's start registers "pantilt" once it has bound the pan MCU.
  const bool loaded = head.load();
  const auto names = host::misc_devices().names();
  if (!loaded || std::find(names.begin(), names.end(), "pantilt") == names.end()) {
    state.SkipWithError("module did not load, or its start did not register pantilt");
    return;
  }
  DevMount mount;
  if (!mount.ok()) {
    state.SkipWithError(("no FUSE mount can be made here: " + mount.error()).c_str());
    return;
  }
  const int live_fd = ::open(mount.node().c_str(), O_RDWR);
  host::Process user("bench");
  const int host_fd = user.open("pantilt");
  if (live_fd < 0 || host_fd < 0) {
    state.SkipWithError("pantilt does not open");
    return;
  }
  const orv_access_reg_req request{orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, reg), 0, 0, {}};
  const unsigned long host_rec = user.memory().put(request);

  std::vector<double> live_ns, host_ns;
  for (auto _ : state) {
    orv_access_reg_req req = request;
    const auto t0 = Clock::now();
    const int live_ret = ::ioctl(live_fd, ORV_IOC_ACCESS_REG, &req);
    const auto t1 = Clock::now();
    const long host_ret = user.ioctl(host_fd, ORV_IOC_ACCESS_REG, host_rec);
    const auto t2 = Clock::now();
    if (live_ret != 0 || host_ret != 0) {
      state.SkipWithError("ioctl failed");
      break;
    }
    live_ns.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
    host_ns.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count()));
  }
  ::close(live_fd);
  user.close(host_fd);
  if (live_ns.empty()) return;
  const double live_median = quantile_us(live_ns, 0.5), live_p99 = quantile_us(live_ns, 0.99);
  const double host_median = quantile_us(host_ns, 0.5), host_p99 = quantile_us(host_ns, 0.99);
  state.counters["inproc_median_us"] = host_median;
  state.counters["inproc_p99_us"] = host_p99;
  state.counters["live_median_us"] = live_median;
  state.counters["live_p99_us"] = live_p99;
  state.counters["ratio_median"] = live_median / host_median;
  state.counters["ratio_p99"] = live_p99 / host_p99;
}
BENCHMARK(BM_IoctlRoundTrip)
    ->ArgName("reg")
    ->Arg(ORV_REG_CACHED_POSITION)
    ->Arg(ORV_REG_POSITION)
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

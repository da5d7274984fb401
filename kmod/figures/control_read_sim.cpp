// The simulator's half of a figure of docs/kernel.md: one pan register read
// with the packet error code (register 0x1004, 4 bytes) through the control
// device, on the host's real clock, timed per call on the wall clock as the
// guest's orv_guest_check control-figures times it in the kernel.
//
//   control_read_sim [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_head.h"
#include "include/orv.h"
#include "host/fs/process.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  orvbench::BenchHead head(host::ClockMode::Real);
  if (!head.load()) {
    std::fprintf(stderr, "control_read_sim: the module did not load and bind the pan MCU (%d)\n", head.ret);
    return 1;
  }
  host::Process user("figure");
  const orv_access_reg_req req{orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, ORV_REG_FW_VERSION), 0, 0, {}};
  const unsigned long rec = user.memory().put(req);
  const int fd = user.open("pantilt");
  if (fd < 0) {
    std::fprintf(stderr, "control_read_sim: no control device (%d)\n", fd);
    return 1;
  }
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const long ret = user.ioctl(fd, ORV_IOC_ACCESS_REG, rec);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (ret != 0) {
      std::fprintf(stderr, "control_read_sim: read failed (%ld)\n", ret);
      return 1;
    }
  }
  user.close(fd);
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  std::printf("FIGURE pan register read through pantilt, simulator on the real clock (PEC, wire 232.5 us): "
              "n=%zu mean=%.1f us p50=%.1f us p99=%.1f us max=%.1f us\n",
              us.size(), sum / us.size(), us[us.size() / 2], us[us.size() * 99 / 100], us.back());
  return 0;
}

// The kernel's printing for the fuzz targets: printk formats its line and
// hands it, as the log shows it (`<L>text`, L the level, 4 without a
// marker), to the capture in force, if any; scnprintf formats; msleep
// returns at once (time stands still in a fuzz run).
#pragma once

#include <string>
#include <vector>

namespace fuzzshim {

// While one lives, printk's lines go to lines (one capture at a time).
struct KernelLogCapture {
  KernelLogCapture();
  ~KernelLogCapture();
  KernelLogCapture(const KernelLogCapture&) = delete;
  KernelLogCapture& operator=(const KernelLogCapture&) = delete;

  std::vector<std::string> lines;
};

}  // namespace fuzzshim

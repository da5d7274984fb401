// Counts the record writes that reach the pan MCU's bootloader, as its
// observer, for the upgrade's progress bar and the plot's mark of it: how
// many were taken, when the first and the latest arrived. Written from one
// thread (the transfer's), read from another.
#pragma once

#include <atomic>
#include <cstdint>

#include "hw/pan_bootloader.h"

namespace orvsim::demo {

class RecordCounter : public hw::PanRecordObserver {
 public:
  void record_write(const hw::PanRecordWrite& write) override {
    if (write.taken) taken_.fetch_add(1, std::memory_order_relaxed);
    if (writes_.load(std::memory_order_relaxed) == 0) first_.store(write.time.count(), std::memory_order_relaxed);
    latest_.store(write.time.count(), std::memory_order_relaxed);
    writes_.fetch_add(1, std::memory_order_release);
  }

  std::uint64_t writes() const { return writes_.load(std::memory_order_acquire); }  // refused ones too
  std::uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }
  hw::Time first() const { return hw::Time(first_.load(std::memory_order_relaxed)); }
  hw::Time latest() const { return hw::Time(latest_.load(std::memory_order_relaxed)); }

 private:
  std::atomic<std::uint64_t> writes_{0}, taken_{0};
  std::atomic<hw::Time::rep> first_{0}, latest_{0};
};

}  // namespace orvsim::demo

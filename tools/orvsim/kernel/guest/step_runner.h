// Carries out the steps of one script's plan in the guest, on a head that
// GuestHead has made fresh, telling orvsim what they print (frames.h).
#pragma once

#include <string>
#include <utility>

#include "frames.h"
#include "guest_head.h"
#include "kernel_log.h"
#include "leak_watch.h"
#include "plan.h"

namespace orvsim_guest {

class StepRunner {
 public:
  // `module`: what the load and unload steps load (orv, or a fixture).
  StepRunner(std::string module, GuestHead& head, Frames& frames, LeakWatch& leaks)
      : module_(std::move(module)), head_(head), frames_(frames), leaks_(leaks) {}

  // One step; throws StepFailure when it cannot be carried out.
  void run(const PlanStep& step);
  // The script's end: unloads the module if it is still loaded, and looks
  // for leaks.
  void finish();
  // Reports the kernel's fault reports logged since the last call.
  void collect_reports();

 private:
  void load();
  void unload();
  void advance(const PlanStep& step);
  void log();
  void bus();
  void records();
  void fwfile(const PlanStep& step);
  void fwfile_none(const PlanStep& step);
  void ioctl_access(const PlanStep& step);
  void poll(const PlanStep& step);
  void sysfs_read(const PlanStep& step);
  void sysfs_write(const PlanStep& step);

  std::string module_;
  GuestHead& head_;
  Frames& frames_;
  LeakWatch& leaks_;
  KernelLog log_;      // for the log step
  KernelLog reports_;  // for the kernel's fault reports
};

}  // namespace orvsim_guest

// Carries out the steps of one script's plan in the guest, on a head that
// GuestHead has made fresh, telling orvsim what they print (frames.h): the
// `hw` and `fault` steps through the responder, which holds the models, the
// rest with the guest kernel's own interfaces; every line formatted by the
// step library as the simulator formats it.
#pragma once

#include <string>
#include <utility>

#include "frames.h"
#include "guest_head.h"
#include "kernel_log.h"
#include "leak_watch.h"
#include "tools/orvsim/steps/script.h"

namespace guest {

class StepRunner {
 public:
  // `module`: what the load and unload steps load (orv, or a fixture).
  StepRunner(std::string module, GuestHead& head, Frames& frames, LeakWatch& leaks)
      : module_(std::move(module)), head_(head), frames_(frames), leaks_(leaks) {}

  // One step; throws StepFailure when it cannot be carried out.
  void run(const orvsim::Step& step);
  // The script's end: unloads the module if it is still loaded, and looks
  // for leaks.
  void finish();
  // Reports the kernel's fault reports logged since the last call.
  void collect_reports();

 private:
  void on(const orvsim::FwFileCopy& s);
  void on(const orvsim::FwFileGen& s);
  void on(const orvsim::FwFileNone& s);
  void on(const orvsim::Load& s);
  void on(const orvsim::Unload& s);
  void on(const orvsim::Advance& s);
  void on(const orvsim::Log& s);
  void on(const orvsim::Bus& s);
  void on(const orvsim::Records& s);
  void on(const orvsim::IoctlAccess& s);
  void on(const orvsim::IoctlSpeedcomp& s);
  void on(const orvsim::IoctlRaw& s);
  void on(const orvsim::Poll& s);
  void on(const orvsim::SysfsRead& s);
  void on(const orvsim::SysfsWrite& s);

  std::string module_;
  GuestHead& head_;
  Frames& frames_;
  LeakWatch& leaks_;
  KernelLog log_;      // for the log step
  KernelLog reports_;  // for the kernel's fault reports
};

}  // namespace guest

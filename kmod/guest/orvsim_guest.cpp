// orvsim_guest: the guest half of `orvsim run --kernel`. Runs the plans
// that orvsim wrote for its scripts (tools/orvsim/kernel/guest_plan.h:
// scripts, parsed here by the step library), each on a fresh head
// (guest_head.h), against the real kernel: insmod and rmmod of orv.ko, the
// real /dev/pantilt and sysfs files, the kernel's log, the responder's
// capture and the datacache module's records; and tells orvsim on the host
// what each step printed (frames.h), which judges the checks.
//
//   orvsim_guest [--module NAME] PLAN [[--module NAME] PLAN]...
//                               (NAME: what load loads in the plans after
//                               it, orv.ko by default)
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frames.h"
#include "guest_head.h"
#include "leak_watch.h"
#include "step_runner.h"
#include "tools/orvsim/steps/parser.h"

namespace {

using namespace guest;

// The clock source the kernel settles on. x86_64 under TCG switches to the
// TSC about two seconds after boot, once it has calibrated it against
// another clock, and logs it; the Malta's MIPS CP0 counter is the clock
// source before /init already.
#if defined(__mips__)
constexpr const char* kClockSource = "MIPS";
#else
constexpr const char* kClockSource = "tsc";
#endif

// Scripts start once the kernel has its clock source: their log holds none
// of the switch, and no wait of theirs straddles it. At most 10 s.
void wait_for_the_clock_source() {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    if (in >> name && name == kClockSource) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The steps until one cannot be carried out, then the script's end. The
// kernel's fault reports are collected after every step and at the end,
// kmemleak's after every unload and at the end.
void run_script(int index, const std::vector<orvsim::Step>& steps, const std::string& module, GuestHead& head,
                Frames& frames, LeakWatch& leaks) {
  frames.script(index);
  leaks.begin(index);
  try {
    head.reset();
  } catch (const StepFailure& e) {
    frames.step(steps.empty() ? 0 : steps.front().line);
    frames.error(std::string("the head cannot be set up: ") + e.what());
    frames.end(index);
    return;
  }
  StepRunner runner(module, head, frames, leaks);
  for (const orvsim::Step& step : steps) {
    frames.step(step.line);
    bool stopped = false;
    try {
      runner.run(step);
    } catch (const StepFailure& e) {
      frames.error(e.what());
      stopped = true;
    }
    runner.collect_reports();
    if (stopped) break;
  }
  frames.step(0);
  runner.finish();
  runner.collect_reports();
  frames.end(index);
}

// The plan's steps; a plan the parser refuses is orvsim's fault, not the
// script's, and ends the run.
std::vector<orvsim::Step> read_plan(const char* path) {
  orvsim::ParsedScript plan = orvsim::read_script(path);
  if (!plan.errors.empty()) throw std::runtime_error(plan.errors.front().text());
  return std::move(plan.script.steps);
}

}  // namespace

int main(int argc, char** argv) {
  std::string module = "orv";
  std::vector<std::pair<std::string, std::string>> plans;  // module, plan file
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--module" && i + 1 < argc) module = argv[++i];
    else plans.emplace_back(module, argv[i]);
  }
  if (plans.empty()) {
    std::fprintf(stderr, "usage: orvsim_guest [--module NAME] PLAN [[--module NAME] PLAN]...\n");
    return 2;
  }
  Frames frames;
  try {
    wait_for_the_clock_source();
    GuestHead head;
    LeakWatch leaks(frames);
    for (std::size_t i = 0; i < plans.size(); ++i)
      run_script(static_cast<int>(i), read_plan(plans[i].second.c_str()), plans[i].first, head, frames, leaks);
    leaks.finish();
  } catch (const std::exception& e) {
    frames.note(std::string("orvsim_guest: ") + e.what());
    return 1;
  }
  return 0;
}

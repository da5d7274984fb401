// orvsim_guest: the guest half of `orvsim run --kernel`. Runs the plans
// that orvsim wrote for its scripts (tools/orvsim/kernel/guest_plan.h:
// scripts, parsed here by the step library), each on a fresh head
// (guest_head.h), against the real kernel: insmod and rmmod of orv.ko, the
// real /dev/pantilt and sysfs files, the kernel's log, the responder's
// capture and the datacache module's records; and tells orvsim on the host
// what each step printed (frames.h), which judges the checks.
//
//   orvsim_guest PLAN...
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "frames.h"
#include "guest_head.h"
#include "step_runner.h"
#include "tools/orvsim/steps/parser.h"

namespace {

using namespace guest;

// Under TCG the kernel switches to the TSC clock source about two seconds
// after boot, once it has calibrated it against another clock, and logs
// it. Scripts start after that: their log holds none of it, and no wait
// of theirs straddles the switch. At most 10 s.
void wait_for_the_clock_source() {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    if (in >> name && name == "tsc") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The steps until one cannot be carried out, then the script's end. The
// kernel's fault reports are collected after every step and at the end.
void run_script(int index, const std::vector<orvsim::Step>& steps, GuestHead& head, Frames& frames) {
  frames.script(index);
  try {
    head.reset();
  } catch (const StepFailure& e) {
    frames.step(steps.empty() ? 0 : steps.front().line);
    frames.error(std::string("the head cannot be set up: ") + e.what());
    frames.end(index);
    return;
  }
  StepRunner runner(head, frames);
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
  if (argc < 2) {
    std::fprintf(stderr, "usage: orvsim_guest PLAN...\n");
    return 2;
  }
  Frames frames;
  try {
    wait_for_the_clock_source();
    GuestHead head;
    for (int i = 1; i < argc; ++i) run_script(i - 1, read_plan(argv[i]), head, frames);
  } catch (const std::exception& e) {
    frames.note(std::string("orvsim_guest: ") + e.what());
    return 1;
  }
  return 0;
}

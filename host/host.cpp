#include "host/host.h"

#include <cstdio>
#include <cstdlib>

#include "host/locking/report.h"

namespace host {
namespace {
Host* the_host = nullptr;
}

Host::Host(HostOptions options) : clock_(make_clock(options.clock, options.serial)), jiffies_(options.hz) {
  if (the_host) {
    std::fprintf(stderr, "orv host: a host is already running\n");
    std::abort();
  }
  the_host = this;
  clear_reports();
  main_ = std::make_unique<ClockThread>("main");
}

Host::~Host() {
  // From here on services are looked up under the lock, as they go.
  {
    std::lock_guard g(services_lock_);
    tearing_down_ = true;
    for (void (*forget)() : slots_) forget();
  }
  // Services go in reverse order of creation, while the clock still runs:
  // those with threads of their own stop and join them first.
  while (!services_.empty()) services_.pop_back();
  main_.reset();
  the_host = nullptr;
}

Host& Host::current() {
  if (!the_host) {
    std::fprintf(stderr, "orv host: kernel API used with no host running\n");
    std::abort();
  }
  return *the_host;
}

bool Host::running() { return the_host != nullptr; }

void Host::advance_to(Time deadline) { sleep_until(deadline, "advance", Order::Settle); }

Clock& host_clock() { return Host::current().clock(); }

Task& require_task(const char* what) {
  Task* t = current_task();
  if (!t) {
    std::fprintf(stderr, "orv host: %s from a thread not known to the clock\n", what);
    std::abort();
  }
  return *t;
}

}  // namespace host

// The host: one instance stands in for the running kernel. It owns the clock,
// the log, the bus capture and every subsystem (I2C core, timers, ...).
// Subsystems are services created on first use and destroyed in reverse
// order when the host goes, before the clock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "hw/capture.h"
#include "host/printk/log.h"
#include "host/time/clock.h"
#include "host/time/jiffies.h"

namespace host {

struct HostOptions {
  ClockMode clock = ClockMode::Virtual;
  // Virtual clock only: one task runs at a time, so that runs with several
  // tasks replay exactly (host/time/clock.h).
  bool serial = false;
  // CONFIG_HZ: the tick that msleep and the jiffies timeouts run on.
  unsigned hz = Jiffies::kTargetHz;
};

class Host {
 public:
  // Boots the host; the calling thread joins the clock as task "main".
  explicit Host(HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host& current();
  static bool running();

  Clock& clock() { return *clock_; }
  const Jiffies& jiffies() const { return jiffies_; }
  Log& log() { return log_; }
  hw::Capture& capture() { return capture_; }
  Time now() const { return clock_->now(); }

  // "Advance to T, then let everything settle": the calling task sleeps
  // until `deadline` and resumes only after every event due by then has run
  // and every task has blocked again.
  void advance_to(Time deadline);
  void advance(Time duration) { advance_to(time_add_safe(now(), duration)); }

  // The subsystem of type T, created on first use. A service's constructor
  // may itself ask for the services it builds on (the lock is recursive).
  // Once made, a service is found without the lock: every kernel API call
  // asks for one, the sampling pass some forty times.
  template <class T>
  T& service() {
    if (T* known = ServiceSlot<T>::ptr.load(std::memory_order_acquire)) return *known;
    std::lock_guard g(services_lock_);
    for (auto& [key, ptr] : services_)
      if (key == &ServiceKey<T>::id) return remember(static_cast<Holder<T>*>(ptr.get())->value);
    auto holder = std::make_unique<Holder<T>>();
    T& ref = holder->value;
    services_.emplace_back(&ServiceKey<T>::id, std::move(holder));
    return remember(ref);
  }

 private:
  // One address per service type: a cheaper key than type_index, whose
  // comparison falls back to comparing names.
  template <class T>
  struct ServiceKey {
    static constexpr char id = 0;
  };
  // The running host's service of type T (one host runs at a time), or
  // nullptr before it is made and from the start of the host's teardown.
  template <class T>
  struct ServiceSlot {
    static inline std::atomic<T*> ptr{nullptr};
    static void forget() { ptr.store(nullptr, std::memory_order_release); }
  };
  // Under services_lock_.
  template <class T>
  T& remember(T& service) {
    if (!tearing_down_ && !ServiceSlot<T>::ptr.load(std::memory_order_relaxed)) {
      ServiceSlot<T>::ptr.store(&service, std::memory_order_release);
      slots_.push_back(&ServiceSlot<T>::forget);
    }
    return service;
  }
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <class T>
  struct Holder : HolderBase {
    T value;
  };

  std::unique_ptr<Clock> clock_;
  Jiffies jiffies_;
  Log log_;
  hw::Capture capture_;
  std::recursive_mutex services_lock_;
  std::vector<std::pair<const char*, std::unique_ptr<HolderBase>>> services_;
  std::vector<void (*)()> slots_;  // the ServiceSlots filled, to empty them at teardown
  bool tearing_down_ = false;
  std::unique_ptr<ClockThread> main_;
};

Clock& host_clock();
// The calling thread's task; reports and aborts when the thread is not known
// to the clock, since such a thread cannot take part in blocking.
Task& require_task(const char* what);

}  // namespace host

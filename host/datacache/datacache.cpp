/*
 * Stores named fixed-size records and hands each write to the observers. The C entry points at the
 * end go through get() to the one Datacache, whose constructor publishes it in an atomic pointer.
 * create() turns a name into a handle, which is the record's index in records_; write() uses that
 * index directly, while readers search by name and receive copies. lock_ covers records, pending
 * failures and observers alike.
 */
#include "host/datacache/datacache.h"

#include <atomic>

#include "host/locking/context.h"
#include "host/host.h"
#include "host/locking/report.h"

extern "C" {
#include <datacache.h>
#include <linux/errno.h>
}

namespace host {
namespace {
// The running host's datacache: writes skip the host's service look-up.
std::atomic<Datacache*> instance{nullptr};
}  // namespace

Datacache::Datacache() { instance.store(this, std::memory_order_release); }
Datacache::~Datacache() { instance.store(nullptr, std::memory_order_release); }

Datacache& Datacache::get() {
  if (Datacache* d = instance.load(std::memory_order_acquire)) return *d;
  return Host::current().service<Datacache>();
}

int Datacache::create(const char* name, int flags, unsigned size, int depth) {
  if (!name) return -TARGET_EINVAL;
  // Looking one character past the limit tells a name of exactly 64 characters, which is accepted,
  // from a longer one, without scanning further.
  const std::size_t len = strnlen(name, kMaxName + 1);
  if (len == 0 || len > kMaxName || size == 0 || size > kMaxSize) return -TARGET_EINVAL;
  const std::string key(name, len);

  std::lock_guard g(lock_);
  // A pending failure is used up here, after the argument checks, so an invalid call does not
  // consume it. It also precedes the search, so it hits names that already exist.
  if (auto it = failures_.find(key); it != failures_.end()) {
    const int error = it->second;
    failures_.erase(it);
    return error;
  }
  for (const Record& r : records_)
    if (r.name == key) return r.size == size ? r.handle : -TARGET_EINVAL;
  Record r;
  r.name = key;
  r.handle = static_cast<int>(records_.size());
  r.size = size;
  r.flags = flags;
  // A depth of 0 or -3 becomes 1, so write() never pops from an empty history.
  r.depth = depth > 0 ? static_cast<unsigned>(depth) : 1;
  records_.push_back(std::move(r));
  return records_.back().handle;
}

int Datacache::write(int handle, int flags, const void* record, const datacache_time& time) {
  might_sleep("datacache_write");
  const Time at = Host::current().now();
  std::lock_guard g(lock_);
  if (handle < 0 || static_cast<std::size_t>(handle) >= records_.size() || !record) {
    report(ReportKind::Usage, "datacache_write with handle " + std::to_string(handle) +
                                  (record ? "" : " and no record") +
                                  ": not a record of the datacache");
    return -TARGET_EINVAL;
  }
  Record& r = records_[static_cast<std::size_t>(handle)];
  Entry e;
  e.at = at;
  e.stamp_sec = time.sec;
  e.stamp_nsec = time.nsec;
  e.flags = flags;
  e.seq = ++r.writes;
  const auto* bytes = static_cast<const std::uint8_t*>(record);
  e.bytes.assign(bytes, bytes + r.size);
  // With depth 2, the third write drops the entry with seq 1 and leaves 2 and 3.
  if (r.history.size() == r.depth) r.history.pop_front();
  r.history.push_back(e);
  // The entry is moved only after history has its copy; the reverse order would store an emptied
  // one.
  r.last = std::move(e);
  for (Observer* o : observers_) o->written(r);
  return 0;
}

std::optional<Datacache::Record> Datacache::find(std::string_view name) const {
  std::lock_guard g(lock_);
  for (const Record& r : records_)
    if (r.name == name) return r;
  return std::nullopt;
}

std::vector<std::string> Datacache::names() const {
  std::lock_guard g(lock_);
  std::vector<std::string> out;
  for (const Record& r : records_) out.push_back(r.name);
  return out;
}

std::uint64_t Datacache::writes(std::string_view name) const {
  std::lock_guard g(lock_);
  for (const Record& r : records_)
    if (r.name == name) return r.writes;
  return 0;
}

void Datacache::fail_create(std::string name, int error) {
  std::lock_guard g(lock_);
  failures_[std::move(name)] = error;
}

Datacache::Observation Datacache::observe(Observer& observer) {
  std::lock_guard g(lock_);
  observers_.push_back(&observer);
  // Built directly in the caller's object, so no temporary's destructor calls forget() while lock_
  // is held.
  return Observation(*this, observer);
}

void Datacache::forget(Observer& observer) {
  // Waits for a write in progress, so the observer gets no further calls once this returns.
  std::lock_guard g(lock_);
  std::erase(observers_, &observer);
}

}  // namespace host

extern "C" {

int datacache_create(const char* name, int flags, unsigned int size, int depth) {
  return host::Datacache::get().create(name, flags, size, depth);
}

int datacache_write(int handle, int flags, const void* record, struct datacache_time time) {
  return host::Datacache::get().write(handle, flags, record, time);
}

}  // extern "C"

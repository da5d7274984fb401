/*
 * Collects datacache writes on one side and hands them out on the other, under one mutex.
 * written() appends decoded values to histories that only grow, while the pending list holds one
 * line per record name until take_changes() empties it.
 */
#include "tools/orvsim/demo/motion_trace.h"

#include <algorithm>

#include "tools/orvsim/records.h"

namespace orvsim::demo {

void MotionTrace::written(const host::Datacache::Record& record) {
  if (!record.last) return;
  const host::Datacache::Entry& entry = *record.last;
  std::lock_guard lock(mutex_);
  ++writes_;
  if (record.name == "position") {
    if (auto v = decode_position(entry.bytes)) positions_.push_back({entry.at, *v});
  } else if (record.name == "pt_speed") {
    if (auto v = decode_speed(entry.bytes)) speeds_.push_back({entry.at, *v});
  }
  RecordChange change{entry.at, record_line(record)};
  // Removing the old entry and appending the new one keeps the list in order of latest write:
  // position, pt_speed, position leaves pt_speed, then position. Display::flush relies on that
  // order when it merges.
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.name == record.name; });
  if (it != pending_.end()) pending_.erase(it);
  pending_.push_back({record.name, std::move(change)});
}

std::vector<TimedPosition> MotionTrace::positions() const {
  std::lock_guard lock(mutex_);
  return positions_;
}

std::vector<TimedSpeed> MotionTrace::speeds() const {
  std::lock_guard lock(mutex_);
  return speeds_;
}

std::uint64_t MotionTrace::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<RecordChange> MotionTrace::take_changes() {
  std::lock_guard lock(mutex_);
  std::vector<RecordChange> out;
  out.reserve(pending_.size());
  for (Pending& p : pending_) out.push_back(std::move(p.change));
  pending_.clear();
  return out;
}

}  // namespace orvsim::demo

// Every write of the motion records as it happens, taken from the datacache
// as its observer: the driver keeps a history of only the last few writes,
// the plot needs all of them.
//
// It keeps the decoded positions and speeds of every write of "position"
// and "pt_speed", with the host time of the write, and for the display the
// `records` line of each record written since the display last asked.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hw/sim_time.h"
#include "host/datacache/datacache.h"
#include "tools/orvsim/demo/record_decoder.h"

namespace orvsim::demo {

struct TimedPosition {
  hw::Time at{};
  PositionValue value;
};

struct TimedSpeed {
  hw::Time at{};
  SpeedValue value;
};

// A record's line as `records` prints it, as of its latest write.
struct RecordChange {
  hw::Time at{};
  std::string line;
};

class MotionTrace : public host::Datacache::Observer {
 public:
  void written(const host::Datacache::Record& record) override;

  std::vector<TimedPosition> positions() const;
  std::vector<TimedSpeed> speeds() const;
  std::uint64_t writes() const;  // of any record

  // The records written since the last call, each once with its latest
  // value, in the order of those writes.
  std::vector<RecordChange> take_changes();

 private:
  struct Pending {
    std::string name;
    RecordChange change;
  };

  mutable std::mutex mutex_;
  std::vector<TimedPosition> positions_;
  std::vector<TimedSpeed> speeds_;
  std::vector<Pending> pending_;
  std::uint64_t writes_ = 0;
};

}  // namespace orvsim::demo

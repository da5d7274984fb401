// `orvctl watch`: the datacache records of a live mount as they change.
//
// The mount keeps each record's latest writes by sequence number
// (sys/kernel/datacache/history/RECORD/SEQ, docs/live.md); the watch prints
// the current value of each record, then every write after it, in order,
// one line each:
//   record move seq=3 flags=0x45 panSpeed=1000 tiltSpeed=0 tiltTarget=0 panTarget=16200
// with the fields of the records of include/orv.h (flags in hexadecimal,
// the rest in decimal); a record of another size shows its 32-bit words.
// Writes that fell out of the history between two looks are reported on
// standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace orvctl {

struct WatchOptions {
  std::filesystem::path datacache;   // the mount's sys/kernel/datacache
  std::vector<std::string> records;  // empty: every record there
  std::uint64_t count = 0;           // stop after this many lines; 0: run until interrupted
  std::chrono::milliseconds interval{10};
};

// Throws Failure when the records cannot be read.
void watch(const WatchOptions& options, std::ostream& out, std::ostream& err);

// The line of one record's value (without the newline).
std::string record_line(const std::string& name, std::uint64_t seq, const std::string& bytes);

}  // namespace orvctl

// printk's ring buffer: records of (time, level, text), rendered as dmesg
// does with a level prefix, `<L>text`. Bounded: the oldest records go first.
//
// Lines and continuations as in Linux 4.9: a message that does not end in a
// newline leaves its record open for its task. A KERN_CONT message from
// that task appends to it; any other message closes it first. A KERN_CONT
// message that finds no open line of its own task is a record of its own at
// the default level (an empty one is dropped).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "hw/sim_time.h"

namespace host {

struct LogRecord {
  hw::Time time;
  int level;
  std::string text;  // without the trailing newline
  std::string render() const;  // "<L>text"
};

class Log {
 public:
  explicit Log(std::size_t capacity = 16384) : capacity_(capacity) {}

  // Stores one printk message (with its level marker, if any) printed at
  // `now` by `task` (the task's identity only; nullptr for a thread not
  // known to the clock).
  void printk(hw::Time now, const char* message, const void* task = nullptr);

  struct Cursor {
    std::uint64_t next = 0;
  };
  Cursor cursor() const;  // sees only records appended later
  Cursor start() const { return Cursor{}; }
  std::vector<LogRecord> read_new(Cursor& cursor) const;
  std::vector<LogRecord> all() const;
  std::vector<std::string> lines() const;  // every record, rendered

 private:
  mutable std::mutex lock_;
  std::size_t capacity_;
  std::deque<LogRecord> ring_;
  std::uint64_t first_ = 0;  // sequence number of ring_.front()
  bool open_ = false;            // ring_.back() did not end in a newline
  const void* open_task_ = nullptr;  // and was printed by this task
};

// The kernel's vsnprintf, which differs from the C library's in places
// ("%#x" of 0 prints "0x0"). Returns the length the full text would have.
int kvsnprintf(char* buf, std::size_t size, const char* fmt, va_list args);
std::string kformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace host

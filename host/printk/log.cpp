/*
 * Keeps printk messages in a bounded deque and hands them out as records or rendered lines. The C
 * entry point formats into a stack buffer and passes the text, the host's time and the calling
 * task to Log::printk, which strips level markers, joins continuations and drops the oldest record
 * when over capacity. Readers hold a cursor, a sequence number counted across drops, so eviction
 * does not shift it; lock_ covers the ring and its counters.
 */
#include "host/printk/log.h"

#include <cstdarg>

#include "host/host.h"

extern "C" {
#include <linux/printk.h>
}

namespace host {

std::string LogRecord::render() const {
  return "<" + std::to_string(level) + ">" + text;
}

void Log::printk(hw::Time now, const char* message, const void* task) {
  int level = MESSAGE_LOGLEVEL_DEFAULT;
  bool cont = false;
  // Level markers: KERN_SOH followed by a digit, 'd' (default) or 'c' (continuation).
  while (message[0] == '\001' && message[1]) {
    char c = message[1];
    if (c >= '0' && c <= '7') level = c - '0';
    else if (c == 'c') cont = true;
    message += 2;
  }
  std::string text(message);
  const bool newline = !text.empty() && text.back() == '\n';
  if (newline) text.pop_back();

  std::lock_guard g(lock_);
  if (cont && open_ && open_task_ == task && !ring_.empty()) {
    ring_.back().text += text;
    open_ = !newline;
    return;
  }
  open_ = false;
  if (cont && text.empty()) return;
  ring_.push_back(LogRecord{now, level, std::move(text)});
  open_ = !newline;
  open_task_ = task;
  if (ring_.size() > capacity_) {
    ring_.pop_front();
    ++first_;
  }
}

Log::Cursor Log::cursor() const {
  std::lock_guard g(lock_);
  return Cursor{first_ + ring_.size()};
}

std::vector<LogRecord> Log::read_new(Cursor& cursor) const {
  std::lock_guard g(lock_);
  std::uint64_t end = first_ + ring_.size();
  // A reader that fell behind resumes at the oldest kept record: with next at 2 and first_ at 5,
  // reading starts at 5 and records 2 to 4 are skipped.
  std::uint64_t from = cursor.next < first_ ? first_ : cursor.next;
  std::vector<LogRecord> out;
  for (std::uint64_t i = from; i < end; ++i) out.push_back(ring_[i - first_]);
  cursor.next = end;
  return out;
}

std::vector<LogRecord> Log::all() const {
  std::lock_guard g(lock_);
  return {ring_.begin(), ring_.end()};
}

std::vector<std::string> Log::lines() const {
  std::vector<std::string> out;
  for (const auto& r : all()) out.push_back(r.render());
  return out;
}

}  // namespace host

extern "C" int printk(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = host::kvsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  host::Host& host = host::Host::current();
  host.log().printk(host.now(), buf, host::current_task());
  return n;
}

#include "kernel_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace guest {
namespace {

struct Pattern {
  std::string_view start;
  const char* kind;
};

// The first lines of the kernel's own fault reports, the more particular
// first: lockdep's, might_sleep's and the debug objects' before the WARNING
// or BUG they come as, the checkers turning themselves off.
constexpr std::array<Pattern, 25> kReportStarts{{
    {"WARNING: possible circular locking dependency", "lockdep"},
    {"WARNING: possible recursive locking", "lockdep"},
    {"WARNING: inconsistent lock state", "lockdep"},
    {"WARNING: bad unlock balance", "lockdep"},
    {"WARNING: held lock freed", "lockdep"},
    {"WARNING: lock held when returning to user space", "lockdep"},
    {"WARNING: suspicious RCU usage", "lockdep"},
    {"DEBUG_LOCKS_WARN_ON", "lockdep"},
    {"INFO: trying to register non-static key", "lockdep"},
    {"BUG: sleeping function called from invalid context", "might_sleep"},
    {"BUG: scheduling while atomic", "might_sleep"},
    {"ODEBUG:", "debug-objects"},
    {"kmemleak: Kernel memory leak detector disabled", "leak"},
    {"INFO: task ", "hung-task"},
    {"rcu: INFO:", "stall"},
    {"watchdog: BUG:", "stall"},
    {"WARNING:", "warning"},
    {"BUG:", "bug"},
    {"kernel BUG at", "bug"},
    {"Oops", "oops"},
    {"general protection fault", "oops"},
    {"UBSAN:", "bug"},
    {"list_add corruption", "corruption"},
    {"list_del corruption", "corruption"},
    {"refcount_t:", "corruption"},
}};

// SLUB's debug checks: "BUG CACHE (TAINT): WHAT" (a red zone or poison
// overwritten, a double free).
bool slub_report(std::string_view text) {
  if (!text.starts_with("BUG ")) return false;
  const std::size_t paren = text.find(" (");
  return paren != std::string_view::npos && text.find("): ", paren) != std::string_view::npos;
}

std::optional<KernelMessage> parse(std::string_view record) {
  const std::size_t semicolon = record.find(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  const int pri = std::stoi(std::string(record.substr(0, record.find(','))));
  if (pri >> 3 != 0) return std::nullopt;  // written by user space
  std::string_view text = record.substr(semicolon + 1);
  text = text.substr(0, text.find('\n'));  // dictionary lines follow
  return KernelMessage{pri & 7, std::string(text)};
}

}  // namespace

std::optional<std::string> KernelMessage::report_kind() const {
  if (slub_report(text)) return "slub";
  for (const Pattern& p : kReportStarts)
    if (std::string_view(text).starts_with(p.start)) return p.kind;
  return std::nullopt;
}

KernelLog::KernelLog() : fd_(::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("cannot open /dev/kmsg");
  ::lseek(fd_, 0, SEEK_END);
}

KernelLog::~KernelLog() { ::close(fd_); }

std::vector<KernelMessage> KernelLog::read_new() {
  std::vector<KernelMessage> out;
  std::array<char, 8192> buf{};
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && errno == EPIPE) continue;  // overwritten before we read it: go on with the next
    if (n <= 0) break;                      // EAGAIN: nothing more
    if (auto m = parse(std::string_view(buf.data(), static_cast<std::size_t>(n)))) out.push_back(*m);
  }
  return out;
}

}  // namespace guest

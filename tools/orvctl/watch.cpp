/*
 * Follows records by polling their history directories. watch() first prints the current value of
 * each record and notes its newest sequence number in `seen`; then it sleeps, lists each history
 * again and prints the entries above that number. Listing and reading are separate steps, so an
 * entry can vanish in between, and read_all() reports that as nullopt rather than as an error.
 */
#include "tools/orvctl/watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "tools/orvctl/failure.h"
#include "tools/orvsim/steps/record_fields.h"

namespace orvctl {
namespace {

namespace fs = std::filesystem;

// The whole file, or nullopt when it is gone (ENOENT); other errors throw.
std::optional<std::string> read_all(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw Failure("open " + path.string(), errno);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // close() may overwrite errno, so the cause of the failed read is saved first.
      const int e = errno;
      ::close(fd);
      throw Failure("read " + path.string(), e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The sequence numbers the history of `record` keeps, in order.
std::vector<std::uint64_t> kept(const fs::path& history) {
  std::error_code ec;
  std::vector<std::uint64_t> seqs;
  for (const auto& e : fs::directory_iterator(history, ec)) {
    const std::string name = e.path().filename();
    std::uint64_t seq = 0;
    const auto [end, perr] = std::from_chars(name.data(), name.data() + name.size(), seq);
    // Only names that are a number from end to end count: "12" is taken, "12.tmp" is skipped.
    if (perr == std::errc{} && end == name.data() + name.size()) seqs.push_back(seq);
  }
  if (ec) throw Failure("list " + history.string(), ec.value());
  // Directory order is unspecified. Sorting as numbers puts 9 before 10, which sorting the names
  // as text would not, and watch() relies on ascending order.
  std::sort(seqs.begin(), seqs.end());
  return seqs;
}

}  // namespace

std::string record_line(const std::string& name, std::uint64_t seq, const std::string& bytes) {
  return "record " + name + " seq=" + std::to_string(seq) +
         orvsim::record_fields(name, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

void watch(const WatchOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<std::string> records = options.records;
  if (records.empty()) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(options.datacache, ec))
      if (e.is_regular_file()) records.push_back(e.path().filename());
    if (ec) throw Failure("list " + options.datacache.string(), ec.value());
    std::sort(records.begin(), records.end());
  }

  std::uint64_t lines = 0;
  // Returns true once the requested number of lines is out, and the caller then stops. A count of
  // 0 ends the condition early, so it never stops the watch. The flush lets a reader at the other
  // end of a pipe see each line at once.
  auto print = [&](const std::string& line) {
    out << line << std::endl;
    return options.count && ++lines >= options.count;
  };

  // Each record's value now, and the last write seen.
  std::map<std::string, std::uint64_t> seen;
  for (const std::string& r : records) {
    const std::optional<std::string> value = read_all(options.datacache / r);
    if (!value) throw Failure("read " + (options.datacache / r).string(), ENOENT);
    const std::vector<std::uint64_t> seqs = kept(options.datacache / "history" / r);
    // With an empty history the count starts at 0, so a first write numbered 1 is printed without
    // a report of missed ones.
    seen[r] = seqs.empty() ? 0 : seqs.back();
    if (print(record_line(r, seen[r], *value))) return;
  }
  for (;;) {
    std::this_thread::sleep_for(options.interval);
    for (const std::string& r : records) {
      const fs::path history = options.datacache / "history" / r;
      for (const std::uint64_t seq : kept(history)) {
        if (seq <= seen[r]) continue;
        const std::optional<std::string> value = read_all(history / std::to_string(seq));
        if (!value) continue;  // fell out of the history since the listing
        // Sequence numbers rise by one per write: after 3, finding 7 means that 4, 5 and 6 were
        // missed, 7 - 3 - 1 = 3. An entry that vanished above did not advance `seen`, so it is
        // counted here when a later one is read.
        if (seq > seen[r] + 1)
          err << "orvctl: watch: " << (seq - seen[r] - 1) << " writes of " << r << " missed" << std::endl;
        seen[r] = seq;
        if (print(record_line(r, seq, *value))) return;
      }
    }
  }
}

}  // namespace orvctl

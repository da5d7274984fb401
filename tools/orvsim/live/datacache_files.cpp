/*
 * Serves the host's datacache as nodes made afresh at each find. A file node holds no bytes: its
 * callbacks look the record up by name whenever it is read or its time is asked for, so a node
 * that outlives its record, or a write no longer kept, reads as zeros. The size is fixed when the
 * node is made. The nodes refer to the datacache, which has to outlive them.
 */
#include "tools/orvsim/live/datacache_files.h"

#include <charconv>
#include <string>
#include <vector>

#include "host/datacache/datacache.h"
#include "tools/orvsim/live/nodes.h"

namespace orvsim::live {
namespace {

using Record = host::Datacache::Record;
using Entry = host::Datacache::Entry;

constexpr std::string_view kHistory = "history";

// A binary file of one record's size, read afresh at each read from 0.
NodePtr record_file(unsigned size, std::function<std::optional<Entry>()> entry, WallClock wall) {
  ContentFile::Ops ops;
  ops.perm = 0444;
  ops.size = size;
  ops.show = [size, entry](std::string& out) {
    const std::optional<Entry> e = entry();
    // The zeros stand when there is no entry, so the file keeps its full size; an entry replaces
    // them.
    out.assign(size, '\0');
    if (e) out.assign(reinterpret_cast<const char*>(e->bytes.data()), e->bytes.size());
    return 0;
  };
  ops.mtime = [entry, wall] {
    const std::optional<Entry> e = entry();
    // Without an entry this is the default time point, which LiveFs::stat_of shows as the start of
    // the mount.
    return e ? wall.at(e->at) : std::chrono::system_clock::time_point{};
  };
  return std::make_shared<ContentFile>(std::move(ops));
}

std::optional<std::uint64_t> parse_seq(std::string_view name) {
  std::uint64_t seq = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), seq);
  // Each write has exactly one name: 7 is accepted, while 07, 0, 7x, an empty name and a number
  // beyond 64 bits are refused.
  if (ec != std::errc{} || end != name.data() + name.size() || name.starts_with('0')) return std::nullopt;
  return seq;
}

// history/<record>/: one file per write still kept.
class RecordHistory final : public Node {
 public:
  RecordHistory(host::Datacache& dc, std::string name, WallClock wall)
      : dc_(dc), name_(std::move(name)), wall_(wall) {}
  NodeAttr attr() const override { return {NodeType::Directory, 0755}; }
  std::vector<std::string> names() const override {
    std::vector<std::string> out;
    if (const std::optional<Record> r = dc_.find(name_))
      for (const Entry& e : r->history) out.push_back(std::to_string(e.seq));
    return out;
  }
  NodePtr find(std::string_view name) const override {
    const std::optional<std::uint64_t> seq = parse_seq(name);
    const std::optional<Record> r = dc_.find(name_);
    if (!seq || !r || !entry(*r, *seq)) return nullptr;
    // The callback takes the name by value and the datacache by reference, not this directory,
    // which may be gone before the file is.
    return record_file(
        r->size,
        [&dc = dc_, record = name_, seq = *seq]() -> std::optional<Entry> {
          const std::optional<Record> now = dc.find(record);
          if (!now) return std::nullopt;
          const Entry* e = entry(*now, seq);
          // The entry found lies inside the local record, so it is copied out before that goes.
          return e ? std::optional<Entry>(*e) : std::nullopt;
        },
        wall_);
  }

 private:
  static const Entry* entry(const Record& r, std::uint64_t seq) {
    for (const Entry& e : r.history)
      if (e.seq == seq) return &e;
    return nullptr;
  }

  host::Datacache& dc_;
  std::string name_;
  WallClock wall_;
};

class HistoryDirectory final : public Node {
 public:
  HistoryDirectory(host::Datacache& dc, WallClock wall) : dc_(dc), wall_(wall) {}
  NodeAttr attr() const override { return {NodeType::Directory, 0755}; }
  std::vector<std::string> names() const override { return dc_.names(); }
  NodePtr find(std::string_view name) const override {
    if (!dc_.find(name)) return nullptr;
    return std::make_shared<RecordHistory>(dc_, std::string(name), wall_);
  }

 private:
  host::Datacache& dc_;
  WallClock wall_;
};

class DatacacheDirectory final : public Node {
 public:
  DatacacheDirectory(host::Datacache& dc, WallClock wall) : dc_(dc), wall_(wall) {}
  NodeAttr attr() const override { return {NodeType::Directory, 0755}; }
  std::vector<std::string> names() const override {
    std::vector<std::string> out;
    for (std::string& n : dc_.names())
      if (n != kHistory) out.push_back(std::move(n));
    out.emplace_back(kHistory);
    return out;
  }
  NodePtr find(std::string_view name) const override {
    if (name == kHistory) return std::make_shared<HistoryDirectory>(dc_, wall_);
    const std::optional<Record> r = dc_.find(name);
    if (!r) return nullptr;
    return record_file(
        r->size,
        [&dc = dc_, record = std::string(name)]() -> std::optional<Entry> {
          const std::optional<Record> now = dc.find(record);
          // A record not written yet has no last entry and reads as zeros.
          return now ? now->last : std::nullopt;
        },
        wall_);
  }

 private:
  host::Datacache& dc_;
  WallClock wall_;
};

}  // namespace

NodePtr datacache_directory(host::Host& host) {
  // The clock's base is taken once here, so all mtimes below share it.
  return std::make_shared<DatacacheDirectory>(host.service<host::Datacache>(), WallClock(host));
}

}  // namespace orvsim::live

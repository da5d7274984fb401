/*
 * Creates and writes records through ioctls on the test device, then compares the results with the
 * value and history files under /sys/kernel/datacache. The creation checks must run first: the
 * write checks use the handles and sizes they set up. Because handles are expected to count from
 * 0, the suite needs a kernel in which no record exists yet. If the device does not open, the
 * suite stops after that one failed check.
 */
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "guest_io.h"
#include "suites.h"
#include "uapi/datacache_history.h"
#include "uapi/datacache_test.h"

namespace guest {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Call {
  int ret;
  int err;
};

Call create(const Fd& dev, const std::string& name, unsigned size, int depth = 10) {
  datacache_test_create c{};
  // The struct starts zeroed and at most 79 characters are copied, so the name stays
  // NUL-terminated. The 65-character name used below still passes through whole, so its refusal
  // comes from the module and not from truncation here.
  std::strncpy(c.name, name.c_str(), sizeof c.name - 1);
  c.size = size;
  c.depth = depth;
  const int ret = ::ioctl(dev.get(), DATACACHE_TEST_CREATE, &c);
  return {ret, ret < 0 ? errno : 0};
}

Call write(const Fd& dev, int handle, const Bytes& record, std::uint32_t sec = 0, std::uint32_t nsec = 0) {
  datacache_test_write w{};
  w.handle = handle;
  w.stamp_sec = sec;
  w.stamp_nsec = nsec;
  w.record = reinterpret_cast<std::uintptr_t>(record.data());
  // An empty record gives len 0, which the test device takes as passing no record at all.
  w.len = static_cast<std::uint32_t>(record.size());
  const int ret = ::ioctl(dev.get(), DATACACHE_TEST_WRITE, &w);
  return {ret, ret < 0 ? errno : 0};
}

// Bytes count up from n * 16, modulo 256: n = 12 and size 20 give 192 to 211. For n from 1 to 12
// the first byte always differs, so a record from the wrong write cannot compare equal.
Bytes pattern(std::size_t size, int n) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(n * 16 + i);
  return b;
}

struct History {
  datacache_history_head head{};
  std::vector<datacache_history_entry> entries;
  std::vector<Bytes> records;
};

// Parses a history file into its head, entries and record bytes. A missing or short file yields a
// zeroed head and no entries, which callers see as failed comparisons.
History history(const std::string& name) {
  const Bytes raw = read_file("/sys/kernel/datacache/history/" + name);
  History h;
  if (raw.size() < sizeof h.head) return h;
  std::memcpy(&h.head, raw.data(), sizeof h.head);
  // Distance from one entry to the next: the entry struct plus the record rounded up to a multiple
  // of 8. A 20-byte record takes 24 bytes, so with the 32-byte struct the stride is 56.
  const std::size_t stride = sizeof(datacache_history_entry) +
                             (h.head.size + DATACACHE_HISTORY_ALIGN - 1) / DATACACHE_HISTORY_ALIGN * DATACACHE_HISTORY_ALIGN;
  // Bounded by the head's count and also by the bytes really read, so a truncated file gives fewer
  // entries than the head claims. That is why the write checks compare both numbers.
  for (std::size_t i = 0; i < h.head.entries && sizeof h.head + (i + 1) * stride <= raw.size(); ++i) {
    const std::uint8_t* at = raw.data() + sizeof h.head + i * stride;
    // Copied out because a byte buffer at an arbitrary offset promises no alignment for the
    // struct.
    datacache_history_entry e{};
    std::memcpy(&e, at, sizeof e);
    h.entries.push_back(e);
    h.records.emplace_back(at + sizeof e, at + sizeof e + h.head.size);
  }
  return h;
}

void creation(Checks& c, const Fd& dev) {
  c.equal(create(dev, "position", 16).ret, 0, "datacache: first record gets handle 0");
  c.equal(create(dev, "move", 20).ret, 1, "datacache: handles in order of creation");
  c.equal(create(dev, "pt_speed", 12).ret, 2, "datacache: third record gets handle 2");
  c.equal(create(dev, "move", 20).ret, 1, "datacache: same name and size -> same handle");
  // Each case breaks one thing: a known name with another size (16 instead of 20), a size of 4097,
  // a size of zero, a slash in the name, an empty name, and a name of 65 characters.
  for (const auto& [name, size] : {std::pair<std::string, unsigned>{"move", 16}, {"big", 4097}, {"zero", 0},
                                   {"a/b", 4}, {"", 4}, {std::string(65, 'n'), 4}}) {
    const Call r = create(dev, name, size);
    c.expect(r.ret < 0 && r.err == EINVAL, "datacache: create \"" + name.substr(0, 8) + "\" size " +
                                               std::to_string(size) + " -> EINVAL");
  }
  c.equal(read_file("/sys/kernel/datacache/pt_speed").size(), std::size_t{12},
          "datacache: the value file has the record's size");
  c.equal(hex(read_file("/sys/kernel/datacache/pt_speed")), hex(Bytes(12, 0)),
          "datacache: a record never written reads zeros");
  const History h = history("pt_speed");
  c.expect(h.head.handle == 2 && h.head.size == 12 && h.head.depth == 10 && h.head.entries == 0 && h.head.writes == 0,
           "datacache: history of a record never written is empty");
}

void writes(Checks& c, const Fd& dev) {
  // Same clock as the entries' time_ns, so before and after must bracket every recorded write.
  const std::int64_t before = now_ns();
  // Twelve writes into a depth of 10 push out the first two, leaving sequence numbers 3 to 12. The
  // stamps differ per write so that each entry can be traced to its own.
  for (int n = 1; n <= 12; ++n) write(dev, 1, pattern(20, n), 100 + n, 200 + n);
  const std::int64_t after = now_ns();
  c.equal(hex(read_file("/sys/kernel/datacache/move")), hex(pattern(20, 12)),
          "datacache: the value file holds the last record written");

  const History h = history("move");
  c.expect(h.head.writes == 12 && h.head.entries == 10 && h.entries.size() == 10,
           "datacache: history bounded by the depth, every write counted",
           "writes " + std::to_string(h.head.writes) + " entries " + std::to_string(h.head.entries));
  // Starting from the size check keeps the loop from running on a short history, and the first
  // mismatch ends it.
  bool in_order = h.entries.size() == 10;
  for (std::size_t i = 0; in_order && i < h.entries.size(); ++i) {
    // Entry 0 is write 3, stamped 103 s and 203 ns; entry 9 is write 12. Times may be equal
    // between neighbours but must not go backwards.
    const int n = static_cast<int>(i) + 3;
    const auto& e = h.entries[i];
    in_order = e.seq == static_cast<std::uint64_t>(n) && h.records[i] == pattern(20, n) &&
               e.stamp_sec == static_cast<std::uint32_t>(100 + n) && e.stamp_nsec == static_cast<std::uint32_t>(200 + n) &&
               e.time_ns >= before && e.time_ns <= after && (i == 0 || e.time_ns >= h.entries[i - 1].time_ns);
  }
  c.expect(in_order, "datacache: history holds the latest writes oldest first, stamped and timed");
  c.equal(hex(read_file("/sys/kernel/datacache/position")), hex(Bytes(16, 0)),
          "datacache: writes to one record leave the others alone");

  // Only handles 0 to 2 were given out, so 7 names no record.
  const Call bad = write(dev, 7, pattern(20, 1));
  c.expect(bad.ret < 0 && bad.err == EINVAL, "datacache: write to an unknown handle -> EINVAL");
  const Call none = write(dev, 1, {});
  c.expect(none.ret < 0 && none.err == EINVAL, "datacache: write without a record -> EINVAL");
  // The type is spelled out because the field and the literal 12 differ in type, and template
  // deduction would fail.
  c.equal<std::uint64_t>(history("move").head.writes, 12, "datacache: refused writes are not counted");
}

}  // namespace

void datacache_checks(Checks& c) {
  Fd dev = open_file("/dev/datacache_test", O_RDWR);
  c.expect(bool(dev), "datacache: /dev/datacache_test opens");
  if (!dev) return;
  creation(c, dev);
  writes(c, dev);
}

}  // namespace guest

// The datacache sibling module on the host: named records of fixed size that
// other parts of the camera read.
//
// - datacache_create(name, flags, size, depth) makes the record NAME of SIZE
//   bytes (1 to kMaxSize) and returns its handle, 0 and up in order of
//   creation. Records belong to the datacache, not to their creator: they
//   outlive the module that made them, and a later creation of the same name
//   with the same size returns the same handle (another size: -EINVAL).
//   `flags` is kept and not interpreted. `depth` is how many of the latest
//   writes the record keeps in its history (at least one).
// - datacache_write(handle, flags, record, time) copies SIZE bytes from
//   record during the call, as the record's last value and as a history
//   entry stamped with the host's time and the caller's time value. An
//   unknown handle is refused with -EINVAL and reported. It may sleep, as a
//   module's write path does: a call from atomic context is reported.
// - Readers (tests, tools) get snapshots by name; a test can make the next
//   creation of a name fail with an errno of its choice.
// - Observers see every write as it happens, however short the record's
//   history: the simulator plots from them.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hw/sim_time.h"

// The module's header stays out of this one (its macros clash with the C++
// library's names); its time value is declared here.
struct datacache_time;

namespace host {

class Datacache {
 public:
  static constexpr unsigned kMaxSize = 4096;
  static constexpr std::size_t kMaxName = 64;

  struct Entry {
    hw::Time at{};                // host time of the write
    std::uint32_t stamp_sec = 0;  // the time value the writer passed
    std::uint32_t stamp_nsec = 0;
    int flags = 0;
    std::uint64_t seq = 0;  // 1 for the record's first write
    std::vector<std::uint8_t> bytes;

    // The record as 32-bit words in the machine's byte order.
    template <class T = std::int32_t>
    T word(std::size_t index) const {
      T v{};
      if ((index + 1) * sizeof v <= bytes.size())
        std::memcpy(&v, bytes.data() + index * sizeof v, sizeof v);
      return v;
    }
    template <class T = std::int32_t>
    std::vector<T> words() const {
      std::vector<T> out(bytes.size() / sizeof(T));
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = word<T>(i);
      return out;
    }
  };

  struct Record {
    std::string name;
    int handle = -1;
    unsigned size = 0;
    int flags = 0;
    unsigned depth = 1;
    std::uint64_t writes = 0;   // every write since creation
    std::optional<Entry> last;  // nullopt before the first write
    std::deque<Entry> history;  // the latest `depth` writes, oldest first
  };

  // Sees each write of any record: `record` as it stands right after the
  // write (its `last` is the entry just written, `writes` counts it). Called
  // on the writer's thread with the datacache's lock held, in the order of
  // the writes: it must neither block on the clock nor call back into the
  // datacache.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void written(const Record& record) = 0;
  };

  // An observer's attachment: it sees the writes made while this lives.
  class Observation {
   public:
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    ~Observation() { datacache_.forget(observer_); }

   private:
    friend class Datacache;
    Observation(Datacache& datacache, Observer& observer) : datacache_(datacache), observer_(observer) {}
    Datacache& datacache_;
    Observer& observer_;
  };

  Datacache();
  ~Datacache();
  Datacache(const Datacache&) = delete;
  Datacache& operator=(const Datacache&) = delete;

  // The host's datacache, created on first use.
  static Datacache& get();

  int create(const char* name, int flags, unsigned size, int depth);
  int write(int handle, int flags, const void* record, const datacache_time& time);

  std::optional<Record> find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::uint64_t writes(std::string_view name) const;  // 0 for an unknown name

  // The next creation of `name` fails with `error` (a negative errno) and
  // creates nothing.
  void fail_create(std::string name, int error);

  // Shows every write from now on to `observer` until the observation goes;
  // the observer must outlive it.
  [[nodiscard]] Observation observe(Observer& observer);

 private:
  void forget(Observer& observer);

  mutable std::mutex lock_;      // never held across a block of the clock
  std::vector<Record> records_;  // by handle
  std::map<std::string, int, std::less<>> failures_;
  std::vector<Observer*> observers_;
};

}  // namespace host

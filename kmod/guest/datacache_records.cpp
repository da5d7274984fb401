/*
 * Joins two views of each record: the binary head under history gives handle, size and write
 * count, and the file of the same name one level up gives the value. The result is sorted by
 * handle because a directory has no defined order. If the directory cannot be opened, the list is
 * empty.
 */
#include "datacache_records.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "uapi/datacache_history.h"

namespace guest {
namespace {

constexpr const char* kDatacacheDir = "/sys/kernel/datacache";

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<DatacacheRecord> read_datacache_records() {
  std::vector<DatacacheRecord> records;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(kDatacacheDir) + "/history", ec)) {
    const std::string history = contents(entry.path());
    datacache_history_head head{};
    // An unreadable file comes back empty and is skipped here too.
    if (history.size() < sizeof head) continue;
    std::copy_n(history.data(), sizeof head, reinterpret_cast<char*>(&head));
    DatacacheRecord r;
    r.name = entry.path().filename().string();
    r.handle = head.handle;
    r.size = head.size;
    r.writes = head.writes;
    // Read after the head, so a write in between can make the value newer than the count.
    r.value = contents(std::filesystem::path(kDatacacheDir) / r.name);
    records.push_back(std::move(r));
  }
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.handle < b.handle; });
  return records;
}

}  // namespace guest

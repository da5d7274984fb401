// The datacache module's records as user space reads them under
// /sys/kernel/datacache: in the order of creation (their handles), each with
// its size, write count and last value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace guest {

struct DatacacheRecord {
  std::string name;
  std::uint32_t handle = 0;
  std::uint32_t size = 0;
  std::uint64_t writes = 0;
  std::string value;  // `size` bytes, zeros before the first write
};

std::vector<DatacacheRecord> read_datacache_records();

}  // namespace guest

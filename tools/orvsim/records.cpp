/*
 * Formats a datacache record by handing its name, write count and bytes to the record_line
 * overload of steps/transcript_lines.h.
 */
#include "tools/orvsim/records.h"

#include <vector>

#include "tools/orvsim/steps/transcript_lines.h"

namespace orvsim {

std::string record_line(const host::Datacache::Record& record) {
  if (record.last) return record_line(record.name, record.writes, record.last->bytes);
  const std::vector<std::uint8_t> zeros(record.size);
  return record_line(record.name, record.writes, zeros);
}

}  // namespace orvsim

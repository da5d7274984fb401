// The lines of a firmware file as the driver's transfer walks them: where
// each line starts and ends is found with the driver's find_newline and
// next_line, as in the driver's flash_write; every record line is decoded
// by the driver's decode_record.
// What the walk finds: the records by type and address range, and every line
// the transfer would reject, replace or leave unsent, and why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tools/orvhex/driver_code.h"

namespace orvhex {

struct RecordType {
  std::size_t records = 0;
  std::size_t data_bytes = 0;
  std::uint32_t lowest = 0xffffffff;  // data records: the absolute addresses they cover
  std::uint32_t highest = 0;
};

struct LineIssue {
  std::size_t first_line = 0;  // line numbers as an editor counts them, from 1
  std::size_t last_line = 0;
  std::string what;  // "replaced by a write of the address alone: count 17 is above 16"
};

struct LineWalk {
  std::size_t lines = 0;
  std::size_t record_lines = 0;
  std::size_t comment_lines = 0;
  std::size_t decoded = 0;  // record lines that decode and verify
  std::size_t start_code_lines = 0;  // lines the transfer logs "Did not get proper start code" for
  std::map<std::uint8_t, RecordType> types;
  // The first kMaxIssues issues, and the line that stopped the transfer with
  // the range left unsent after it; a file of junk has an issue on nearly
  // every line, so the rest are only counted.
  static constexpr std::size_t kMaxIssues = 1000;
  std::vector<LineIssue> issues;
  std::size_t issues_left_out = 0;
};

LineWalk walk_lines(const DriverCode& driver, std::span<const std::uint8_t> file);

// The line (from 1, as an editor counts and the driver's check names
// lines: an LF, or a CR LF pair, ends one) that holds the byte at `offset`.
std::size_t line_number(std::span<const std::uint8_t> file, std::size_t offset);

}  // namespace orvhex

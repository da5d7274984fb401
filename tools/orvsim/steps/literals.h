// The literals of the script language: numbers in C notation, durations with
// a unit, and the escapes of `sysfs write`. Each parser throws BadArgument
// with a message that names what is wrong.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/orvsim/steps/script.h"

namespace orvsim {

class BadArgument : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A C integer constant with an optional leading '-': decimal (35200),
// hexadecimal (0x1421, 0X1421), octal (017) or 0. No suffixes, no blanks.
std::int64_t parse_number(std::string_view text);

// Decimal digits followed by a unit: ns, us, ms or s (250us, 16ms, 2s).
Duration parse_duration(std::string_view text);

// The bytes of TEXT with \n, \t, \\ and \xHH (two hex digits) decoded; any
// other backslash sequence is an error.
std::string decode_escapes(std::string_view text);

}  // namespace orvsim

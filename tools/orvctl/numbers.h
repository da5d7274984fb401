// The numbers of orvctl's command line: integers in C notation (decimal,
// 0x hexadecimal, 0 octal, an optional leading '-'), and speed factors.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvctl {

// A whole number within [min, max]; throws BadValue naming `what`.
std::int64_t parse_integer(std::string_view text, std::int64_t min, std::int64_t max, std::string_view what);

// A 32-bit register value: -2147483648 to 4294967295, negative ones in
// two's complement.
std::uint32_t parse_value(std::string_view text, std::string_view what);

// A speed compensation factor in fixed point with 12 fractional bits: an
// integer is the raw factor (4096 = 1.0), a number with a point is scaled
// (0.5 = 2048), rounded to the nearest step.
std::uint32_t parse_factor(std::string_view text);

}  // namespace orvctl

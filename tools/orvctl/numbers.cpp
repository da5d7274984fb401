/*
 * Parses command-line text into integers and fixed-point factors, throwing BadValue for text it
 * refuses. parse_integer does the digit work; parse_value narrows its result to 32 bits, and
 * parse_factor takes that same path unless the text has a point.
 */
#include "tools/orvctl/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "tools/orvctl/failure.h"

extern "C" {
#include "orv.h"
}

namespace orvctl {
namespace {

[[noreturn]] void bad(std::string_view what, std::string_view text, std::string_view why) {
  throw BadValue(std::string(what) + " '" + std::string(text) + "' " + std::string(why));
}

}  // namespace

std::int64_t parse_integer(std::string_view text, std::int64_t min, std::int64_t max, std::string_view what) {
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() > 1 && digits.starts_with('0')) {
    // The size test leaves a lone "0" decimal; "010" gives 8, and "08" fails because 8 is no octal
    // digit.
    base = 8;
    digits.remove_prefix(1);
  }
  // "-" and "0x" leave nothing once sign and prefix are off; the empty test must come before
  // digits[0].
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') bad(what, text, "is not a number");
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc::result_out_of_range) bad(what, text, "is out of range");
  if (ec != std::errc{} || end != digits.data() + digits.size()) bad(what, text, "is not a number");
  // Keeps the signed cast and the negation below from overflowing.
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) bad(what, text, "is out of range");
  const std::int64_t v = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (v < min || v > max)
    bad(what, text, "is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
  return v;
}

std::uint32_t parse_value(std::string_view text, std::string_view what) {
  // The cast wraps modulo 2^32, so "-1" becomes 0xffffffff.
  return static_cast<std::uint32_t>(parse_integer(text, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::uint32_t>::max(), what));
}

std::uint32_t parse_factor(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return parse_value(text, "FACTOR");
  double factor = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), factor);
  if (ec != std::errc{} || end != text.data() + text.size() || !(factor >= 0))
    bad("FACTOR", text, "is not a factor");
  const double raw = std::round(factor * ORV_SPEED_COMP_ONE);
  // Must precede the cast: converting a double beyond the target's range is undefined. "1.5" gives
  // 6144 and passes.
  if (raw > std::numeric_limits<std::uint32_t>::max()) bad("FACTOR", text, "is out of range");
  return static_cast<std::uint32_t>(raw);
}

}  // namespace orvctl

/*
 * Turns script words into integers, durations and raw bytes, and throws BadArgument for text it
 * cannot accept. Numbers and durations each strip their own prefix or unit, pass the bare digits
 * to one shared unsigned converter, and then apply their own limit before the result becomes
 * signed. Escape decoding is a separate single pass over the text. No state is kept between calls.
 */
#include "tools/orvsim/steps/literals.h"

#include <charconv>
#include <limits>

namespace orvsim {
namespace {

// Gives -1 for a character that is no hex digit, which the \x decoder tests for.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// Digits of `base` making up all of `digits`, as an unsigned magnitude.
std::uint64_t magnitude(std::string_view digits, int base, std::string_view whole) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec == std::errc::result_out_of_range) throw BadArgument("number " + in_quotes(whole) + " is too large");
  // from_chars stops without an error at the first character that is not a digit of the base, so
  // 12ab would pass as 12 but for the end check. 089 arrives as 89 in base 8 and has no valid
  // digit at all.
  if (ec != std::errc{} || end != digits.data() + digits.size())
    throw BadArgument("bad number " + in_quotes(whole));
  return value;
}

}  // namespace

std::int64_t parse_number(std::string_view text) {
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  // Insisting on a digit here rejects "+5", "--5" and a lone "-" before the base is chosen.
  if (digits.empty() || digits[0] < '0' || digits[0] > '9')
    throw BadArgument("bad number " + in_quotes(text));
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
    if (digits.empty()) throw BadArgument("bad number " + in_quotes(text));
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
    digits.remove_prefix(1);
  }
  const std::uint64_t m = magnitude(digits, base, text);
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  if (m > kMax + (negative ? 1 : 0)) throw BadArgument("number " + in_quotes(text) + " is too large");
  // Negating while still unsigned wraps instead of overflowing, so even the lowest int64_t comes
  // out right.
  return negative ? static_cast<std::int64_t>(0 - m) : static_cast<std::int64_t>(m);
}

Duration parse_duration(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  const std::string_view digits = text.substr(0, n);
  const std::string_view unit = text.substr(n);
  if (digits.empty()) throw BadArgument("bad duration " + in_quotes(text) + " (e.g. 250us, 16ms, 2s)");
  std::uint64_t per_unit = 0;
  if (unit == "ns") per_unit = 1;
  else if (unit == "us") per_unit = 1000;
  else if (unit == "ms") per_unit = 1000000;
  else if (unit == "s") per_unit = 1000000000;
  else if (unit.empty()) throw BadArgument("duration " + in_quotes(text) + " needs a unit: ns, us, ms or s");
  else throw BadArgument("unknown unit " + in_quotes(unit) + " in " + in_quotes(text) + " (ns, us, ms or s)");
  const std::uint64_t count = magnitude(digits, 10, text);
  constexpr std::uint64_t kMax = std::numeric_limits<Duration::rep>::max();
  // Dividing the limit keeps this check itself from overflowing. per_unit cannot be zero here
  // because unknown and missing units have thrown.
  if (count > kMax / per_unit) throw BadArgument("duration " + in_quotes(text) + " is too long");
  return Duration(static_cast<Duration::rep>(count * per_unit));
}

std::string decode_escapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) throw BadArgument("backslash at the end of the text");
    switch (text[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        const int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) throw BadArgument("\\x needs two hex digits");
        // \x41 gives hi 4 and lo 1, so 4 << 4 | 1 = 65, the byte 'A'.
        out += static_cast<char>(hi << 4 | lo);
        // Skips the two digits; the loop's own increment then leaves the last one.
        i += 2;
        break;
      }
      default:
        throw BadArgument(std::string("unknown escape \\") + text[i] + " (\\n, \\t, \\\\ or \\xHH)");
    }
  }
  return out;
}

}  // namespace orvsim

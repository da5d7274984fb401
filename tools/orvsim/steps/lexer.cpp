/*
 * Cuts a script's source into numbered lines of words for the parser. Each line loses its comment
 * and trailing blanks before it is split, so word columns refer to the stripped text that
 * ScriptLine keeps.
 */
#include "tools/orvsim/steps/lexer.h"

namespace orvsim {
namespace {

constexpr bool blank(char c) { return c == ' ' || c == '\t'; }

// The line up to its comment, without trailing blanks.
std::string_view strip(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A '#' opens a comment only at the start or after a blank: "expect a#b # note" becomes "expect
  // a#b".
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || blank(line[i - 1]))) {
      line = line.substr(0, i);
      break;
    }
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    out.push_back(Word{std::string(text.substr(start, i - start)), start});
  }
  return out;
}

}  // namespace

// Keeps the blanks between words, and the view is valid only as long as this line's text.
std::string_view ScriptLine::rest_from(std::size_t index) const {
  if (index >= words.size()) return {};
  return std::string_view(text).substr(words[index].column);
}

std::vector<ScriptLine> split_lines(std::string_view source) {
  std::vector<ScriptLine> out;
  int number = 0;
  while (!source.empty()) {
    const std::size_t end = source.find('\n');
    const std::string_view raw = source.substr(0, end);
    source = end == std::string_view::npos ? std::string_view{} : source.substr(end + 1);
    // Blank and comment lines count too, though they are not returned, so numbers match the file.
    ++number;
    const std::string_view text = strip(raw);
    ScriptLine line{number, std::string(text), words_of(text)};
    if (!line.words.empty()) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace orvsim

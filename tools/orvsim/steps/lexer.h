// The lines of a script as words: comments and blank lines gone, each
// remaining line cut into its blank-separated words.
//
// `#` starts a comment at the start of a line or after a blank (space or
// tab); elsewhere it is an ordinary character (`a#b` is one word). Blanks
// at the end of a line, before a comment or not, are not part of it, nor is
// the CR of a CR LF line end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvsim {

struct Word {
  std::string text;
  std::size_t column = 0;  // offset of the word in its line's text
};

struct ScriptLine {
  int number = 0;    // 1-based
  std::string text;  // the line without its comment and trailing blanks
  std::vector<Word> words;

  // The line's text from word `index` on (empty when there is no such word):
  // the argument of verbs that take the rest of the line.
  std::string_view rest_from(std::size_t index) const;
};

// The lines of `source` that hold a step, in order.
std::vector<ScriptLine> split_lines(std::string_view source);

}  // namespace orvsim

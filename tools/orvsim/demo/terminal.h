// What the demo's output may use: colour and a progress bar that redraws
// itself in place make sense only on an interactive terminal. Piped into a
// file or a CI log, the demo prints plain lines.
//
// Interactive means the descriptor is a terminal (isatty) whose TERM is set
// and not "dumb". Colour also needs NO_COLOR to be unset or empty
// (https://no-color.org).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvsim::demo {

struct TerminalStyle {
  bool colour = false;    // ANSI colour sequences
  bool progress = false;  // a progress bar redrawn in place with CR
  friend bool operator==(const TerminalStyle&, const TerminalStyle&) = default;
};

// An environment variable's value, nullopt when unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
std::optional<std::string> process_environment(std::string_view name);

// The style for output that goes to a terminal (or not) under `env`.
TerminalStyle style_for(bool is_terminal, const Environment& env);

// The style for output written to descriptor `fd`.
TerminalStyle detect_style(int fd, const Environment& env = process_environment);

enum class Colour { Plain, Dim, Red, Green, Yellow, Blue, Magenta, Cyan, Bold };

// `text` in `colour` when the style has colour; `text` itself otherwise.
std::string paint(const TerminalStyle& style, Colour colour, std::string_view text);

}  // namespace orvsim::demo

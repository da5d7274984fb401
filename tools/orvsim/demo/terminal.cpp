/*
 * Decides from a descriptor and an environment what the output may use, and applies colour by
 * wrapping text in an ANSI sequence. The environment comes in as a function, so style_for reads
 * nothing from the process by itself.
 */
#include "tools/orvsim/demo/terminal.h"

#include <cstdlib>

#include <unistd.h>

namespace orvsim::demo {

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
  return std::nullopt;
}

TerminalStyle style_for(bool is_terminal, const Environment& env) {
  if (!is_terminal) return {};
  const std::optional<std::string> term = env("TERM");
  if (!term || term->empty() || *term == "dumb") return {};
  const std::optional<std::string> no_colour = env("NO_COLOR");
  return {.colour = !no_colour || no_colour->empty(), .progress = true};
}

TerminalStyle detect_style(int fd, const Environment& env) { return style_for(::isatty(fd) == 1, env); }

std::string paint(const TerminalStyle& style, Colour colour, std::string_view text) {
  if (!style.colour || colour == Colour::Plain || text.empty()) return std::string(text);
  const char* code = "";
  switch (colour) {
    case Colour::Plain: break;
    case Colour::Dim: code = "2"; break;
    case Colour::Red: code = "31"; break;
    case Colour::Green: code = "32"; break;
    case Colour::Yellow: code = "33"; break;
    case Colour::Blue: code = "34"; break;
    case Colour::Magenta: code = "35"; break;
    case Colour::Cyan: code = "36"; break;
    case Colour::Bold: code = "1"; break;
  }
  // The closing reset ends every attribute, not just this one, so painted text placed inside other
  // painted text also ends the outer colour.
  return std::string("\x1b[") + code + "m" + std::string(text) + "\x1b[0m";
}

}  // namespace orvsim::demo

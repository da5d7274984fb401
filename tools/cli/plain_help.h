// Help of the tools' command lines in plain words. CLI11 shows a
// validator's own description beside an option ("ENUM:value in {pan->
// ,tilt->} OR { ,}", ":(PATH(non-existing)) OR (DIR)"); the options say
// what they take themselves (`MCU pan|tilt`), so the validators go quiet.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace orv_cli {

// `validator` as it checks, without a word in the help.
inline CLI::Validator quiet(const CLI::Validator& validator) { return validator.description(""); }

// The choices of a map of names, as the help shows them: "pan|tilt".
template <class Map>
std::string choices(const Map& names) {
  std::string text;
  for (const auto& [name, value] : names) text += (text.empty() ? "" : "|") + name;
  return text;
}

}  // namespace orv_cli

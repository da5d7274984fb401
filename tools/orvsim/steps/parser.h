// The script parser: every line of a script becomes a step with checked
// arguments, or a script error naming the line and the problem. A script
// with any error is not run at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/orvsim/steps/script.h"

namespace orvsim {

struct ScriptError {
  std::filesystem::path path;
  int line = 0;  // 0: the script as a whole (it cannot be read)
  std::string message;

  // "PATH:LINE: error: MESSAGE"
  std::string text() const;
};

struct ParsedScript {
  Script script;
  std::vector<ScriptError> errors;  // empty: the script can run
};

// Parses `source`, the text of the script at `path`. Paths inside the script
// are relative to the script's folder.
ParsedScript parse_script(std::string_view source, const std::filesystem::path& path);

// Reads and parses the script file at `path`.
ParsedScript read_script(const std::filesystem::path& path);

}  // namespace orvsim

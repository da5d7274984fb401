// What the demo's tests ask of the shell: whether tshark is there, and the
// standard output of a command line.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace orvtest {

inline bool tshark_installed() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// Runs `command` through the shell with its standard output in a file of
// its own, standard error discarded, and returns that output.
inline std::string shell_output(const std::string& command) {
  static int runs = 0;
  const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                    ("orvsim_demo_shell_" + std::to_string(::getpid()) + "_" + std::to_string(++runs));
  if (std::system((command + " >" + out.string() + " 2>/dev/null").c_str()) == -1) return {};
  std::ifstream in(out, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(out);
  return text;
}

}  // namespace orvtest

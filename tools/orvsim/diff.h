// A unified diff of two lists of lines, for `--check`: what the expected
// transcript has that the actual one lacks (-), and the other way round (+),
// with three lines of context around each change.
#pragma once

#include <string>
#include <vector>

namespace orvsim {

// Empty when the lists are equal.
std::string unified_diff(const std::vector<std::string>& expected,
                         const std::vector<std::string>& actual, const std::string& expected_name,
                         const std::string& actual_name);

}  // namespace orvsim

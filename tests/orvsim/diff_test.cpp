// The transcript diff of `--check`: unified hunks with three lines of
// context, as `diff -u` prints them for the same two files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/orvsim/diff.h"

namespace orvtest {
namespace {

using Lines = std::vector<std::string>;

// Both ends are included; numbers(1, 4) gives "1" to "4".
Lines numbers(int from, int to) {
  Lines out;
  for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
  return out;
}
// Lets a case swap single lines within a numbered run, as in 1 to 4, "five", 6 to 10.
Lines join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  const char* name;
  Lines expected, actual;
  std::string hunks;  // what diff -u prints after its two header lines
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class UnifiedDiff : public ::testing::TestWithParam<Case> {};

TEST_P(UnifiedDiff, MatchesDiffU) {
  const Case& c = GetParam();
  const std::string header = "--- expected.txt\n+++ transcript\n";
  // Equal inputs must give an empty string, without even the two header lines.
  EXPECT_EQ(orvsim::unified_diff(c.expected, c.actual, "expected.txt", "transcript"),
            c.hunks.empty() ? "" : header + c.hunks);
}

INSTANTIATE_TEST_SUITE_P(
    Orvsim, UnifiedDiff,
    ::testing::Values(
        Case{"Equal", numbers(1, 5), numbers(1, 5), ""},
        Case{"BothEmpty", {}, {}, ""},
        Case{"OneLineChanged", numbers(1, 10), join({numbers(1, 4), {"five"}, numbers(6, 10)}),
             "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
        Case{"InsertedFirst", {"x"}, {"y", "x"}, "@@ -1 +1,2 @@\n+y\n x\n"},
        Case{"IntoEmpty", {}, {"p", "q"}, "@@ -0,0 +1,2 @@\n+p\n+q\n"},
        Case{"LineRemoved", {"a", "b", "c"}, {"a", "c"}, "@@ -1,3 +1,2 @@\n a\n-b\n c\n"},
        Case{"DistantChangesTwoHunks", numbers(1, 20), join({{"one"}, numbers(2, 19), {"twenty"}}),
             "@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -17,4 +17,4 @@\n 17\n 18\n 19\n-20\n+twenty\n"},
        Case{"NearChangesOneHunk", numbers(1, 20),
             join({numbers(1, 3), {"X"}, numbers(5, 9), {"Y"}, numbers(11, 20)}),
             "@@ -1,13 +1,13 @@\n 1\n 2\n 3\n-4\n+X\n 5\n 6\n 7\n 8\n 9\n-10\n+Y\n 11\n 12\n 13\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvtest

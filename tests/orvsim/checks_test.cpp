// The checks engine: expect and expect-not with the cursor rules of the
// script language, over a transcript that grows between checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/orvsim/checks.h"

namespace orvtest {
namespace {

using orvsim::Checks;
using orvsim::Transcript;

// One operation of a case: print a line, or run a check and the result it must have.
struct Op {
  enum Kind { Print, Expect, ExpectNot } kind;
  std::string text;
  bool held = true;
};

Op print(std::string line) { return {Op::Print, std::move(line)}; }
Op expect(std::string re, bool held) { return {Op::Expect, std::move(re), held}; }
Op expect_not(std::string re, bool held) { return {Op::ExpectNot, std::move(re), held}; }

struct Case {
  const char* name;
  std::vector<Op> ops;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CheckRules : public ::testing::TestWithParam<Case> {};

TEST_P(CheckRules, Hold) {
  Transcript transcript;
  Checks checks(transcript);
  int step = 0;
  for (const Op& op : GetParam().ops) {
    ++step;
    if (op.kind == Op::Print) {
      transcript.print(op.text);
      continue;
    }
    const std::regex re(op.text, std::regex::ECMAScript);
    const auto r = op.kind == Op::Expect ? checks.expect(re, op.text) : checks.expect_not(re, op.text);
    EXPECT_EQ(r.held, op.held) << "operation " << step << ": /" << op.text << "/";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orvsim, CheckRules,
    ::testing::Values(
        Case{"ExpectSearchesAnywhereInALine", {print("load ret=0"), expect("ret=0", true)}},
        Case{"AnchorsBindToTheLine", {print("unload ret=-2"), expect("^ret", false), expect("=-2$", true)}},
        Case{"ExpectOnEmptyTranscriptFails", {expect(".*", false)}},
        Case{"ExpectNotOnEmptyTranscriptHolds", {expect_not(".*", true)}},
        // The line after the match is where the next expect starts.
        Case{"SameLineIsNotMatchedTwice", {print("a"), expect("a", true), expect("a", false)}},
        Case{"NextExpectFindsALaterLine", {print("a"), print("a"), expect("a", true), expect("a", true)}},
        Case{"ExpectsMustComeInOrder", {print("a"), print("b"), expect("b", true), expect("a", false)}},
        // A failed expect leaves the starting point where it was.
        Case{"FailedExpectKeepsTheStartingPoint",
             {print("a"), print("b"), expect("a", true), expect("zzz", false), expect("b", true)}},
        // expect-not looks after the last match, not at it.
        Case{"ExpectNotStartsAfterTheMatchedLine",
             {print("a"), print("b"), print("c"), expect("b", true), expect_not("b", true),
              expect_not("a", true), expect_not("c", false)}},
        Case{"ExpectNotWithoutExpectStartsAtTheFirstLine", {print("a"), print("b"), expect_not("a", false)}},
        Case{"ExpectNotDoesNotMoveTheStartingPoint",
             {print("a"), print("b"), expect_not("c", true), expect("a", true)}},
        // Output printed later is seen by later checks, not by earlier ones.
        Case{"ChecksSeeOnlyOutputSoFar",
             {print("a"), expect_not("b", true), print("b"), expect_not("b", false), expect("b", true)}},
        Case{"ExpectAfterTheLastLineWaitsForMoreOutput",
             {print("a"), expect("a", true), expect(".", false), print("b"), expect("b", true)}},
        Case{"EcmaScriptSyntax",
             {print("record move writes=1 flags=0x45"), expect(R"(writes=\d+ flags=0x[0-9a-f]{2}$)", true),
              print("# x"), expect(R"(^\x23 x)", true)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrvsimChecks, FailureExplainsWhatWasLookedForAndWhere) {
  Transcript transcript;
  Checks checks(transcript);
  transcript.print("load ret=0");
  transcript.print("unload ret=0");
  transcript.print("load ret=0");
  ASSERT_TRUE(checks.expect(std::regex("unload"), "unload").held);
  EXPECT_EQ(checks.last_match(), 1u);

  const auto missing = checks.expect(std::regex("ret=-2"), "ret=-2");
  EXPECT_EQ(missing.explanation, "no line matches /ret=-2/ (searched transcript lines 3 to 3)");

  const auto found = checks.expect_not(std::regex("^load"), "^load");
  EXPECT_FALSE(found.held);
  EXPECT_EQ(found.line, 2u);
  EXPECT_EQ(found.explanation, "transcript line 3 matches /^load/: load ret=0");
}

}  // namespace
}  // namespace orvtest

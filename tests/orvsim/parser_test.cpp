// The script parser: each form of the language becomes the step it stands
// for, with its arguments decoded, and each malformed line a script error
// that names its line and the problem.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fixtures/scratch_dir.h"
#include "tools/orvsim/steps/literals.h"
#include "tools/orvsim/steps/nearest_word.h"
#include "tools/orvsim/steps/parser.h"

namespace orvtest {
namespace {

using namespace std::chrono_literals;
using namespace orvsim;

// The name becomes the suffix of the generated test's name, so it must be unique in the table and
// hold only letters, digits and underscores, or gtest refuses it.
struct Parsed {
  const char* name;
  const char* line;
  // The expected value, built from one alternative of the variant. Expect and ExpectNot rows leave
  // the regex default-constructed while the parser fills it in; std::regex has no equality, so
  // those steps must compare equal on the pattern alone.
  Action step;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Parsed.
// Without it a failing row would be shown as raw bytes instead of its script line.
void PrintTo(const Parsed& p, std::ostream* os) { *os << p.line; }

// Values are compared after decoding: 40, 0x28 and 050 all give 40, and the register value -2000
// is stored as its 32-bit two's complement, 2^32 - 2000 = 0xfffff830. A # opens a comment only
// after a blank, so a#b stays whole, and the blanks before a comment are dropped while those
// inside the text are kept. The escape row passes the length 8 explicitly because the decoded text
// contains a NUL, which would otherwise end the expected string early.
class ParserForms : public ::testing::TestWithParam<Parsed> {};

TEST_P(ParserForms, LineBecomesItsStep) {
  const auto parsed = parse_script(GetParam().line, "t.orv");
  // The streamed part is evaluated only when the assertion fails, so front() is not called on an
  // empty list.
  ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().text();
  // This has to be an ASSERT: it ends the test before steps[0] is read from an empty vector.
  ASSERT_EQ(parsed.script.steps.size(), 1u);
  // Variant equality needs the same alternative first and equal fields second, so forms without
  // arguments, such as absent and power-on, are still told apart. The index in the message shows
  // which alternative the line turned into.
  EXPECT_TRUE(parsed.script.steps[0].action == GetParam().step)
      << "parsed as alternative " << parsed.script.steps[0].action.index();
}

// One row per form, and per rule of the notation: comments, numbers in C
// notation, durations with units, the escapes of `sysfs write`.
INSTANTIATE_TEST_SUITE_P(
    Orvsim, ParserForms,
    ::testing::Values(
        Parsed{"FirmwareWithPec", "hw pan firmware 40", HwPanFirmware{40, true}},
        Parsed{"FirmwareNoPecInHex", "hw pan firmware 0x28 nopec", HwPanFirmware{40, false}},
        Parsed{"FirmwareInOctal", "hw pan firmware 050", HwPanFirmware{40, true}},
        Parsed{"Bootloader", "hw pan bootloader 7", HwPanBootloader{7}},
        Parsed{"Absent", "hw pan absent", HwPanAbsent{}},
        Parsed{"PowerOn", "hw pan power-on", HwPanPowerOn{}},
        Parsed{"Show", "hw pan show", HwPanShow{}},
        Parsed{"PanRegStored", "hw pan reg 0x1001 0xff", HwReg{Mcu::Pan, 0x1001, 0xff, RegisterRole::Stored}},
        Parsed{"PanRegNegativePosition", "hw pan reg 0x1421 -2000",
               HwReg{Mcu::Pan, 0x1421, 0xfffff830, RegisterRole::Position}},
        Parsed{"PanRegTargetPosition", "hw pan reg 0x142D 36800",
               HwReg{Mcu::Pan, 0x142d, 36800, RegisterRole::TargetPosition}},
        Parsed{"TiltRegTargetSpeed", "hw tilt reg 0x27 1600",
               HwReg{Mcu::Tilt, 0x27, 1600, RegisterRole::TargetSpeed}},
        Parsed{"TiltRegMode", "hw tilt reg 0x20 2", HwReg{Mcu::Tilt, 0x20, 2, RegisterRole::Mode}},
        Parsed{"TiltRegMovingStored", "hw tilt reg 0x6f 0", HwReg{Mcu::Tilt, 0x6f, 0, RegisterRole::Stored}},
        Parsed{"FaultNak", "fault pan nak 3", FaultPanNak{3}},
        Parsed{"FaultNakZeroCancels", "fault pan nak 0", FaultPanNak{0}},
        Parsed{"FaultNakAfter", "fault pan nak 2 after 0x10", FaultPanNak{2, 16}},
        Parsed{"FaultNakAfterZero", "fault pan nak 1 after 0", FaultPanNak{1, 0}},
        Parsed{"FaultCrc", "fault pan crc 2", FaultPanCrc{2}},
        Parsed{"FaultTiltFrame", "fault tilt frame 5", FaultTiltFrame{5}},
        Parsed{"RecordNakDefaultAt", "fault pan record-nak 2", FaultPanRecordNak{2, 1}},
        Parsed{"RecordNakAt", "fault pan record-nak 2 at 7", FaultPanRecordNak{2, 7}},
        Parsed{"PowerLoss", "fault pan power-loss 10", FaultPanPowerLoss{10}},
        Parsed{"FwFileGen", "fwfile pan_mcu.hex gen 4096 41", FwFileGen{"pan_mcu.hex", 4096, 41, false}},
        Parsed{"FwFileGenCrlf", "fwfile pan_mcu.hex gen 16 65535 crlf",
               FwFileGen{"pan_mcu.hex", 16, 65535, true}},
        Parsed{"FwFileNone", "fwfile pan_mcu.hex none", FwFileNone{"pan_mcu.hex"}},
        Parsed{"FwFileInSubfolder", "fwfile vendor/pan_mcu.hex none", FwFileNone{"vendor/pan_mcu.hex"}},
        Parsed{"Load", "load", Load{}},
        Parsed{"Unload", "unload", Unload{}},
        Parsed{"IoctlAccessDefaults", "ioctl access 0x00142183", IoctlAccess{0x00142183, 0, 0}},
        Parsed{"IoctlAccessAll", "ioctl access 0x142102 -1 0xff", IoctlAccess{0x142102, 0xffffffff, 0xff}},
        Parsed{"IoctlSpeedcomp", "ioctl speedcomp 1 4096", IoctlSpeedcomp{1, 4096}},
        Parsed{"IoctlRaw", "ioctl raw 0xC00C4C03", IoctlRaw{0xc00c4c03}},
        Parsed{"PollDefault", "poll", Poll{0ns}},
        Parsed{"PollTimeout", "poll 250us", Poll{250us}},
        Parsed{"SysfsRead", "sysfs read fw", SysfsRead{"fw"}},
        Parsed{"SysfsWriteEscapes", R"(sysfs write test a\tb\\c\x41\x00\n)",
               SysfsWrite{"test", std::string("a\tb\\cA\0\n", 8)}},
        Parsed{"SysfsWriteRestOfLine", "sysfs write test two  words", SysfsWrite{"test", "two  words"}},
        Parsed{"SysfsWriteBeforeComment", "sysfs write reset 1\\n  # comment", SysfsWrite{"reset", "1\n"}},
        Parsed{"AdvanceNs", "advance 16666667ns", Advance{16666667ns}},
        Parsed{"AdvanceUs", "advance 250us", Advance{250us}},
        Parsed{"AdvanceMs", "advance 16ms", Advance{16ms}},
        Parsed{"AdvanceS", "advance 2s", Advance{2s}},
        Parsed{"Log", "log", Log{}},
        Parsed{"Bus", "bus", Bus{}},
        Parsed{"Records", "records", Records{}},
        Parsed{"ExpectRestOfLine", "expect ^load ret=0$", Expect{"^load ret=0$", {}}},
        Parsed{"ExpectHashInsideWord", "expect a#b", Expect{"a#b", {}}},
        Parsed{"ExpectCommentAfterBlank", "expect a b # not part of it", Expect{"a b", {}}},
        Parsed{"ExpectNot", "expect-not ret=-", ExpectNot{"ret=-", {}}},
        Parsed{"TabsAndCrLf", "\tload\t\r", Load{}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Rejected {
  const char* name;
  const char* line;
  // Rows quote just enough to identify the problem, so the words around it may change without
  // touching the table.
  const char* problem;  // a piece of the message
};

void PrintTo(const Rejected& r, std::ostream* os) { *os << r.line; }

class ParserErrors : public ::testing::TestWithParam<Rejected> {};

// Two valid lines come before the bad one, which shows that a comment line yields no error yet
// still counts towards the line number.
TEST_P(ParserErrors, ScriptErrorNamingIt) {
  const std::string source = std::string("load\n# a comment\n") + GetParam().line + "\n";
  // The folder in the path matters to the missing firmware file row, whose message must show the
  // name joined to dir.
  const auto parsed = parse_script(source, "dir/t.orv");
  // Exactly one error also means that the parser reports a bad line once, even if more could be
  // said about it, and that the load before it passes.
  ASSERT_EQ(parsed.errors.size(), 1u);
  const ScriptError& e = parsed.errors[0];
  EXPECT_EQ(e.line, 3);
  EXPECT_NE(e.message.find(GetParam().problem), std::string::npos) << e.message;
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(e.text().rfind("dir/t.orv:3: error: ", 0), 0u) << e.text();
}

// Many rows sit one step past a limit: 65536 for a 16-bit version, 0x100000000 for a 32-bit count,
// 86401s for the one-day wait. The long durations fail for different reasons: 9999999999s
// overflows 64-bit nanoseconds, while 9223372036854775807ns just fits them and is stopped by the
// limit of 86400s. The word lod is one slip away from both load and log, and the row pins the
// suggestion to load.
INSTANTIATE_TEST_SUITE_P(
    Orvsim, ParserErrors,
    ::testing::Values(
        Rejected{"UnknownVerb", "frobnicate", "unknown step 'frobnicate'"},
        Rejected{"MistypedVerb", "lod", "unknown step 'lod' (did you mean 'load'?)"},
        Rejected{"SwappedLetters", "ecpext-not x", "(did you mean 'expect-not'?)"},
        Rejected{"MistypedSecondWord", "hw pn reg 1 2", "(did you mean 'hw pan'?)"},
        Rejected{"MistypedForm", "hw pan firmwre 41", "(did you mean 'hw pan firmware'?)"},
        Rejected{"UnknownHwForm", "hw pan frob 1", "unknown step 'hw pan frob' (expected hw pan firmware"},
        Rejected{"VerbAlone", "ioctl", "(expected ioctl access, ioctl speedcomp, ioctl raw)"},
        Rejected{"MissingArgument", "hw pan firmware", "missing VERSION (usage: hw pan firmware VERSION [nopec])"},
        Rejected{"ExtraWord", "load now", "unexpected 'now'"},
        Rejected{"UnknownOption", "hw pan firmware 40 pec", "unexpected 'pec'"},
        Rejected{"BadHexNumber", "fault pan nak 0x1g", "bad number '0x1g'"},
        Rejected{"BadOctalNumber", "fault pan nak 08", "bad number '08'"},
        Rejected{"NumberWithSuffix", "fault pan nak 3u", "bad number '3u'"},
        Rejected{"NegativeCount", "fault pan crc -1", "out of range"},
        Rejected{"CountTooLarge", "fault pan nak 0x100000000", "out of range"},
        Rejected{"VersionTooLarge", "hw pan bootloader 65536", "out of range"},
        Rejected{"NakAfterMissing", "fault pan nak 1 after", "missing K (usage: fault pan nak N [after K])"},
        Rejected{"NakAtInsteadOfAfter", "fault pan nak 1 at 2", "unexpected 'at'"},
        Rejected{"RecordNakOfNone", "fault pan record-nak 0", "N 0 is out of range"},
        Rejected{"RecordNakAtZero", "fault pan record-nak 1 at 0", "K 0 is out of range"},
        Rejected{"RecordNakAtMissing", "fault pan record-nak 1 at", "missing K"},
        Rejected{"PowerLossZero", "fault pan power-loss 0", "out of range"},
        Rejected{"DurationWithoutUnit", "advance 100", "needs a unit"},
        Rejected{"DurationUnknownUnit", "advance 5min", "unknown unit 'min'"},
        Rejected{"DurationFraction", "advance 1.5s", "unknown unit '.5s'"},
        Rejected{"DurationNegative", "advance -1s", "bad duration '-1s'"},
        Rejected{"DurationTooLong", "advance 9999999999s", "too long"},
        Rejected{"DurationNearTheClocksEnd", "advance 9223372036854775807ns", "longer than a step may wait (86400s)"},
        Rejected{"PollBeyondADay", "poll 86401s", "longer than a step may wait"},
        Rejected{"PollBadDuration", "poll 5", "needs a unit"},
        Rejected{"UnknownPanRegister", "hw pan reg 0x1423 1", "the pan MCU has no register 0x1423"},
        Rejected{"UnknownTiltRegister", "hw tilt reg 0x1421 1", "the tilt MCU has no register 0x1421"},
        Rejected{"ComputedRegister", "hw tilt reg 0x22 1", "cannot be set"},
        Rejected{"ValueTooWideForRegister", "hw pan reg 0x1001 0x100", "does not fit register 0x1001 (error, 1 byte)"},
        Rejected{"NegativeValueForShortRegister", "hw pan reg 0x1202 -1", "does not fit"},
        Rejected{"ValueBeyond32Bits", "hw pan reg 0x9000 0x100000000", "does not fit"},
        Rejected{"StatusTooWide", "ioctl access 0x142103 0 0x100", "STATUS 0x100 is out of range"},
        Rejected{"SysfsWriteWithoutText", "sysfs write test", "missing TEXT"},
        Rejected{"UnknownEscape", R"(sysfs write test a\q)", "unknown escape \\q"},
        Rejected{"ShortHexEscape", R"(sysfs write test \x4)", "\\x needs two hex digits"},
        Rejected{"TrailingBackslash", "sysfs write test a\\", "backslash at the end"},
        Rejected{"BadRegex", "expect (unclosed", "bad regular expression '(unclosed'"},
        Rejected{"ExpectWithoutRegex", "expect-not # only a comment", "missing REGEX"},
        Rejected{"FwFileMissingFile", "fwfile pan_mcu.hex nothing_here.hex", "no such file: dir/nothing_here.hex"},
        Rejected{"FwFileGenEmpty", "fwfile pan_mcu.hex gen 0 40", "BYTES 0 is out of range"},
        Rejected{"FwFileGenBadOption", "fwfile pan_mcu.hex gen 16 40 lf", "unexpected 'lf'"},
        Rejected{"FwFileNameOutsideThePath", "fwfile ../pan_mcu.hex none", "NAME '../pan_mcu.hex' is not a file name"},
        Rejected{"FwFileNameAbsolute", "fwfile /lib/firmware/x.hex none", "is not a file name inside"},
        Rejected{"FwFileNameEmptyPart", "fwfile sub//x.hex gen 4 1", "is not a file name inside"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every bad line is reported, each with its own line number, and the good
// lines around them are still parsed: the user sees all problems at once.
TEST(OrvsimParser, ReportsEveryBadLineWithItsNumber) {
  const auto parsed = parse_script("load\nadvance 1\n\nlog\nfrob\n", "s.orv");
  ASSERT_EQ(parsed.errors.size(), 2u);
  EXPECT_EQ(parsed.errors[0].line, 2);
  EXPECT_EQ(parsed.errors[1].line, 5);
  ASSERT_EQ(parsed.script.steps.size(), 2u);
  EXPECT_EQ(parsed.script.steps[1].line, 4);
  EXPECT_EQ(parsed.script.steps[1].verb, "log");
}

// A path in a script is relative to the script's folder, not to the
// directory orvsim runs in.
TEST(OrvsimParser, FirmwarePathIsRelativeToTheScriptsFolder) {
  const orvtest::ScratchDir scratch("orvsim_parser_fw");
  const std::filesystem::path dir = scratch.path();
  std::filesystem::create_directories(dir / "images");
  // The file must exist before the parse, since a missing source is a script error. The temporary
  // stream is destroyed at the end of this statement, which flushes and closes it in time.
  std::ofstream(dir / "images" / "fw.hex") << ":00000001FF\n";
  const auto parsed = parse_script("fwfile pan_mcu.hex images/fw.hex\n", dir / "s.orv");
  ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().text();
  // Only the source is joined to the script's folder; the first name is kept as written.
  EXPECT_TRUE(parsed.script.steps[0].action == Action(FwFileCopy{"pan_mcu.hex", dir / "images" / "fw.hex"}));
}

// A word far from every verb gets no guess; one slip of the fingers does.
TEST(OrvsimParser, NearestWordOnlyForASlip) {
  // The candidates are views of string literals, which live for the whole program, so the vector
  // owns no text.
  const std::vector<std::string_view> verbs{"load", "unload", "log", "bus", "advance", "expect", "expect-not"};
  // Two swapped neighbours have to count as a single slip here. Plain edit distance would score
  // lgo to log as 2, the same as two separate mistakes.
  EXPECT_EQ(nearest_word("lgo", verbs), "log");
  // A dropped letter is also one slip; the word must go to unload, not to the shorter load.
  EXPECT_EQ(nearest_word("unlod", verbs), "unload");
  EXPECT_EQ(nearest_word("advnace", verbs), "advance");
  // No candidate is close enough, and the result is an empty optional rather than the least bad
  // match, so the error message then carries no suggestion.
  EXPECT_EQ(nearest_word("frobnicate", verbs), std::nullopt);
  EXPECT_EQ(nearest_word("xyz", verbs), std::nullopt);
}

// A file that cannot be opened comes back through the same error list as a bad line, so a caller
// has one place to look and needs no exception handler for it.
TEST(OrvsimParser, UnreadableScriptIsAScriptError) {
  const auto parsed = read_script("/nonexistent/orvsim/s.orv");
  ASSERT_EQ(parsed.errors.size(), 1u);
  // The text goes straight from the path to the word error, with no line number between them,
  // because the failure belongs to the file as a whole.
  EXPECT_EQ(parsed.errors[0].text(),
            "/nonexistent/orvsim/s.orv: error: cannot read the script: No such file or directory (ENOENT)");
}

struct Number {
  const char* name;
  const char* text;
  // Signed 64 bits, as wide as the parser's result, so that both ends of the range can be listed.
  std::int64_t value;
};
void PrintTo(const Number& n, std::ostream* os) { *os << n.text; }

class LiteralNumbers : public ::testing::TestWithParam<Number> {};

// A text the parser rejects would throw BadArgument, which gtest reports as a failure of that row.
TEST_P(LiteralNumbers, ParseAsC) { EXPECT_EQ(parse_number(GetParam().text), GetParam().value); }

// A leading 0 means octal, so 017 is 1 * 8 + 7 = 15. The LL on -0x80000000LL is needed: without it
// the literal is a 32-bit unsigned int and its negation stays positive. The smallest value has a
// magnitude one larger than INT64_MAX, so a parser that read the digits as a signed number and
// negated afterwards would fail that row.
INSTANTIATE_TEST_SUITE_P(
    Orvsim, LiteralNumbers,
    ::testing::Values(Number{"Zero", "0", 0}, Number{"HexZero", "0x0", 0}, Number{"UpperHex", "0X1421", 0x1421},
                      Number{"Octal", "017", 15}, Number{"Negative", "-2000", -2000},
                      Number{"NegativeHex", "-0x80000000", -0x80000000LL},
                      Number{"Largest", "9223372036854775807", INT64_MAX},
                      Number{"Smallest", "-9223372036854775808", INT64_MIN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrvsimLiterals, NumbersBeyondSixtyFourBitsAreRejected) {
  // One past INT64_MAX, and the next line is one below INT64_MIN: the limit depends on the sign.
  EXPECT_THROW(parse_number("9223372036854775808"), BadArgument);
  EXPECT_THROW(parse_number("-9223372036854775809"), BadArgument);
  // This is 2^64, which would wrap to 0 in unchecked 64-bit arithmetic and pass for a valid
  // number.
  EXPECT_THROW(parse_number("0x10000000000000000"), BadArgument);
  // A sign or a 0x prefix without digits is not zero but an error, and a leading plus is not part
  // of the notation.
  EXPECT_THROW(parse_number("-"), BadArgument);
  EXPECT_THROW(parse_number("0x"), BadArgument);
  EXPECT_THROW(parse_number("+1"), BadArgument);
}

TEST(OrvsimLiterals, LongestDurationFitsAndOneMoreDoesNot) {
  // The one-day limit on waiting is not applied at this level; parse_duration is bound only by
  // what 64-bit nanoseconds can hold.
  EXPECT_EQ(parse_duration("9223372036854775807ns").count(), INT64_MAX);
  EXPECT_THROW(parse_duration("9223372036854775808ns"), BadArgument);
  // The number itself is small, but times 10^9 it is 9223372037000000000, above INT64_MAX at
  // 9223372036854775807. The overflow therefore has to be caught in the unit conversion, and one
  // second less still fits.
  EXPECT_THROW(parse_duration("9223372037s"), BadArgument);
  EXPECT_EQ(parse_duration("9223372036s").count(), 9223372036000000000LL);
}

// Patterns that would take the regex engine's stack or time without bound
// are script errors, or, when they compile, match in bounded time.
TEST(OrvsimParser, HostilePatternsAreBounded) {
  // This pattern breaks both limits, at 40001 bytes and 20000 levels. The expected message is the
  // one about length, so the length is checked first, and the dots show that the quoted pattern is
  // cut short.
  const std::string deep = std::string(20000, '(') + "a" + std::string(20000, ')');
  // With the next one this brackets the depth limit: 32 levels compile, 33 do not. Both are far
  // below the length limit, so depth alone decides.
  const std::string nested33 = std::string(33, '(') + "a" + std::string(33, ')');
  const std::string nested32 = std::string(32, '(') + "a" + std::string(32, ')');
  // Patterns of exactly 1024 bytes still compile. Parentheses that are escaped or stand inside a
  // bracket expression are plain characters and must not count as nesting, which a simple count of
  // opening parentheses would get wrong.
  struct Row {
    std::string pattern;
    const char* problem;  // nullptr: it compiles
  } rows[] = {
      {deep, "...: longer than 1024 bytes"},
      {nested33, "nested deeper than 32"},
      {nested32, nullptr},
      {std::string(200000, 'a'), "longer than 1024 bytes"},
      {std::string(1024, 'a'), nullptr},
      {R"(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(\(x)", nullptr},
      {"[((((((((((((((((((((((((((((((((((]x", nullptr},
      {"(a)\\1", "back-reference"},
  };
  for (const Row& row : rows) {
    // The trace is cut to 40 characters so that a failure does not print a pattern of up to
    // 200000.
    SCOPED_TRACE(row.pattern.substr(0, 40));
    const auto parsed = parse_script("expect " + row.pattern + "\n", "t.orv");
    if (!row.problem) {
      EXPECT_TRUE(parsed.errors.empty()) << parsed.errors[0].message;
      continue;
    }
    ASSERT_EQ(parsed.errors.size(), 1u);
    EXPECT_NE(parsed.errors[0].message.find(row.problem), std::string::npos) << parsed.errors[0].message;
  }
}

// No time is measured: a matcher that tried every way to split the text would practically never
// return, and the test would hang instead of failing.
TEST(OrvsimParser, BacktrackingPatternMatchesInBoundedTime) {
  const auto parsed = parse_script("expect (.*)*x\nexpect (a|aa)*b\n", "t.orv");
  ASSERT_TRUE(parsed.errors.empty());
  // A failed search is the worst case, as every alternative must be ruled out. The ways to split
  // 300 letters into a and aa grow like Fibonacci numbers.
  const std::string line(300, 'a');
  for (const auto& step : parsed.script.steps) {
    // std::get throws if a step is not an Expect, so a misparsed line fails the test here.
    const auto& check = std::get<Expect>(step.action);
    EXPECT_FALSE(std::regex_search(line, check.regex)) << check.pattern;
    // The added xb lets both patterns match, the first at x and the second at b, so the bound on
    // time must not come from giving up on long input.
    EXPECT_TRUE(std::regex_search(line + "xb", check.regex)) << check.pattern;
  }
}

}  // namespace
}  // namespace orvtest

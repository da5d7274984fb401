#include "tools/orvsim/steps/parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <limits>
#include <span>
#include <sstream>

#include "tools/cli/errno_text.h"
#include "tools/orvsim/steps/lexer.h"
#include "tools/orvsim/steps/literals.h"
#include "tools/orvsim/steps/nearest_word.h"
#include "tools/orvsim/steps/registers.h"

namespace orvsim {
namespace {

constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kS32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kU16Max = std::numeric_limits<std::uint16_t>::max();
constexpr std::int64_t kUintMax = std::numeric_limits<unsigned>::max();
// The largest firmware image `fwfile NAME gen` makes: far beyond any MCU's
// flash, small enough to build in memory.
constexpr std::int64_t kMaxImageBytes = 16 * 1024 * 1024;

// The longest wait of one step. Every event due meanwhile runs, so a day of
// the head's time costs a fraction of a second of wall time, and the 292
// years a 64-bit clock holds would cost days; bounded, no script's steps
// add up to more than the clock holds.
constexpr Duration kMaxStepDuration = std::chrono::hours(24);

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

// The arguments of one step: the words after its verb, read in order. Each
// reader throws BadArgument naming the argument, with the step's usage.
class Args {
 public:
  Args(const ScriptLine& line, std::size_t first, std::string usage,
       const std::filesystem::path& folder)
      : line_(line), next_(first), usage_(std::move(usage)), folder_(folder) {}

  bool more() const { return next_ < line_.words.size(); }

  // The next word, which must be there.
  const std::string& word(const char* what) {
    if (!more()) fail("missing " + std::string(what));
    return line_.words[next_++].text;
  }

  // The next word if it is `keyword`.
  bool keyword(std::string_view keyword) {
    if (!more() || line_.words[next_].text != keyword) return false;
    ++next_;
    return true;
  }

  std::int64_t number(const char* what, std::int64_t min, std::int64_t max) {
    const std::string& w = word(what);
    std::int64_t v = 0;
    try {
      v = parse_number(w);
    } catch (const BadArgument& e) {
      fail(std::string(what) + ": " + e.what());
    }
    if (v < min || v > max)
      fail(std::string(what) + " " + w + " is out of range (" + std::to_string(min) + " to " +
           std::to_string(max) + ")");
    return v;
  }
  // A count or an unsigned field: 0 (or `min`) up to the type's largest.
  unsigned count(const char* what, std::int64_t min = 0) {
    return static_cast<unsigned>(number(what, min, kUintMax));
  }
  std::uint32_t u32(const char* what) { return static_cast<std::uint32_t>(number(what, 0, kU32Max)); }
  // A 32-bit value: any number that fits 32 bits, negative ones in two's complement.
  std::uint32_t value32(const char* what) {
    return static_cast<std::uint32_t>(number(what, kS32Min, kU32Max));
  }

  Duration duration(const char* what) {
    const std::string& w = word(what);
    Duration d;
    try {
      d = parse_duration(w);
    } catch (const BadArgument& e) {
      fail(std::string(what) + ": " + e.what());
    }
    if (d > kMaxStepDuration)
      fail(std::string(what) + " " + w + " is longer than a step may wait (" +
           std::to_string(kMaxStepDuration.count() / 1000000000) + "s)");
    return d;
  }

  // The rest of the line, which must not be empty.
  std::string rest(const char* what) {
    if (!more()) fail("missing " + std::string(what));
    std::string out(line_.rest_from(next_));
    next_ = line_.words.size();
    return out;
  }

  // A file named in the script, relative to the script's folder; it must exist.
  std::filesystem::path existing_file(const char* what) {
    const std::filesystem::path given = word(what);
    const std::filesystem::path p = given.is_absolute() ? given : folder_ / given;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) fail("no such file: " + p.string());
    return p;
  }

  // No words may follow.
  void end() {
    if (more()) fail("unexpected " + in_quotes(line_.words[next_].text));
  }

  [[noreturn]] void fail(const std::string& problem) const {
    throw BadArgument(problem + " (usage: " + usage_ + ")");
  }

 private:
  const ScriptLine& line_;
  std::size_t next_;
  std::string usage_;
  const std::filesystem::path& folder_;
};

using Builder = Action (*)(Args&);

// One form of the language: its verb words, its arguments' usage and how
// its step is built.
struct Form {
  std::string_view verb;
  std::string_view usage;
  Builder build;
};

// libstdc++ compiles a pattern by recursive descent, a frame per term and
// per group, so a pattern must stay short and shallow to fit the stack; and
// it matches in its polynomial mode (a set of states per character, no
// backtracking), so that a pattern like (.*)*x costs length times states
// rather than for ever. That mode has no back-references.
constexpr std::size_t kMaxPatternBytes = 1024;
constexpr int kMaxPatternGroups = 32;

// How deep the pattern's groups nest (escapes and bracket expressions skipped).
int group_depth(std::string_view pattern) {
  int depth = 0, deepest = 0;
  bool in_brackets = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') ++i;
    else if (in_brackets) in_brackets = c != ']';
    else if (c == '[') in_brackets = true;
    else if (c == '(') deepest = std::max(deepest, ++depth);
    else if (c == ')') --depth;
  }
  return deepest;
}

template <class Regex>
Action check(Args& a) {
  Regex step;
  step.pattern = a.rest("REGEX");
  if (step.pattern.size() > kMaxPatternBytes)
    a.fail("bad regular expression " + in_quotes(step.pattern.substr(0, 32)) + "...: longer than " +
           std::to_string(kMaxPatternBytes) + " bytes");
  const std::string bad = "bad regular expression " + in_quotes(step.pattern) + ": ";
  if (group_depth(step.pattern) > kMaxPatternGroups)
    a.fail(bad + "groups nested deeper than " + std::to_string(kMaxPatternGroups));
  try {
    step.regex = std::regex(step.pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
  } catch (const std::regex_error& e) {
    a.fail(bad + e.what());
  }
  return step;
}

template <class T>
Action no_arguments(Args&) {
  return T{};
}

Action hw_reg(Args& a, Mcu mcu) {
  const std::int64_t reg = a.number("REG", 0, kU16Max);
  const std::int64_t value = a.number("VALUE", std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max());
  try {
    return settable_register(mcu, reg, value);
  } catch (const BadArgument& e) {
    a.fail(e.what());
  }
}

// A name on the firmware search path: a relative path inside it, so no
// leading '/', and no empty, "." or ".." part.
std::string firmware_name(Args& a) {
  std::string name = a.word("NAME");
  std::string_view rest = name;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..")
      a.fail("NAME " + in_quotes(name) + " is not a file name inside the firmware search path");
    if (slash == std::string_view::npos) return name;
    rest.remove_prefix(slash + 1);
  }
}

Action fwfile(Args& a) {
  std::string name = firmware_name(a);
  if (a.keyword("gen")) {
    FwFileGen g;
    g.name = std::move(name);
    g.bytes = static_cast<std::uint32_t>(a.number("BYTES", 1, kMaxImageBytes));
    g.version = static_cast<std::uint16_t>(a.number("VERSION", 0, kU16Max));
    g.crlf = a.keyword("crlf");
    return g;
  }
  if (a.keyword("none")) return FwFileNone{std::move(name)};
  return FwFileCopy{std::move(name), a.existing_file("PATH")};
}

constexpr Form kForms[] = {
    {"hw pan firmware", "VERSION [nopec]",
     [](Args& a) -> Action {
       HwPanFirmware s;
       s.version = a.u32("VERSION");
       s.pec = !a.keyword("nopec");
       return s;
     }},
    {"hw pan bootloader", "VERSION",
     [](Args& a) -> Action {
       return HwPanBootloader{static_cast<std::uint16_t>(a.number("VERSION", 0, kU16Max))};
     }},
    {"hw pan absent", "", no_arguments<HwPanAbsent>},
    {"hw pan power-on", "", no_arguments<HwPanPowerOn>},
    {"hw pan show", "", no_arguments<HwPanShow>},
    {"hw pan reg", "REG VALUE", [](Args& a) { return hw_reg(a, Mcu::Pan); }},
    {"hw tilt reg", "REG VALUE", [](Args& a) { return hw_reg(a, Mcu::Tilt); }},
    {"fault pan nak", "N [after K]",
     [](Args& a) -> Action {
       FaultPanNak s;
       s.transfers = a.count("N");
       if (a.keyword("after")) s.after = a.count("K");
       return s;
     }},
    {"fault pan crc", "N", [](Args& a) -> Action { return FaultPanCrc{a.count("N")}; }},
    {"fault tilt frame", "N", [](Args& a) -> Action { return FaultTiltFrame{a.count("N")}; }},
    {"fault pan record-nak", "N [at K]",
     [](Args& a) -> Action {
       FaultPanRecordNak s;
       s.count = a.count("N", 1);
       if (a.keyword("at")) s.at = a.count("K", 1);
       return s;
     }},
    {"fault pan power-loss", "K",
     [](Args& a) -> Action { return FaultPanPowerLoss{a.count("K", 1)}; }},
    {"fwfile", "NAME PATH | NAME gen BYTES VERSION [crlf] | NAME none", fwfile},
    {"load", "", no_arguments<Load>},
    {"unload", "", no_arguments<Unload>},
    {"ioctl access", "CMD [VALUE [STATUS]]",
     [](Args& a) -> Action {
       IoctlAccess s;
       s.cmd = a.u32("CMD");
       if (a.more()) s.value = a.value32("VALUE");
       if (a.more()) s.status = static_cast<std::uint8_t>(a.number("STATUS", 0, 0xff));
       return s;
     }},
    {"ioctl speedcomp", "DEVID FACTOR",
     [](Args& a) -> Action {
       IoctlSpeedcomp s;
       s.devid = a.u32("DEVID");
       s.factor = a.u32("FACTOR");
       return s;
     }},
    {"ioctl raw", "NUMBER", [](Args& a) -> Action { return IoctlRaw{a.u32("NUMBER")}; }},
    {"poll", "[DURATION]",
     [](Args& a) -> Action {
       Poll s;
       if (a.more()) s.timeout = a.duration("DURATION");
       return s;
     }},
    {"sysfs read", "NAME", [](Args& a) -> Action { return SysfsRead{a.word("NAME")}; }},
    {"sysfs write", "NAME TEXT",
     [](Args& a) -> Action {
       SysfsWrite s;
       s.name = a.word("NAME");
       const std::string text = a.rest("TEXT");
       try {
         s.bytes = decode_escapes(text);
       } catch (const BadArgument& e) {
         a.fail("TEXT: " + std::string(e.what()));
       }
       return s;
     }},
    {"advance", "DURATION", [](Args& a) -> Action { return Advance{a.duration("DURATION")}; }},
    {"log", "", no_arguments<Log>},
    {"bus", "", no_arguments<Bus>},
    {"records", "", no_arguments<Records>},
    {"expect", "REGEX", check<Expect>},
    {"expect-not", "REGEX", check<ExpectNot>},
};

std::vector<std::string_view> split(std::string_view verb) {
  std::vector<std::string_view> out;
  while (!verb.empty()) {
    const std::size_t sp = verb.find(' ');
    out.push_back(verb.substr(0, sp));
    verb = sp == std::string_view::npos ? std::string_view{} : verb.substr(sp + 1);
  }
  return out;
}

// How many of the line's first words make up `verb`; 0 when they do not.
std::size_t matches(const ScriptLine& line, std::string_view verb) {
  const auto words = split(verb);
  if (line.words.size() < words.size()) return 0;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (line.words[i].text != words[i]) return 0;
  return words.size();
}

// After the verb words `seen` that the line does match (none: ""), the
// word that comes next in some form and is nearest to the line's word
// there: " (did you mean 'load'?)", or nothing.
std::string did_you_mean(const ScriptLine& line, const std::string& seen) {
  const std::size_t at = seen.empty() ? 0 : split(seen).size();
  if (at >= line.words.size()) return {};
  std::vector<std::string_view> next;
  for (const Form& f : kForms) {
    if (!seen.empty() && !f.verb.starts_with(seen + " ")) continue;
    const auto words = split(f.verb);
    if (at < words.size() && std::find(next.begin(), next.end(), words[at]) == next.end()) next.push_back(words[at]);
  }
  const auto nearest = nearest_word(line.words[at].text, next);
  if (!nearest) return {};
  return " (did you mean " + in_quotes((seen.empty() ? "" : seen + " ") + std::string(*nearest)) + "?)";
}

// The message for a line that matches no form: the forms that share its
// first words, or all verbs.
std::string unknown_step(const ScriptLine& line) {
  std::string seen;
  std::string known;
  for (std::size_t depth = std::min<std::size_t>(line.words.size(), 2); depth > 0; --depth) {
    seen.clear();
    for (std::size_t i = 0; i < depth; ++i) seen += (i ? " " : "") + line.words[i].text;
    known.clear();
    for (const Form& f : kForms)
      if (f.verb.starts_with(seen + " ")) known += (known.empty() ? "" : ", ") + std::string(f.verb);
    if (!known.empty()) break;
  }
  if (known.empty()) return "unknown step " + in_quotes(line.words[0].text) + did_you_mean(line, "");
  const std::size_t shown = std::min<std::size_t>(line.words.size(), split(seen).size() + 1);
  std::string step;
  for (std::size_t i = 0; i < shown; ++i) step += (i ? " " : "") + line.words[i].text;
  return "unknown step " + in_quotes(step) + " (expected " + known + ")" + did_you_mean(line, seen);
}

Step parse_line(const ScriptLine& line, const std::filesystem::path& folder) {
  const Form* form = nullptr;
  std::size_t used = 0;
  for (const Form& f : kForms)
    if (const std::size_t n = matches(line, f.verb); n > used) {
      form = &f;
      used = n;
    }
  if (!form) throw BadArgument(unknown_step(line));
  std::string usage(form->verb);
  if (!form->usage.empty()) usage += " " + std::string(form->usage);
  Args args(line, used, usage, folder);
  Step step{line.number, std::string(form->verb), form->build(args), line.text};
  args.end();
  return step;
}

}  // namespace

std::string ScriptError::text() const {
  std::ostringstream out;
  out << path.string() << ':';
  if (line > 0) out << line << ':';
  out << " error: " << message;
  return out.str();
}

ParsedScript parse_script(std::string_view source, const std::filesystem::path& path) {
  ParsedScript out;
  out.script.path = path;
  const std::filesystem::path folder = path.parent_path();
  for (const ScriptLine& line : split_lines(source)) {
    try {
      out.script.steps.push_back(parse_line(line, folder));
    } catch (const BadArgument& e) {
      out.errors.push_back(ScriptError{path, line.number, e.what()});
    }
  }
  return out;
}

ParsedScript read_script(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ParsedScript out;
    out.script.path = path;
    out.errors.push_back(ScriptError{path, 0, "cannot read the script: " + orv_cli::errno_text(errno)});
    return out;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parse_script(text.str(), path);
}

}  // namespace orvsim

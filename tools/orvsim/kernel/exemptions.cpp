/*
 * Reads a list of exemption entries and applies them to scripts, checks and transcripts. parse
 * turns each line into an Entry through entry_of, which rejects malformed ones with their place in
 * the list, and keeps those that fit the architecture. The queries then go through of, which picks
 * the entries by kind and script in list order, so the first match supplies the reason.
 */
#include "tools/orvsim/kernel/exemptions.h"

#include <array>
#include <fstream>
#include <sstream>
#include <utility>

namespace orvsim::kernel_guest {
namespace {

constexpr std::array<std::pair<const char*, Exemptions::Kind>, 5> kKinds{{
    {"line", Exemptions::Kind::Line},
    {"reply", Exemptions::Kind::Reply},
    {"field", Exemptions::Kind::Field},
    {"check", Exemptions::Kind::Check},
    {"script", Exemptions::Kind::Script},
}};

// Splits at the first three bars only, so a pattern cannot hold one itself: "line|*|a|b|why" gives
// the pattern "a" and the reason "b|why". A line with fewer bars gives fewer than four parts,
// which entry_of rejects.
std::vector<std::string> split_bars(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t bar = line.find('|', from);
    if (bar == std::string::npos) break;
    parts.push_back(line.substr(from, bar - from));
    from = bar + 1;
  }
  parts.push_back(line.substr(from));  // the reason may hold bars
  return parts;
}

Exemptions::Entry entry_of(const std::string& text, const std::string& where) {
  const std::vector<std::string> parts = split_bars(text);
  if (parts.size() != 4) throw Exemptions::Error(where + ": not KIND|SCRIPT|REGEX|WHY");
  Exemptions::Entry e{};
  bool known = false;
  for (const auto& [name, kind] : kKinds)
    if (parts[0] == name) e.kind = kind, known = true;
  if (!known) throw Exemptions::Error(where + ": unknown kind \"" + parts[0] + "\"");
  e.script = parts[1];
  e.pattern = parts[2];
  e.why = parts[3];
  if (e.script.empty() || e.why.empty()) throw Exemptions::Error(where + ": a script and a reason are needed");
  // True when exactly one side holds: a script entry that has a pattern, or an entry of another
  // kind that has none.
  if ((e.kind == Exemptions::Kind::Script) != e.pattern.empty())
    throw Exemptions::Error(where + (e.pattern.empty() ? ": a regular expression is needed"
                                                       : ": a script entry takes no regular expression"));
  try {
    // Compiled once here, so that a bad pattern is reported with its line and not in the middle of
    // a comparison.
    e.regex = std::regex(e.pattern);
  } catch (const std::regex_error& err) {
    throw Exemptions::Error(where + ": bad regular expression: " + err.what());
  }
  return e;
}

}  // namespace

Exemptions Exemptions::parse(const std::string& text, const std::string& origin, const std::string& arch) {
  std::vector<Entry> entries;
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before blank lines and # lines are skipped, so the numbers in errors match the text.
    ++n;
    if (line.empty() || line[0] == '#') continue;
    Entry e = entry_of(line, origin + ':' + std::to_string(n));
    // Entries for another architecture are dropped only after entry_of has checked them. The
    // suffix is cut off because of() compares plain names: with arch "arm", "boot@arm" is stored
    // as "boot".
    if (const std::size_t at = e.script.find('@'); at != std::string::npos) {
      if (e.script.substr(at + 1) != arch) continue;
      e.script.resize(at);
    }
    entries.push_back(std::move(e));
    entries.back().line = n;
  }
  return Exemptions(std::move(entries));
}

Exemptions Exemptions::read(const std::filesystem::path& path, const std::string& arch) {
  std::ifstream in(path);
  if (!in) throw Error("cannot read the kernel comparison's exemptions " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str(), path.string(), arch);
}

// The pointers lead into entries_, so they are valid only as long as this object lives and is not
// changed.
std::vector<const Exemptions::Entry*> Exemptions::of(Kind kind, const std::string& script) const {
  std::vector<const Entry*> found;
  for (const Entry& e : entries_)
    if (e.kind == kind && (e.script == "*" || e.script == script)) found.push_back(&e);
  return found;
}

std::optional<std::string> Exemptions::script_not_counted(const std::string& script) const {
  const auto found = of(Kind::Script, script);
  if (found.empty()) return std::nullopt;
  return found.front()->why;
}

std::optional<std::string> Exemptions::check_not_counted(const std::string& script,
                                                         const std::string& pattern) const {
  // The expression is searched for in the check's own pattern text, not in a transcript line.
  for (const Entry* e : of(Kind::Check, script))
    if (std::regex_search(pattern, e->regex)) return e->why;
  return std::nullopt;
}

std::vector<std::string> Exemptions::comparable(const std::string& script,
                                                const std::vector<std::string>& lines) const {
  const auto left_out = of(Kind::Line, script);
  const auto replies = of(Kind::Reply, script);
  const auto fields = of(Kind::Field, script);
  auto any = [](const std::vector<const Entry*>& entries, const std::string& line) {
    for (const Entry* e : entries)
      if (std::regex_search(line, e->regex)) return true;
    return false;
  };
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Tested before the left-out lines, so a line that matches both kinds still takes its reply
    // with it. The reply goes unexamined, whatever it says; on the last line the extra step just
    // ends the loop.
    if (any(replies, lines[i])) {
      ++i;  // and its reply
      continue;
    }
    if (any(left_out, lines[i])) continue;
    std::string line = lines[i];
    // Each field entry works on the result of the one before it, so their order in the list can
    // matter.
    for (const Entry* e : fields) line = std::regex_replace(line, e->regex, "*");
    kept.push_back(std::move(line));
  }
  return kept;
}

}  // namespace orvsim::kernel_guest

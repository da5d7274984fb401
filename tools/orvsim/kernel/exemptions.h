// What a kernel guest's run of a script may do differently from the
// simulator's, and why: the entries of kmod/rig/comparison-exemptions, the
// one list every kernel comparison reads. Lines the real kernel alone
// prints and what the guest's real time decides (sampling reads, record
// write counts) are left out of the transcripts compared; checks on what
// real time decides are judged and their failures not counted; a script
// that holds only in virtual time runs and is not counted.
#pragma once

#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvsim::kernel_guest {

class Exemptions {
 public:
  enum class Kind { Line, Reply, Field, Check, Script };
  struct Entry {
    Kind kind;
    std::string script;  // a script's name, or "*"
    std::string pattern;
    std::regex regex;
    std::string why;
    int line = 0;  // in the list
  };
  struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  Exemptions() = default;
  explicit Exemptions(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  // The list's file; Error names the file and line of what is wrong. An
  // entry whose SCRIPT is NAME@ARCH holds for the guest architecture ARCH
  // alone; with `arch` given, the others' are left out.
  static Exemptions read(const std::filesystem::path& path, const std::string& arch = {});
  // The list's text, `origin` naming it in errors.
  static Exemptions parse(const std::string& text, const std::string& origin, const std::string& arch = {});

  // Why `script` (its name) is not counted in the kernel, if it is not.
  std::optional<std::string> script_not_counted(const std::string& script) const;
  // Why a failure of the check written `pattern` in `script` is not counted.
  std::optional<std::string> check_not_counted(const std::string& script, const std::string& pattern) const;
  // The transcript of `script` as a comparison sees it: lines left out,
  // fields shown as *.
  std::vector<std::string> comparable(const std::string& script, const std::vector<std::string>& lines) const;

 private:
  std::vector<const Entry*> of(Kind kind, const std::string& script) const;

  std::vector<Entry> entries_;
};

}  // namespace orvsim::kernel_guest

// A tiny check harness for the programs that run inside the test guest:
// each check prints "PASS name" or "FAIL name: why"; the program's exit
// status is 1 when any check failed.
#pragma once

#include <cstdio>
#include <string>

namespace guest {

class Checks {
 public:
  void expect(bool ok, const std::string& name, const std::string& why = {}) {
    if (ok) {
      std::printf("PASS %s\n", name.c_str());
    } else {
      std::printf("FAIL %s%s%s\n", name.c_str(), why.empty() ? "" : ": ", why.c_str());
      ++failed_;
    }
    std::fflush(stdout);
  }
  template <class T>
  void equal(const T& got, const T& want, const std::string& name) {
    expect(got == want, name, "got " + show(got) + ", want " + show(want));
  }
  int status() const { return failed_ ? 1 : 0; }

 private:
  static std::string show(const std::string& s) { return "\"" + s + "\""; }
  template <class T>
  static std::string show(const T& v) {
    return std::to_string(v);
  }
  int failed_ = 0;
};

}  // namespace guest

// What the guest runner tells orvsim on the host, one line each on standard
// output, every line starting with "@orvsim ":
//
//   @orvsim script N                 script N (0-based) begins on a fresh head
//   @orvsim step LINE                the step of script line LINE begins
//   @orvsim print TEXT               a transcript line
//   @orvsim error TEXT               the step could not be carried out
//   @orvsim report KIND TEXT         the kernel reported a fault (kernel log)
//   @orvsim leak N TEXT              kmemleak suspects an object that script N
//                                    allocated (told when found, which may be
//                                    after the script's end: leak_watch.h)
//   @orvsim note TEXT                a diagnostic for standard error
//   @orvsim end N                    script N is over (its end: module unloaded)
//
// Lines without the prefix (a program's stray output) are not frames.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace guest {

class Frames {
 public:
  void script(int index) { line("script " + std::to_string(index)); }
  void step(int script_line) { line("step " + std::to_string(script_line)); }
  void print(std::string_view text) { line("print " + std::string(text)); }
  void error(std::string_view text) { line("error " + std::string(text)); }
  void report(std::string_view kind, std::string_view text) {
    line("report " + std::string(kind) + " " + std::string(text));
  }
  void leak(int script, std::string_view text) { line("leak " + std::to_string(script) + " " + std::string(text)); }
  void note(std::string_view text) { line("note " + std::string(text)); }
  void end(int index) { line("end " + std::to_string(index)); }

 private:
  static void line(const std::string& text) {
    std::printf("@orvsim %s\n", text.c_str());
    std::fflush(stdout);
  }
};

}  // namespace guest

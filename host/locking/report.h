// What a kernel would flag: sleeping in atomic context, a mutex released by
// a task that does not hold it, two module mutexes held at once, memory not
// freed at unload, objects left registered, broken clock invariants. Each
// report goes to stderr at once and is kept, so that the test that caused it
// fails.
#pragma once

#include <string>
#include <vector>

namespace host {

enum class ReportKind { Clock, Context, Lock, Memory, Module, Firmware, Usage };

struct Report {
  ReportKind kind;
  std::string text;
};

void report(ReportKind kind, std::string text);
std::vector<Report> reports();
void clear_reports();
const char* report_kind_name(ReportKind kind);

}  // namespace host

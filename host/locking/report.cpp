/*
 * Prints each report to stderr and keeps it in a process-wide list until clear_reports() empties
 * it.
 */
#include "host/locking/report.h"

#include <cstdio>
#include <mutex>

namespace host {
namespace {
// Guards `list`; every access below takes it.
std::mutex lock;
std::vector<Report> list;
}  // namespace

const char* report_kind_name(ReportKind kind) {
  switch (kind) {
    case ReportKind::Clock: return "clock";
    case ReportKind::Context: return "context";
    case ReportKind::Lock: return "lock";
    case ReportKind::Memory: return "memory";
    case ReportKind::Module: return "module";
    case ReportKind::Firmware: return "firmware";
    case ReportKind::Usage: return "usage";
  }
  return "?";
}

void report(ReportKind kind, std::string text) {
  // Printing comes first because the text is moved into the list afterwards.
  std::fprintf(stderr, "orv host: %s: %s\n", report_kind_name(kind), text.c_str());
  std::lock_guard g(lock);
  list.push_back(Report{kind, std::move(text)});
}

// Returns a copy, so the caller can walk it while other threads add reports.
std::vector<Report> reports() {
  std::lock_guard g(lock);
  return list;
}

void clear_reports() {
  std::lock_guard g(lock);
  list.clear();
}

}  // namespace host

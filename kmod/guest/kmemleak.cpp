/*
 * Asks the kernel for a leak scan, condenses its report to one line of text per suspected object
 * and returns those not returned before. One control file serves both steps: writing starts the
 * scan, reading gives the report. The kernel can list the same object after every scan, so seen_
 * remembers what earlier calls returned.
 */
#include "kmemleak.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace guest {
namespace {

constexpr const char* kControl = "/sys/kernel/debug/kmemleak";
// Frames of the allocator itself at the top of each backtrace.
const std::regex kAllocatorFrame{R"(^(kmemleak_alloc|__kmem_cache_alloc|kmem_cache_alloc|__kmalloc|kmalloc|krealloc|kvmalloc|kstrdup|kvasprintf|kasprintf|slab_post_alloc_hook)\S*$)"};
constexpr std::size_t kFramesShown = 6;

std::string contents(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

// "    [<80a19404>] kmemleak_alloc+0x34/0x48" -> "kmemleak_alloc+0x34/0x48"
std::string frame_of(const std::string& line) {
  const std::size_t bracket = line.find("] ");
  return bracket == std::string::npos ? trim(line) : line.substr(bracket + 2);
}

}  // namespace

std::vector<SuspectedLeak> parse_kmemleak_report(const std::string& report) {
  static const std::regex object{R"(^unreferenced object (0x[0-9a-f]+) \(size ([0-9]+)\):$)"};
  static const std::regex task{R"re(^  comm "([^"]*)", pid [0-9]+, jiffies ([0-9]+))re"};
  std::vector<SuspectedLeak> leaks;
  std::vector<std::string> frames;
  bool in_backtrace = false;
  std::string head;
  // Finishes the object last opened. Its frames follow its header, so the text can be built only
  // when the next object starts or the report ends; hence the extra call after the loop.
  auto close = [&] {
    if (leaks.empty()) return;
    std::string& text = leaks.back().text;
    text = head;
    std::size_t shown = 0;
    for (const std::string& f : frames) {
      // Allocator frames are skipped only until the first one is shown. The offset is cut off
      // before matching: "kmemleak_alloc+0x34/0x48" is tested as "kmemleak_alloc".
      if (shown == 0 && std::regex_search(f.substr(0, f.find('+')), kAllocatorFrame)) continue;
      text += (shown == 0 ? ", allocated at " : " < ") + f;
      // A frame with " [" names a module, as in "f+0x10/0x20 [orv]", and ends the list early.
      if (++shown == kFramesShown || f.find(" [") != std::string::npos) break;
    }
    frames.clear();
  };
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, object)) {
      close();
      leaks.push_back({});
      head = "unreferenced object " + m[1].str() + " (size " + m[2].str() + ")";
      // Keeps the new object's indented hex dump from being taken for frames.
      in_backtrace = false;
    } else if (leaks.empty()) {
      continue;
    } else if (std::regex_search(line, m, task)) {
      head += " by \"" + m[1].str() + "\"";
      // Cut to 32 bits, as in Kmemleak::jiffies, so that the two can be compared.
      leaks.back().jiffies = static_cast<std::uint32_t>(std::stoull(m[2].str()));
    } else if (line == "  backtrace:") {
      in_backtrace = true;
    } else if (in_backtrace && line.starts_with("    ")) {
      frames.push_back(frame_of(line));
    }
  }
  close();
  return leaks;
}

bool Kmemleak::available() { return std::ifstream(kControl).good(); }

std::vector<SuspectedLeak> Kmemleak::scan() {
  {
    std::ofstream control(kControl);
    // The flush makes the write happen here, so a refusal shows in the stream's state. The block
    // closes the file before the report is read.
    if (!(control << "scan" << std::flush)) throw std::runtime_error("kmemleak does not scan");
  }
  std::vector<SuspectedLeak> fresh;
  for (SuspectedLeak& leak : parse_kmemleak_report(contents(kControl))) {
    // The text up to the size holds the address. Paired with the allocation time, it tells a new
    // object at a reused address from the old one.
    const std::string address = leak.text.substr(0, leak.text.find(" (size"));
    if (seen_.insert({address, leak.jiffies}).second) fresh.push_back(std::move(leak));
  }
  return fresh;
}

std::uint32_t Kmemleak::jiffies() {
  std::ifstream in("/proc/timer_list");
  // The first match is enough; its label is nine characters long.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("jiffies: ")) return static_cast<std::uint32_t>(std::stoull(line.substr(9)));
  throw std::runtime_error("no jiffies in /proc/timer_list");
}

}  // namespace guest

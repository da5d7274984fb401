/*
 * Writes a script out again as plan text, gathering on the way the files the guest needs and the
 * time its steps wait. PlanWriter takes the steps in script order and picks a text_of overload by
 * the kind of action: firmware steps are rewritten to guest paths, waiting steps are added up, and
 * the rest pass through as written.
 */
#include "tools/orvsim/kernel/guest_plan.h"

#include <fstream>
#include <stdexcept>

#include "tools/fwgen/fwgen.h"

namespace orvsim::kernel_guest {
namespace {

// The plan of one script, step by step.
class PlanWriter {
 public:
  PlanWriter(GuestPlan& plan, int index, const std::filesystem::path& work_dir)
      : plan_(plan), index_(index), work_dir_(work_dir) {}

  void add(const Step& step) {
    if (is_check(step.action)) return;
    for (; lines_ + 1 < step.line; ++lines_) plan_.text += '\n';
    plan_.text += std::visit([&](const auto& a) { return text_of(step, a); }, step.action) + '\n';
    ++lines_;
  }

 private:
  std::string text_of(const Step&, const FwFileCopy& s) { return fwfile(s.name, s.path); }
  std::string text_of(const Step&, const FwFileGen& s) {
    fwgen::ImageRequest request;
    request.data_bytes = s.bytes;
    request.version = s.version;
    request.line_end = s.crlf ? fwgen::LineEnd::CrLf : fwgen::LineEnd::Lf;
    const std::filesystem::path image =
        work_dir_ / ("fwgen-" + std::to_string(index_) + "-" + std::to_string(plan_.files.size()) + ".hex");
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out << fwgen::generate(request).text;
    // Flushing first brings out write errors that would otherwise stay hidden in the buffer.
    if (!out.flush()) throw std::runtime_error("cannot write " + image.string());
    return fwfile(s.name, image);
  }
  std::string text_of(const Step& step, const Advance& s) {
    plan_.waits += s.duration;
    return step.text;
  }
  std::string text_of(const Step& step, const Poll& s) {
    plan_.waits += s.timeout;
    return step.text;
  }
  // The overloads above win over this template for their own action types.
  template <class Other>
  std::string text_of(const Step& step, const Other&) {
    return step.text;
  }

  // `fwfile NAME PATH` with the path the file gets in the guest.
  std::string fwfile(const std::string& name, const std::filesystem::path& source) {
    // The count is read before the push, so script 2's first file ends in "2-0". The script index
    // keeps plans apart, as all are installed in one guest.
    GuestFile f{source, "/etc/orvsim/files/" + std::to_string(index_) + "-" + std::to_string(plan_.files.size())};
    plan_.files.push_back(f);
    return "fwfile " + name + " " + f.guest_path;
  }

  GuestPlan& plan_;
  int index_;
  const std::filesystem::path& work_dir_;
  int lines_ = 0;
};

}  // namespace

GuestPlan write_plan(const Script& script, int index, const std::filesystem::path& work_dir) {
  GuestPlan plan;
  PlanWriter writer(plan, index, work_dir);
  for (const Step& step : script.steps) writer.add(step);
  return plan;
}

}  // namespace orvsim::kernel_guest

#include "tools/orvsim/kernel/guest_plan.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/fwgen/fwgen.h"
#include "tools/orvsim/kernel/hex_bytes.h"

namespace orvsim::kernel_guest {
namespace {

const char* role_word(RegisterRole role) {
  switch (role) {
    case RegisterRole::Mode: return "mode";
    case RegisterRole::TargetSpeed: return "target-speed";
    case RegisterRole::TargetPosition: return "target-position";
    case RegisterRole::Position: return "position";
    case RegisterRole::Stored: break;
  }
  return "stored";
}

// The plan words of one step; empty for a check.
class PlanWords {
 public:
  PlanWords(GuestPlan& plan, int index, const std::filesystem::path& work_dir)
      : plan_(plan), index_(index), work_dir_(work_dir) {}

  std::string operator()(const HwPanFirmware& s) {
    return "responder hw pan firmware " + std::to_string(s.version) + (s.pec ? "" : " nopec");
  }
  std::string operator()(const HwPanBootloader& s) { return "responder hw pan bootloader " + std::to_string(s.version); }
  std::string operator()(const HwPanAbsent&) { return "responder hw pan absent"; }
  std::string operator()(const HwPanPowerOn&) { return "responder hw pan power-on"; }
  std::string operator()(const HwPanShow&) { return "responder hw pan show"; }
  std::string operator()(const HwReg& s) {
    return std::string("responder hw ") + (s.mcu == Mcu::Pan ? "pan" : "tilt") + " reg " + std::to_string(s.reg) +
           " " + std::to_string(s.value) + " " + role_word(s.role);
  }
  std::string operator()(const FaultPanNak& s) {
    return "responder fault pan nak " + std::to_string(s.transfers) + " " + std::to_string(s.after);
  }
  std::string operator()(const FaultPanCrc& s) { return "responder fault pan crc " + std::to_string(s.replies); }
  std::string operator()(const FaultTiltFrame& s) { return "responder fault tilt frame " + std::to_string(s.nth); }
  std::string operator()(const FaultPanRecordNak& s) {
    return "responder fault pan record-nak " + std::to_string(s.count) + " " + std::to_string(s.at);
  }
  std::string operator()(const FaultPanPowerLoss& s) {
    return "responder fault pan power-loss " + std::to_string(s.after_records);
  }
  std::string operator()(const FwFileCopy& s) { return "fwfile " + s.name + " " + guest_file(s.path); }
  std::string operator()(const FwFileGen& s) {
    fwgen::ImageRequest request;
    request.data_bytes = s.bytes;
    request.version = s.version;
    request.line_end = s.crlf ? fwgen::LineEnd::CrLf : fwgen::LineEnd::Lf;
    const std::filesystem::path image =
        work_dir_ / ("fwgen-" + std::to_string(index_) + "-" + std::to_string(plan_.files.size()) + ".hex");
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out << fwgen::generate(request).text;
    if (!out.flush()) throw std::runtime_error("cannot write " + image.string());
    return "fwfile " + s.name + " " + guest_file(image);
  }
  std::string operator()(const FwFileNone& s) { return "fwfile-none " + s.name; }
  std::string operator()(const Load&) { return "load"; }
  std::string operator()(const Unload&) { return "unload"; }
  std::string operator()(const IoctlAccess& s) {
    return "ioctl-access " + std::to_string(s.cmd) + " " + std::to_string(s.value) + " " + std::to_string(s.status);
  }
  std::string operator()(const IoctlSpeedcomp& s) {
    return "ioctl-speedcomp " + std::to_string(s.devid) + " " + std::to_string(s.factor);
  }
  std::string operator()(const IoctlRaw& s) { return "ioctl-raw " + std::to_string(s.number); }
  std::string operator()(const Poll& s) {
    plan_.waits += s.timeout;
    return "poll " + std::to_string(s.timeout.count());
  }
  std::string operator()(const SysfsRead& s) { return "sysfs-read " + s.name; }
  std::string operator()(const SysfsWrite& s) { return "sysfs-write " + s.name + " " + hex_bytes(s.bytes); }
  std::string operator()(const Advance& s) {
    plan_.waits += s.duration;
    return "advance " + std::to_string(s.duration.count());
  }
  std::string operator()(const Log&) { return "log"; }
  std::string operator()(const Bus&) { return "bus"; }
  std::string operator()(const Records&) { return "records"; }
  std::string operator()(const Expect&) { return {}; }
  std::string operator()(const ExpectNot&) { return {}; }

 private:
  std::string guest_file(const std::filesystem::path& source) {
    GuestFile f{source, "/etc/orvsim/files/" + std::to_string(index_) + "-" + std::to_string(plan_.files.size())};
    plan_.files.push_back(f);
    return f.guest_path;
  }

  GuestPlan& plan_;
  int index_;
  const std::filesystem::path& work_dir_;
};

}  // namespace

GuestPlan write_plan(const Script& script, int index, const std::filesystem::path& work_dir) {
  GuestPlan plan;
  PlanWords words(plan, index, work_dir);
  std::ostringstream text;
  for (const Step& step : script.steps) {
    const std::string w = std::visit(words, step.action);
    if (!w.empty()) text << step.line << ' ' << w << '\n';
  }
  plan.text = text.str();
  return plan;
}

}  // namespace orvsim::kernel_guest

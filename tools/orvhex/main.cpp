// orvhex FILE: checks a firmware file for the pan MCU with the driver's own
// code, as the upgrade at probe would use it (docs/firmware.md): the driver
// module is loaded on a host in virtual time, its line walk and record
// decoder go over the file, and its transfer runs against a model of the
// bootloader.
#include <CLI/CLI.hpp>

#include <iostream>
#include <vector>

#include "host/host.h"
#include "tools/cli/plain_help.h"
#include "host/locking/report.h"
#include "host/module/module_loader.h"
#include "tools/orvhex/driver_code.h"
#include "tools/orvhex/input_file.h"
#include "tools/orvhex/line_walk.h"
#include "tools/orvhex/report.h"
#include "tools/orvhex/transfer.h"

namespace {

enum Status : int { kPasses = 0, kFails = 1, kUsage = 2 };

constexpr const char* kExitStatus =
    "Exit status:\n"
    "  0  the driver's check of the whole file accepts it, no line gets the start-code\n"
    "     message, the version trailer reads and the transfer to the bootloader completes\n"
    "  1  anything else: the report says what\n"
    "  2  the command line is wrong, the module cannot be read, or the file cannot: it must be a\n"
    "     regular file of at most 16 MiB";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"orvhex: check a firmware file for the pan MCU with the driver's own record walk", "orvhex"};
  app.footer(kExitStatus);
  std::string file, module = ORV_MODULE_PATH;
  app.add_option("FILE", file, "an Intel HEX firmware file")
      ->type_name("")
      ->required()
      ->check(orv_cli::quiet(CLI::ExistingFile));
  app.add_option("--module", module, "the driver module whose code checks the file")
      ->type_name("PATH")
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kPasses : kUsage;
  }

  const orvhex::InputFile in = orvhex::read_input_file(file);
  if (!in.error.empty()) {
    std::cerr << "orvhex: " << file << " " << in.error << std::endl;
    return kUsage;
  }
  const std::vector<std::uint8_t>& bytes = in.bytes;

  host::Host host;
  int ret = 0;
  std::unique_ptr<host::Module> driver_module = host::Module::load(module, ret);
  if (!driver_module) {
    std::cerr << "orvhex: cannot load the driver module " << module << " (ret=" << ret << ")" << std::endl;
    return kUsage;
  }
  const orvhex::ModuleDriverCode driver(*driver_module);
  const orvhex::LineWalk walk = orvhex::walk_lines(driver, bytes);
  const orvhex::FileCheck check = driver.check(bytes);
  const orvhex::Transfer transfer = orvhex::run_transfer(host, driver, bytes);
  const bool passes = orvhex::report(file, bytes, walk, check, transfer, std::cout);
  driver_module->unload();
  for (const host::Report& r : host::reports())
    std::cerr << "orvhex: host report (" << host::report_kind_name(r.kind) << "): " << r.text << std::endl;
  return passes && host::reports().empty() ? kPasses : kFails;
}

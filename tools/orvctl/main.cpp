// orvctl: the user-space client of a "pantilt" control node, real or
// simulated. It needs nothing but include/orv.h and system calls.
//
//   orvctl [--device PATH] read pan|tilt REG [SIZE]
//   orvctl [--device PATH] write pan|tilt REG VALUE [SIZE]
//   orvctl [--device PATH] mode pan|tilt target|positive|negative|N
//   orvctl [--device PATH] target pan|tilt POSITION
//   orvctl [--device PATH] speed pan|tilt SPEED
//   orvctl [--device PATH] speedcomp pan|tilt FACTOR
//   orvctl [--device PATH] watch [--datacache DIR] [--count N] [--interval MS] [RECORD...]
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "tools/cli/plain_help.h"
#include "tools/orvctl/failure.h"
#include "tools/orvctl/model_cause.h"
#include "tools/orvctl/numbers.h"
#include "tools/orvctl/pantilt.h"
#include "tools/orvctl/registers.h"
#include "tools/orvctl/watch.h"

extern "C" {
#include "orv.h"
}

namespace {

using orvctl::Mcu;

enum Status : int { kOk = 0, kFailed = 1, kUsage = 2 };

constexpr const char* kExitStatus =
    "Exit status:\n"
    "  0  done\n"
    "  1  a system call failed; the message names its errno\n"
    "  2  the command line is wrong";

// One table both translates the MCU word and supplies the choices shown in the help, so a new
// entry reaches both.
const std::map<std::string, Mcu> kMcus = {{"pan", Mcu::Pan}, {"tilt", Mcu::Tilt}};

// The values of the motion mode register.
const std::map<std::string, std::uint32_t> kModes = {{"target", 0}, {"positive", 1}, {"negative", 2}};

// The names come from the table that parse_register() searches, so the help lists exactly the
// names that are accepted.
std::string register_help() {
  std::string text = "REG is a register number or one of:";
  for (const orvctl::RegisterName& r : orvctl::register_names()) text += std::string(" ") + r.name;
  return text;
}

// One set of option storage for all the MCU subcommands. They can share it because exactly one
// subcommand is accepted per run. Numbers stay as text here and are converted in main() after
// parsing, so that a bad one is reported as a BadValue with orvctl's own wording.
struct Command {
  Mcu mcu = Mcu::Pan;
  std::string reg, value, size = "4", mode, factor;
};

// Positionals are filled in the order they are added, so MCU is declared here, before the caller
// adds REG, VALUE or the like. The option writes into `c` during parsing, so `c` has to outlive
// the parse.
CLI::App* add_mcu_command(CLI::App& app, const char* name, const char* help, Command& c) {
  CLI::App* cmd = app.add_subcommand(name, help);
  cmd->add_option("MCU", c.mcu, "the MCU")
      ->required()
      ->transform(orv_cli::quiet(CLI::CheckedTransformer(kMcus)))
      ->type_name(orv_cli::choices(kMcus));
  return cmd;
}

// The upper bound is the size mask of orv.h, the same limit that the help text gives as 0 to 7.
unsigned size_of(const std::string& text) {
  return static_cast<unsigned>(orvctl::parse_integer(text, 0, ORV_CMD_SIZE_MASK, "SIZE"));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"orvctl: drive the orv motion head through its control node \"pantilt\"", "orvctl"};
  app.footer(register_help() + "\n\n" + kExitStatus);
  app.require_subcommand(1);
  std::string device = "/dev/pantilt";
  app.add_option("--device", device, "the control node")->type_name("PATH")->capture_default_str();

  Command c;
  CLI::App* read = add_mcu_command(app, "read", "read a register and print its value", c);
  read->add_option("REG", c.reg, "register: a name (below) or a number")->type_name("")->required();
  read->add_option("SIZE", c.size, "size in bytes, 0 to 7 (the tilt link always moves 4)")
      ->type_name("")
      ->capture_default_str();

  CLI::App* write = add_mcu_command(app, "write", "write a register", c);
  write->add_option("REG", c.reg, "register: a name (below) or a number")->type_name("")->required();
  write->add_option("VALUE", c.value, "value, -2147483648 to 4294967295")->type_name("")->required();
  write->add_option("SIZE", c.size, "size in bytes, 0 to 7 (the tilt link always moves 4)")
      ->type_name("")
      ->capture_default_str();

  CLI::App* mode = add_mcu_command(app, "mode", "set the motion mode", c);
  mode->add_option("MODE", c.mode, "target (move to the target), positive, negative, or a number")
      ->type_name("target|positive|negative|N")
      ->required();
  CLI::App* target = add_mcu_command(app, "target", "set the target position (raw counts)", c);
  target->add_option("POSITION", c.value, "target position")->type_name("")->required();
  CLI::App* speed = add_mcu_command(app, "speed", "set the target speed (raw units)", c);
  speed->add_option("SPEED", c.value, "target speed")->type_name("")->required();

  CLI::App* speedcomp = add_mcu_command(app, "speedcomp", "set the speed compensation factor", c);
  speedcomp->add_option("FACTOR", c.factor, "4096 = 1.0 (fixed point, 12 fractional bits), or a decimal like 0.5")
      ->type_name("")
      ->required();

  orvctl::WatchOptions watch_options;
  std::string datacache;
  // A plain count for the option parser; it becomes a chrono duration just before watch() is
  // called.
  std::uint64_t interval_ms = 10;
  CLI::App* watch = app.add_subcommand("watch", "print the live mount's datacache records as they change");
  watch->add_option("RECORD", watch_options.records, "records to watch (default: all)")->type_name("");
  watch->add_option("--datacache", datacache,
                    "the records' directory (default: sys/kernel/datacache of the mount that holds --device)")
      ->type_name("DIR");
  watch->add_option("--count", watch_options.count, "stop after N lines")->type_name("N");
  watch->add_option("--interval", interval_ms, "look for new writes every MS milliseconds")
      ->type_name("MS")
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help ends up here too, with exit code 0; the other parse errors all become exit status 2.
    return app.exit(e) == 0 ? kOk : kUsage;
  }

  // From here on the exception type decides the exit status: BadValue gives 2, Failure gives 1
  // with the errno in the message.
  try {
    // Watching comes first because it never opens the control node; the device path only helps to
    // find the datacache directory.
    if (watch->parsed()) {
      // Going up twice strips the node and its dev directory: /tmp/m/dev/pantilt gives /tmp/m, and
      // so /tmp/m/sys/kernel/datacache. The default /dev/pantilt gives /sys/kernel/datacache.
      watch_options.datacache = datacache.empty()
                                    ? std::filesystem::path(device).parent_path().parent_path() / "sys/kernel/datacache"
                                    : std::filesystem::path(datacache);
      watch_options.interval = std::chrono::milliseconds(interval_ms);
      // Returns only once --count lines are printed. Without a count it runs until it is
      // interrupted or a Failure is thrown.
      orvctl::watch(watch_options, std::cout, std::cerr);
      return kOk;
    }
    // Arguments first, so that a usage error never touches the device.
    std::uint16_t reg = 0;
    std::uint32_t value = 0, factor = 0;
    unsigned size = 4;
    if (read->parsed() || write->parsed()) {
      reg = orvctl::parse_register(c.reg);
      size = size_of(c.size);
    }
    if (write->parsed() || target->parsed() || speed->parsed()) value = orvctl::parse_value(c.value, "VALUE");
    if (mode->parsed()) {
      // The mode words are tried first and anything else has to be a number: "positive" becomes 1
      // from the table, while "5" goes through parse_value().
      auto it = kModes.find(c.mode);
      value = it != kModes.end() ? it->second : orvctl::parse_value(c.mode, "MODE");
    }
    if (speedcomp->parsed()) factor = orvctl::parse_factor(c.factor);

    // The node is opened only after every argument has been converted. Its descriptor is closed on
    // leaving the try block, also when a call throws, so it is already closed when the handlers
    // below run.
    const orvctl::Pantilt node(device);
    if (read->parsed()) {
      const orvctl::Pantilt::Reading r = node.read(c.mcu, reg, size);
      // Only the tilt link has a status byte of its own, so the pan line shows the value alone.
      if (c.mcu == Mcu::Tilt) std::printf("0x%08x status=0x%02x\n", r.value, r.status);
      else std::printf("0x%08x\n", r.value);
    } else if (write->parsed()) {
      node.write(c.mcu, reg, value, size);
    } else if (mode->parsed()) {
      // This and the next two subcommands are shorthands for a 4-byte register write: "mode pan
      // positive" sends the same request as "write pan mode 1".
      node.write(c.mcu, ORV_REG_MODE, value, 4);
    } else if (target->parsed()) {
      node.write(c.mcu, ORV_REG_TARGET_POSITION, value, 4);
    } else if (speed->parsed()) {
      node.write(c.mcu, ORV_REG_TARGET_SPEED, value, 4);
    } else if (speedcomp->parsed()) {
      // The factor is no MCU register; it goes to the driver through an ioctl of its own.
      node.set_speed_comp(c.mcu, factor);
    }
    return kOk;
  } catch (const orvctl::BadValue& e) {
    std::cerr << "orvctl: " << e.what() << "\nRun with --help for more information." << std::endl;
    return kUsage;
  } catch (const orvctl::Failure& e) {
    std::cerr << "orvctl: " << e.what() << ": " << orvctl::describe_errno(e.err()) << std::endl;
    // Only the subcommands that access an MCU register ask the model for a cause. For watch, c.mcu
    // would still be the default Pan, an MCU the user never named.
    if (read->parsed() || write->parsed() || mode->parsed() || target->parsed() || speed->parsed())
      if (const auto cause = orvctl::model_cause(device, c.mcu)) std::cerr << "orvctl: " << *cause << std::endl;
    return kFailed;
  }
}

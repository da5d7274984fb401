// Test fixtures: a booted host (virtual clock, this thread as task "main"),
// the simulated head's pan MCU on I2C adapter 0 at 0x64, and the module,
// whose start instantiates and probes the pan MCU.
// Any host report (sleeping in atomic context, lock misuse, leaks, clock
// invariants) fails the test that caused it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hw/pan_mcu.h"
#include "kernel/host.h"
#include "kernel/bus/i2c_core.h"
#include "kernel/module/module_loader.h"
#include "kernel/locking/report.h"
#include "kernel/sched/service_thread.h"

namespace orvtest {

using namespace std::chrono_literals;

// The one way a test starts a thread that uses the kernel API: the calling
// task attaches it to the clock before it starts, so nobody can block before
// it has joined, and join() (or the destructor) waits for it through the
// clock, so that it can sleep to its end.
class HelperTask : public kernel::ServiceThread {
 public:
  HelperTask(std::string name, std::function<void()> body)
      : ServiceThread(std::move(name), [body = std::move(body)](kernel::Task&) { body(); }) {}
};

class HostTest : public ::testing::Test {
 protected:
  explicit HostTest(kernel::HostOptions options = {}) : host(options) {}

  void TearDown() override {
    if (module_ && module_->loaded()) EXPECT_EQ(module_->unload(), 0);
    module_.reset();
    expect_no_reports();
  }

  // The test expects exactly these reports since the last check: each piece
  // matches one report containing it, in any order. A piece that matches
  // none fails, and so does every report that no piece matches. All are
  // cleared afterwards.
  void expect_reports(const std::vector<std::string>& pieces) {
    std::vector<bool> matched(pieces.size(), false);
    for (const auto& r : kernel::reports()) {
      bool expected = false;
      for (std::size_t i = 0; i < pieces.size() && !expected; ++i)
        if (!matched[i] && r.text.find(pieces[i]) != std::string::npos) matched[i] = expected = true;
      if (!expected)
        ADD_FAILURE() << "unexpected host report (" << kernel::report_kind_name(r.kind) << "): " << r.text;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i)
      if (!matched[i]) ADD_FAILURE() << "no report containing: " << pieces[i];
    kernel::clear_reports();
  }
  void expect_report(const std::string& piece) { expect_reports({piece}); }

  void expect_no_reports() {
    for (const auto& r : kernel::reports())
      ADD_FAILURE() << "host report (" << kernel::report_kind_name(r.kind) << "): " << r.text;
    kernel::clear_reports();
  }

  // The test program standing in for a module named "fake": what the
  // test's own code registered through the kernel API counts as that
  // module's at the unload checks.
  static struct module* fake_module() {
    static char anchor;  // any object of the test program will do
    return reinterpret_cast<struct module*>(&anchor);
  }
  // Runs the host's unload checks for fake_module(); returns the texts of
  // the reports, sorted, and clears them.
  std::vector<std::string> unload_fake_module() {
    host.service<kernel::UnloadChecks>().run(fake_module(), "fake");
    std::vector<std::string> texts;
    for (const auto& r : kernel::reports()) texts.push_back(r.text);
    kernel::clear_reports();
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  // insmod; returns init's result. The module stays loaded until TearDown
  // or unload_module().
  int load_module() {
    int ret = 0;
    module_ = kernel::Module::load(ORV_MODULE_PATH, ret);
    return ret;
  }
  int unload_module() { return module_->unload(); }
  kernel::Module& mod() { return *module_; }

  // Log lines (`<L>text`) printed since the last call.
  std::vector<std::string> new_log() {
    std::vector<std::string> out;
    for (auto& r : host.log().read_new(log_cursor_)) out.push_back(r.render());
    return out;
  }
  // Bus lines (`i2c-0 0x64 w ... = R`) since the last call.
  std::vector<std::string> new_bus() {
    std::vector<std::string> out;
    for (auto& r : host.capture().read_new(bus_cursor_).records) out.push_back(hw::to_text(r));
    return out;
  }

  kernel::Host host;
  std::unique_ptr<kernel::Module> module_;
  kernel::Log::Cursor log_cursor_ = host.log().cursor();
  hw::Capture::Cursor bus_cursor_ = host.capture().cursor();
};

// The host with the pan MCU on adapter 0. Module start instantiates its
// client at 0x64 and probes it: `client` is that client once load_module()
// has run (nullptr while there is none).
class PanBusTest : public HostTest {
 protected:
  explicit PanBusTest(unsigned bus_hz = kernel::I2cCore::kDefaultHz,
                      kernel::HostOptions options = {})
      : HostTest(options) {
    auto& i2c = host.service<kernel::I2cCore>();
    adapter = i2c.add_adapter(0, bus_hz);
    i2c.attach(0, hw::PanMcu::kDefaultAddress, pan);
  }

  int load_module() {
    const int ret = HostTest::load_module();
    client = host.service<kernel::I2cCore>().client_at(0, hw::PanMcu::kDefaultAddress);
    return ret;
  }

  hw::PanMcu pan;
  i2c_adapter* adapter = nullptr;
  i2c_client* client = nullptr;
};

// The pan MCU with a client "pan_mcu" that the test instantiates itself,
// for tests of the host's driver model without the module.
class PanClientTest : public HostTest {
 protected:
  PanClientTest() {
    auto& i2c = host.service<kernel::I2cCore>();
    adapter = i2c.add_adapter(0);
    i2c.attach(0, hw::PanMcu::kDefaultAddress, pan);
    i2c_board_info info{};
    std::snprintf(info.type, sizeof info.type, "pan_mcu");
    info.addr = hw::PanMcu::kDefaultAddress;
    client = i2c.new_client(adapter, info);
  }

  hw::PanMcu pan;
  i2c_adapter* adapter = nullptr;
  i2c_client* client = nullptr;
};

}  // namespace orvtest

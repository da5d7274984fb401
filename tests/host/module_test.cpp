// Module lifecycle and the checks the host makes on a module, as a kernel
// would: the descriptor, kallsyms, the symbols it may use, zeroed state at
// every load, memory left at unload. The host's own checks of contexts,
// locks and the heap have their tests in locking_test.cpp and memory_test.cpp.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "host/fs/process.h"
#include "tests/fixtures/host_fixture.h"

extern "C" {
#include <linux/module.h>
#include <linux/slab.h>
}

namespace orvtest {
namespace {

class ModuleTest : public HostTest {};

TEST_F(ModuleTest, DescriptorComesFromModinfo) {
  ASSERT_EQ(load_module(), 0);
  EXPECT_EQ(mod().name(), "orv");
  EXPECT_EQ(mod().license(), "GPL");
  EXPECT_EQ(mod().description(), "orvKestane MCU driver");
  EXPECT_STREQ(mod().descriptor()->name, "orv");
  EXPECT_EQ(unload_module(), 0);
  EXPECT_FALSE(mod().loaded());
}

TEST_F(ModuleTest, SecondLoadOfTheSameModuleIsRefused) {
  ASSERT_EQ(load_module(), 0);
  int ret = 0;
  auto again = host::Module::load(ORV_MODULE_PATH, ret);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(ret, -TARGET_EEXIST);
}

TEST_F(ModuleTest, ExportsOnlyItsEntryPointsAndDescriptor) {
  ASSERT_EQ(load_module(), 0);
  std::set<std::string> exported;
  for (const std::string& sym : mod().image().exported())
    if (!sym.starts_with("__odr_asan")) exported.insert(sym);  // ASan's ODR indicators
  EXPECT_EQ(exported, (std::set<std::string>{"init_module", "cleanup_module", "__this_module"}));
}

// Every symbol the module needs from outside must be one that the
// module-facing headers declare (the port boundary), or the sanitizer
// runtimes' instrumentation hooks in sanitizer builds.
TEST_F(ModuleTest, UsesNoOutsideSymbolBeyondTheKernelHeaders) {
  ASSERT_EQ(load_module(), 0);
  std::string headers;
  for (const char* dir : {"/port/include/linux", "/port/include/linux/spi", "/port/include"}) {
    for (auto& e : std::filesystem::directory_iterator(std::string(ORV_SOURCE_DIR) + dir)) {
      if (e.path().extension() != ".h") continue;
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      headers += ss.str();
    }
  }
  const std::regex sanitizer("^(__asan_|__ubsan_|__tsan_|__sanitizer_|__gcov_).*");
  for (const std::string& sym : mod().image().undefined()) {
    if (std::regex_match(sym, sanitizer)) continue;
    std::regex word("(^|[^A-Za-z0-9_])" + sym + "([^A-Za-z0-9_]|$)");
    EXPECT_TRUE(std::regex_search(headers, word)) << "module uses undeclared symbol " << sym;
  }
}

TEST_F(ModuleTest, KallsymsFindsStaticFunctions) {
  ASSERT_EQ(load_module(), 0);
  EXPECT_NE(mod().symbol("orv_init"), nullptr);
  EXPECT_NE(mod().symbol("orv_exit"), nullptr);
  EXPECT_EQ(mod().symbol("no_such_symbol"), nullptr);
  expect_report("no symbol no_such_symbol");
}

// Module state lives in the object's own data: unmapping it at unload and
// mapping it again gives the next load zeroed state, as insmod does.
TEST_F(ModuleTest, EveryLoadStartsFromZeroedState) {
  ASSERT_EQ(load_module(), 0);
  mod().var<u32>("pan_mode") = 0x1234;
  mod().var<s32>("last_tilt_pos") = -5;
  ASSERT_EQ(unload_module(), 0);
  ASSERT_EQ(load_module(), 0);
  EXPECT_EQ(mod().var<u32>("pan_mode"), 0u);
  EXPECT_EQ(mod().var<s32>("last_tilt_pos"), 0);
}

TEST_F(ModuleTest, MemoryNotFreedAtUnloadIsReported) {
  ASSERT_EQ(load_module(), 0);
  void* kept = kzalloc(24, GFP_KERNEL);  // as if the module had allocated it
  void* freed = kzalloc(8, GFP_KERNEL);
  kfree(freed);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(unload_module(), 0);
  expect_report("memory leak: 1 object(s), 24 bytes, not freed at unload of orv");
}

// do_init_module: a positive result is not a failure. The module stays,
// insmod succeeds, and the kernel warns (with a stack dump, not modelled).
TEST_F(ModuleTest, PositiveInitKeepsTheModuleLoadedWithTheKernelsWarning) {
  int ret = -1;
  auto planted = host::Module::load(ORV_PLANTED_INIT_PATH, ret);
  ASSERT_NE(planted, nullptr);
  EXPECT_EQ(ret, 0);
  EXPECT_TRUE(planted->loaded());
  EXPECT_EQ(new_log(), (std::vector<std::string>{
                           "<4>do_init_module: 'planted_init'->init suspiciously returned 1, it should follow 0/-E "
                           "convention",
                           "<4>do_init_module: loading module anyway...",
                       }));
  expect_report("module planted_init: init returned 1");
  EXPECT_EQ(planted->unload(), 0);
}

// File operations without .owner hold no reference: the module unloads with
// its file open, and on the kernel the close would call its freed release.
TEST_F(ModuleTest, FileLeftOpenOnAModuleThatWentIsReported) {
  int ret = -1;
  auto planted = host::Module::load(ORV_PLANTED_FOPS_PATH, ret);
  ASSERT_NE(planted, nullptr);
  host::Process user;
  const int fd = user.open("planted");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(planted->unload(), 0);
  expect_report("module planted_fops unloaded while a file of its operations is open");
  EXPECT_EQ(user.ioctl(fd, 0, 0), -TARGET_ENODEV);
  EXPECT_EQ(user.close(fd), 0);
}

}  // namespace
}  // namespace orvtest

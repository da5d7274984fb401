// `orvsim demo --realtime` ended by Ctrl-C (SIGINT) as a user ends it: the
// step under way finishes, the module is unloaded, and the plot and the
// capture of what ran are written; the exit status says which signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "tests/live/served_head.h"

namespace orvtest {
namespace {

TEST(DemoInterrupt, CtrlCUnloadsAndStillWritesTheFiles) {
  const ScratchDir dir("orv_demo_interrupt");
  const std::string out = (dir.path() / "out").string();
  const std::string files = (dir.path() / "files").string();
  std::vector<std::string> args = {ORV_ORVSIM_PATH, "demo", "--realtime", "--output-dir", files};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  auto output = [&] { return read_file(out).value_or(""); };

  // Interrupted while the motors move: after the first command.
  const bool moving = wait_until([&] { return output().find("pan: mode 0") != std::string::npos; },
                                 std::chrono::seconds(120));
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(moving) << output();
  ASSERT_TRUE(WIFEXITED(status)) << output();
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << output();
  const std::string text = output();
  EXPECT_NE(text.find("orvsim demo: interrupted (SIGINT) at move: unloading, then the files\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("unload ret=0\n"), std::string::npos) << text;

  std::ifstream svg(dir.path() / "files" / "orvsim-demo.svg");
  std::string first;
  std::getline(svg, first);
  EXPECT_EQ(first.rfind("<svg", 0) == 0 || first.rfind("<?xml", 0) == 0, true) << first;
  std::ifstream pcap(dir.path() / "files" / "orvsim-demo.pcapng", std::ios::binary);
  std::uint32_t block = 0;
  pcap.read(reinterpret_cast<char*>(&block), sizeof block);
  EXPECT_EQ(block, 0x0a0d0d0au) << "a pcapng section header";
  EXPECT_GT(std::filesystem::file_size(dir.path() / "files" / "orvsim-demo.pcapng"), 60u) << "packets after the header";
}

}  // namespace
}  // namespace orvtest

// `orvsim serve DIR` as users run it: a separate process serving the head to
// real programs (the shell's cat and echo, od), unmounting cleanly on the
// signals that end it, and unmounted by fusermount3 when it crashes.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/live/served_head.h"

namespace orvtest {
namespace {

class LiveServeTest : public ::testing::Test {
 protected:
  void SetUp() override { ORV_SKIP_WITHOUT_FUSE(); }
};

TEST_F(LiveServeTest, ShellToolsDriveTheMountedHead) {
  ServedHead head;
  ASSERT_TRUE(head.ready()) << head.err();
  EXPECT_EQ(head.out().substr(0, 11), "load ret=0\n");
  const std::string dir = shell_quoted(head.dir());

  EXPECT_EQ(shell("cat " + dir + "/module").out, "loaded\n");
  const ShellResult log = shell("cat " + dir + "/dmesg");
  EXPECT_EQ(log.status, 0);
  EXPECT_NE(log.out.find("<6>orv: Datacache init done: panRevo=57600, tiltRevo=57600\n"), std::string::npos);
  EXPECT_EQ(shell("od -An -tx1 -v " + dir + "/sys/kernel/datacache/pt_speed | tr -d ' \\n'").out,
            std::string(24, '0'));  // 12 bytes, never written

  EXPECT_EQ(shell("echo unload > " + dir + "/module").status, 0);
  EXPECT_EQ(shell("cat " + dir + "/module").out, "unloaded\n");
  EXPECT_NE(shell("echo unload > " + dir + "/module 2>/dev/null").status, 0);  // ENOENT
  EXPECT_EQ(shell("echo load > " + dir + "/module").status, 0);
  EXPECT_EQ(shell("cat " + dir + "/module").out, "loaded\n");
  EXPECT_NE(shell("echo x > " + dir + "/dmesg 2>/dev/null").status, 0);
}

struct EndingSignal {
  const char* name;
  int signal;
};

// Test names print the case by its name, the same in every build.
void PrintTo(const EndingSignal& c, std::ostream* os) { *os << c.name; }

class LiveServeSignalTest : public LiveServeTest, public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(LiveServeSignalTest, UnmountsCleanly) {
  ServedHead head;
  ASSERT_TRUE(head.ready()) << head.err();
  EXPECT_EQ(head.stop(GetParam().signal), 0);
  EXPECT_FALSE(is_mount_point(head.dir()));
  const std::string out = head.out();
  EXPECT_NE(out.find(std::string("unmounting (") + GetParam().name + ")\n"), std::string::npos) << out;
  EXPECT_NE(out.find("unmounted " + head.dir().string() + "\n"), std::string::npos) << out;
}

// A mount directory that does not exist is made for the mount and removed
// with it, as `orvsim serve /tmp/head` on a fresh machine expects.
TEST_F(LiveServeTest, MakesAMissingDirectoryAndRemovesItAfter) {
  ServedHead head({}, "head");
  ASSERT_TRUE(head.ready()) << head.err();
  EXPECT_EQ(shell("cat " + shell_quoted(head.dir()) + "/module").out, "loaded\n");
  EXPECT_EQ(head.stop(SIGTERM), 0);
  EXPECT_FALSE(std::filesystem::exists(head.dir()));
}

INSTANTIATE_TEST_SUITE_P(Signals, LiveServeSignalTest,
                         ::testing::Values(EndingSignal{"SIGINT", SIGINT}, EndingSignal{"SIGTERM", SIGTERM},
                                           EndingSignal{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<EndingSignal>& info) { return std::string(info.param.name); });

// The live children of `pid` that run `comm` (as /proc/PID/stat names
// them); a child that ended and waits to be reaped is not counted.
std::vector<pid_t> children_named(pid_t pid, const std::string& comm) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid && state != 'Z' && line.substr(open + 1, close - open - 1) == comm)
      found.push_back(static_cast<pid_t>(std::stol(line.substr(0, open))));
  }
  return found;
}

// A server killed outright leaves no mount behind, also when fusermount3's
// auto_unmount misses the crash, as it can on a busy machine: here its
// helper is gone before the server, and only the mount's watchdog is left.
TEST_F(LiveServeTest, ACrashLeavesNoMount) {
  for (const bool helper_gone : {false, true}) {
    SCOPED_TRACE(helper_gone ? "fusermount3's helper gone first" : "fusermount3's helper there");
    ServedHead head;
    ASSERT_TRUE(head.ready()) << head.err();
    if (helper_gone) {
      const std::vector<pid_t> helpers = children_named(head.pid(), "fusermount3");
      ASSERT_EQ(helpers.size(), 1u);
      ::kill(helpers[0], SIGKILL);
      EXPECT_TRUE(wait_until([&] { return children_named(head.pid(), "fusermount3").empty(); }));
    }
    EXPECT_EQ(head.stop(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(wait_until([&] { return !is_mount_point(head.dir()); })) << "a crash left the mount behind";
  }
}

// Holds a process stopped (SIGSTOP) until it goes out of scope.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid > 0 && ::kill(pid, SIGSTOP) == 0 ? pid : -1) {}
  ~Stopped() { resume(); }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;
  bool held() const { return pid_ > 0; }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// A server killed leaves its folder a dead mount (ENOTCONN) until its
// watchdog or fusermount3's auto_unmount, both of which see the server's
// end, take it away; here both are held stopped meanwhile. The next server
// of the folder waits for the dead mount to go, then mounts and serves.
TEST_F(LiveServeTest, NextServerWaitsOutTheKilledOnesMount) {
  const ScratchDir folder("orv_live_again");
  ServedHead first(ServedHead::kAt, folder.path(), true);
  ASSERT_TRUE(first.ready()) << first.err();
  std::vector<std::unique_ptr<Stopped>> unmounters;
  for (const char* comm : {"fusermount3", "orvsim-mount-wa"})  // the watchdog's name, as the kernel cuts it
    for (const pid_t pid : children_named(first.pid(), comm)) unmounters.push_back(std::make_unique<Stopped>(pid));
  ASSERT_EQ(unmounters.size(), 2u) << "fusermount3's helper and the watchdog, children of the server";
  EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
  struct stat st {};
  EXPECT_EQ(::stat(folder.path().c_str(), &st), -1);
  EXPECT_EQ(errno, ENOTCONN);

  ServedHead second(ServedHead::kAt, folder.path(), false);
  EXPECT_TRUE(wait_until([&] { return second.err().find("waiting for it to go") != std::string::npos; }))
      << second.err();
  unmounters.clear();
  ASSERT_TRUE(second.wait_ready()) << second.err();
  EXPECT_EQ(read_file(second.at("module")), "loaded\n");
  EXPECT_EQ(second.stop(SIGTERM), 0);
  EXPECT_FALSE(is_mount_point(folder.path()));
}

// The auto_unmount helper of a killed server checks the folder, then
// detaches it: a next server that mounted in between would lose its mount.
// Here the helper is held stopped after the dead mount has gone; the next
// server waits for it to end before it mounts.
TEST_F(LiveServeTest, NextServerWaitsForTheKilledOnesUnmountHelper) {
  const ScratchDir folder("orv_live_again");
  ServedHead first(ServedHead::kAt, folder.path(), true);
  ASSERT_TRUE(first.ready()) << first.err();
  const std::vector<pid_t> helpers = children_named(first.pid(), "fusermount3");
  ASSERT_EQ(helpers.size(), 1u);
  auto helper = std::make_unique<Stopped>(helpers[0]);
  EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !is_mount_point(folder.path()); })) << "the watchdog takes the dead mount";

  ServedHead second(ServedHead::kAt, folder.path(), false);
  EXPECT_TRUE(wait_until([&] { return second.err().find("still runs; waiting for it to end") != std::string::npos; }))
      << second.err();
  EXPECT_FALSE(is_mount_point(folder.path())) << "mounted while the old helper could still detach the folder";
  helper.reset();
  ASSERT_TRUE(second.wait_ready()) << second.err();
  EXPECT_EQ(read_file(second.at("module")), "loaded\n");
  EXPECT_EQ(second.stop(SIGTERM), 0);
}

// Whether process `pid` has ended (gone, or a zombie waiting for its parent).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// The watchdog of a killed server, late to act (held stopped here until
// the dead mount has been taken away and the next server has mounted the
// folder), leaves the next server's mount alone, although the
// kernel hands out device numbers again as soon as they are free.
TEST_F(LiveServeTest, KilledOnesWatchdogSparesTheNextServer) {
  const ScratchDir folder("orv_live_again");
  ServedHead first(ServedHead::kAt, folder.path(), true);
  ASSERT_TRUE(first.ready()) << first.err();
  const std::vector<pid_t> watchdogs = children_named(first.pid(), "orvsim-mount-wa");
  ASSERT_EQ(watchdogs.size(), 1u);
  auto watchdog = std::make_unique<Stopped>(watchdogs[0]);
  EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
  // The dead mount goes (fusermount3's helper may have taken it already,
  // or may miss it: the watchdog is there for that).
  ::umount2(folder.path().c_str(), MNT_DETACH);
  ASSERT_FALSE(is_mount_point(folder.path()));

  ServedHead second(ServedHead::kAt, folder.path(), true);
  ASSERT_TRUE(second.ready()) << second.err();
  watchdog.reset();
  EXPECT_TRUE(wait_until([&] { return ended(watchdogs[0]); }));
  EXPECT_TRUE(is_mount_point(folder.path()));
  EXPECT_EQ(read_file(second.at("module")), "loaded\n");
  EXPECT_EQ(second.stop(SIGTERM), 0);
  EXPECT_EQ(second.out().find("unmounted"), second.out().rfind("unmounted")) << second.out();
  EXPECT_NE(second.out().find("unmounting (SIGTERM)"), std::string::npos) << second.out();
}

// What module start brings up in `orvsim serve`: "pantilt" and the pan MCU's
// attributes, driven by real programs.
TEST_F(LiveServeTest, ProgramsDriveTheServedPantilt) {
  ServedHead head;
  ASSERT_TRUE(head.ready()) << head.err();
  ASSERT_TRUE(std::filesystem::exists(head.at("dev/pantilt")));
  const ShellResult c = shell(std::string(ORV_PANTILT_C_CLIENT) + " " + shell_quoted(head.at("dev/pantilt")));
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.out.substr(0, c.out.find('\n')), "read_pan_fw_version ret=0 value=0x00000028 status=0xa5") << c.out;
  const ShellResult py = shell("python3 " + std::string(ORV_PANTILT_PY_CLIENT) + " " + shell_quoted(head.dir()));
  EXPECT_EQ(py.status, 0) << py.out;
  EXPECT_NE(py.out.find("read_pan_refused errno=EIO\n"), std::string::npos) << py.out;
}

TEST_F(LiveServeTest, PanAttributesAsTheirModesSay) {
  ServedHead head;
  ASSERT_TRUE(head.ready()) << head.err();
  const std::filesystem::path dir = head.at("sys/bus/i2c/devices/0-0064");
  ASSERT_TRUE(std::filesystem::exists(dir / "fw"));
  const std::string fw = shell_quoted(dir / "fw"), test = shell_quoted(dir / "test");
  EXPECT_EQ(shell("cat " + fw).out, "40\n");  // firmware 40
  EXPECT_EQ(shell("echo 0x20 > " + test).status, 0);
  EXPECT_EQ(shell("cat " + test).out, "32\n");
  EXPECT_NE(shell("echo 1 > " + fw + " 2>/dev/null").status, 0);  // 0444, even for root
  EXPECT_EQ(shell("setpriv --reuid=nobody --regid=nogroup --clear-groups cat " + fw).out, "40\n");
  EXPECT_NE(shell("setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'echo 1 > " + (dir / "test").string() +
                  "' 2>/dev/null")
                .status,
            0);  // 0660 root:root
  EXPECT_EQ(shell("cat " + test).out, "32\n");
  EXPECT_TRUE(std::filesystem::is_symlink(head.at("sys/devices/platform/orv/pan_mcu")));
  EXPECT_EQ(shell("cat " + shell_quoted(head.at("sys/devices/platform/orv/pan_mcu/fw"))).out, "40\n");
}

TEST_F(LiveServeTest, StartsUnloadedOnRequest) {
  ServedHead head({"--no-load"});
  ASSERT_TRUE(head.ready()) << head.err();
  EXPECT_EQ(head.out().find("load ret="), std::string::npos);
  EXPECT_EQ(shell("cat " + shell_quoted(head.dir()) + "/module").out, "unloaded\n");
}

}  // namespace
}  // namespace orvtest

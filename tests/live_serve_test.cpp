// `orvsim serve DIR` as users run it: a separate process serving the head to
// real programs (the shell's cat and echo, od), unmounting cleanly on the
// signals that end it, and unmounted by fusermount3 when it crashes.
#include <signal.h>

#include "tests/live_served_head.h"

namespace orvtest {
namespace {

class LiveServeTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so no server is started where the
  // mount cannot work.
  void SetUp() override { ORV_SKIP_WITHOUT_FUSE(); }
};

TEST_F(LiveServeTest, ShellToolsDriveTheMountedHead) {
  ServedHead head;
  ASSERT_TRUE(head.ready()) << head.err();
  // The prefix is 11 characters with its newline; whatever the server prints after it is not
  // compared.
  EXPECT_EQ(head.out().substr(0, 11), "load ret=0\n");
  const std::string dir = shell_quoted(head.dir());

  EXPECT_EQ(shell("cat " + dir + "/module").out, "loaded\n");
  const ShellResult log = shell("cat " + dir + "/dmesg");
  EXPECT_EQ(log.status, 0);
  EXPECT_NE(log.out.find("<6>orv: Datacache init done: panRevo=57600, tiltRevo=57600\n"), std::string::npos);
  // tr joins od's hex pairs into one string, so 12 zero bytes read as 24 zeros.
  EXPECT_EQ(shell("od -An -tx1 -v " + dir + "/sys/kernel/datacache/pt_speed | tr -d ' \\n'").out,
            std::string(24, '0'));  // 12 bytes, never written

  EXPECT_EQ(shell("echo unload > " + dir + "/module").status, 0);
  EXPECT_EQ(shell("cat " + dir + "/module").out, "unloaded\n");
  // The module is already unloaded here, so the shell's echo must report the failed write; the
  // load below then starts from that state.
  EXPECT_NE(shell("echo unload > " + dir + "/module 2>/dev/null").status, 0);  // ENOENT
  EXPECT_EQ(shell("echo load > " + dir + "/module").status, 0);
  EXPECT_EQ(shell("cat " + dir + "/module").out, "loaded\n");
  EXPECT_NE(shell("echo x > " + dir + "/dmesg 2>/dev/null").status, 0);
}

struct EndingSignal {
  const char* name;
  int signal;
};

// LiveServeTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LiveServeSignalTest : public LiveServeTest, public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(LiveServeSignalTest, UnmountsCleanly) {
  ServedHead head;
  ASSERT_TRUE(head.ready()) << head.err();
  EXPECT_EQ(head.stop(GetParam().signal), 0);
  EXPECT_FALSE(is_mount_point(head.dir()));
  // Read after stop(), so that the lines printed while unmounting are in it.
  const std::string out = head.out();
  EXPECT_NE(out.find(std::string("unmounting (") + GetParam().name + ")\n"), std::string::npos) << out;
  EXPECT_NE(out.find("unmounted " + head.dir().string() + "\n"), std::string::npos) << out;
}

// The generator names each case by its signal, as in UnmountsCleanly/SIGINT.
INSTANTIATE_TEST_SUITE_P(Signals, LiveServeSignalTest,
                         ::testing::Values(EndingSignal{"SIGINT", SIGINT}, EndingSignal{"SIGTERM", SIGTERM},
                                           EndingSignal{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<EndingSignal>& info) { return std::string(info.param.name); });

TEST_F(LiveServeTest, ACrashIsUnmountedByFusermount) {
  ServedHead head;
  ASSERT_TRUE(head.ready()) << head.err();
  // SIGKILL cannot be caught, so the server has no chance to unmount; the status is 128 + 9 = 137.
  EXPECT_EQ(head.stop(SIGKILL), 128 + SIGKILL);
  // Polled, because another process does the unmounting and may finish after stop() returns.
  EXPECT_TRUE(wait_until([&] { return !is_mount_point(head.dir()); })) << "auto_unmount left the mount behind";
}

TEST_F(LiveServeTest, StartsUnloadedOnRequest) {
  ServedHead head({"--no-load"});
  ASSERT_TRUE(head.ready()) << head.err();
  EXPECT_EQ(head.out().find("load ret="), std::string::npos);
  EXPECT_EQ(shell("cat " + shell_quoted(head.dir()) + "/module").out, "unloaded\n");
}

}  // namespace
}  // namespace orvtest

// dev/pantilt of the live mount driven by real programs: a C program and
// Python's fcntl.ioctl with the records of include/orv.h, orvctl's command
// lines, and orvctl watching the datacache records the driver publishes.
// The head runs in this process on the real clock with the module loaded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <cstring>
#include <fstream>
#include <thread>

#include "host/datacache/datacache.h"
#include "orv.h"
#include "tests/live/live_fixture.h"
#include "tests/live/served_head.h"

namespace orvtest {
namespace {

class LiveControlTest : public LiveHeadTest {
 protected:
  void SetUp() override {
    LiveHeadTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(module_.load(), 0);  // start binds the pan MCU and registers "pantilt"
    node_ = at("dev/pantilt").string();
    publish();
  }
  ShellResult orvctl(const std::string& args) {
    return shell(std::string(ORV_ORVCTL_PATH) + " --device " + shell_quoted(node_) + " " + args + " 2>&1");
  }

  std::string node_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

// The pan MCU model runs firmware 40 and answers every register; devid 3 is
// refused with -1 (EPERM) and an unknown command with ENOTTY, and the
// record of a refused call comes back as it was given (status 0xa5). While
// the pan MCU is bound, poll reports nothing; the device has no read.
TEST_F(LiveControlTest, CProgramDrivesTheNode) {
  const ShellResult r = shell(std::string(ORV_PANTILT_C_CLIENT) + " " + shell_quoted(node_));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 "read_pan_fw_version ret=0 value=0x00000028 status=0xa5",
                                 "write_pan_test ret=0 value=0x12345678 status=0xa5",
                                 "read_pan_test ret=0 value=0x12345678 status=0xa5",
                                 "read_devid_3 ret=-1 value=0x00000000 status=0xa5 errno=EPERM",
                                 "speedcomp_tilt ret=0",
                                 "speedcomp_devid_7 ret=-1 errno=EPERM",
                                 "unknown_ioctl ret=-1 errno=ENOTTY",
                                 "poll ret=0 revents=0x0",
                                 "read ret=-1 errno=EINVAL",
                             }));
  observe();
  EXPECT_EQ(head_.pan().get_register(hw::pan_reg::kTest, head_.host().now()), 0x12345678u);
  EXPECT_EQ(head_.module()->var<std::uint32_t>("tilt_speed_comp"), 2048u);  // the half of 1.0 the client set
  const std::string log = read_file(at("dmesg")).value_or("");
  EXPECT_NE(log.find("<3>orv: orv_dev_ioctl() unknown cmd 19459\n"), std::string::npos) << log;
  EXPECT_NE(log.find("<3>orv: orv_dev_access_reg_handler() i2c_client not initialized for devid 3\n"),
            std::string::npos)
      << log;
}

// A tilt read returns the SPI exchange's status byte (0: carried out); a
// pan read refused on the bus (four transfers not acknowledged: the read, its
// retry and both tries at the error cause) fails with EIO.
TEST_F(LiveControlTest, PythonDrivesTheNode) {
  const ShellResult r = shell("python3 " + std::string(ORV_PANTILT_PY_CLIENT) + " " + shell_quoted(dir_.path()) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 "read_pan_fw_version ret=0 value=0x00000028 status=0xa5",
                                 "write_tilt_target ret=0 value=0x000004d2 status=0xa5",
                                 "read_tilt_target ret=0 value=0x000004d2 status=0x00",
                                 "read_pan_refused errno=EIO",
                                 "read_pan_again ret=0 value=0x00000028 status=0xa5",
                             }));
  EXPECT_EQ(head_.tilt().get_register(hw::tilt_reg::kTargetPosition, head_.host().now()), 1234u);
}

TEST_F(LiveControlTest, NodeIsRootsAlone) {
  struct stat st {};
  ASSERT_EQ(::stat(node_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0600);
  EXPECT_EQ(as_user(kNobody, kNobody, [&] { return ::open(node_.c_str(), O_RDWR) == -1 && errno == EACCES ? 0 : 1; }),
            0);
}

// Threads of one program sharing one open file, as many as it likes at
// once: every call succeeds, as on a kernel, which has no limit there.
TEST_F(LiveControlTest, ThreadsSharingOneFileAllSucceed) {
  const int fd = ::open(node_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  constexpr int kThreads = 12, kCalls = 20;
  std::atomic<int> ready{0}, failures{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (int i = 0; i < kCalls; ++i) {
        orv_access_reg_req req{orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, ORV_REG_FW_VERSION), 0, 0, {}};
        if (::ioctl(fd, ORV_IOC_ACCESS_REG, &req) != 0) ++failures;
        else if (req.value != 40) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  ::close(fd);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrong, 0);
}

TEST_F(LiveControlTest, AnOpenNodeKeepsTheModuleLoaded) {
  const int fd = ::open(node_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write_errno("module", "unload"), EAGAIN);
  ::close(fd);
  EXPECT_TRUE(wait_until([&] { return write_errno("module", "unload") == 0; }));  // the release is on its way
  EXPECT_FALSE(read_file(at("dev/pantilt")));
  EXPECT_EQ(errno, ENOENT);
}

struct OrvctlCase {
  const char* name;
  const char* args;
  int status;
  const char* out;  // standard output and error
};

// Test names print the case by its name, the same in every build.
void PrintTo(const OrvctlCase& c, std::ostream* os) { *os << c.name; }

const OrvctlCase kOrvctlCases[] = {
    {"ReadByName", "read pan fw_version", 0, "0x00000028\n"},
    {"ReadByNumberAndSize", "read pan 0x1006 2", 0, "0x00000007\n"},
    {"ReadTiltShowsStatus", "read tilt mode", 0, "0x00000000 status=0x00\n"},
    {"WriteThenNothing", "write pan test -1", 0, ""},
    {"SizeOutOfRange", "read pan fw_version 8", 2,
     "orvctl: SIZE '8' is out of range (0 to 7)\nRun with --help for more information.\n"},
    {"UnknownRegisterName", "read pan fw", 2,
     "orvctl: REG 'fw' is no register name; the names: bl_version bl_start_app free_heap error reset poe_status "
     "fw_version fw_crc bootloader_version crc_retry gpio_state_a gpio_state_b test mode position speed "
     "target_speed target_position status moving cached_position\nRun with --help for more information.\n"},
    {"NotANumber", "read pan 0x12g4", 2, "orvctl: REG '0x12g4' is not a number\nRun with --help for more information.\n"},
    {"ValueOutOfRange", "write pan test 0x100000000", 2,
     "orvctl: VALUE '0x100000000' is out of range (-2147483648 to 4294967295)\nRun with --help for more information.\n"},
    {"UnknownMcu", "read zoom fw_version", 2, nullptr},
};

class LiveOrvctlTest : public LiveControlTest, public ::testing::WithParamInterface<OrvctlCase> {};

TEST_P(LiveOrvctlTest, AsTheCommandLineSays) {
  const OrvctlCase& c = GetParam();
  const ShellResult r = orvctl(c.args);
  EXPECT_EQ(r.status, c.status) << r.out;
  if (c.out) {
    EXPECT_EQ(r.out, c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, LiveOrvctlTest, ::testing::ValuesIn(kOrvctlCases),
                         [](const ::testing::TestParamInfo<OrvctlCase>& info) { return std::string(info.param.name); });

TEST_F(LiveControlTest, OrvctlNamesTheOpensErrno) {
  const ShellResult r = shell(std::string(ORV_ORVCTL_PATH) + " --device /nonexistent/pantilt read pan fw_version 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "orvctl: open /nonexistent/pantilt: No such file or directory (ENOENT)\n");
}

TEST_F(LiveControlTest, OrvctlNamesTheDriversErrno) {
  ASSERT_EQ(write_errno("hw/pan/fault", "nak 4"), 0);
  const ShellResult r = orvctl("read pan fw_version");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "orvctl: read pan fw_version (0x1004): Input/output error (EIO)\n");
}

// A register the pan MCU does not have: the model records cause 2 (unknown
// register), which orvctl shows beside the driver's errno, as the model's.
// The driver's error is the camera's number (-77, EBADMSG on 32-bit MIPS);
// orvctl gets this machine's number of the same name.
TEST_F(LiveControlTest, OrvctlShowsTheModelsErrorCause) {
  const ShellResult r = orvctl("read pan 0x1234");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(head_.pan().get_register(hw::pan_reg::kError, head_.host().now()), 2u);
  EXPECT_EQ(r.out, "orvctl: read pan 0x1234: Bad message (EBADMSG)\n"
                   "orvctl: the simulated pan MCU's model recorded error=0x02 (register 0x1001, " +
                       (dir_.path() / "hw/pan/state").string() + ")\n");
}

TEST_F(LiveControlTest, OrvctlWritesWhatItSays) {
  EXPECT_EQ(orvctl("write pan test 0x2a").status, 0);
  EXPECT_EQ(head_.pan().get_register(hw::pan_reg::kTest, head_.host().now()), 0x2au);
  EXPECT_EQ(orvctl("speedcomp pan 0.25").status, 0);  // 4096 is 1.0
  observe();
  EXPECT_EQ(head_.module()->var<std::uint32_t>("pan_speed_comp"), 1024u);
  EXPECT_EQ(orvctl("mode tilt negative").status, 0);
  EXPECT_EQ(head_.tilt().get_register(hw::tilt_reg::kMode, head_.host().now()), 2u);
  EXPECT_EQ(orvctl("target tilt -5000").status, 0);
  EXPECT_EQ(head_.tilt().get_register(hw::tilt_reg::kTargetPosition, head_.host().now()), 0xffffec78u);
}

// The watch prints the record as it stands, then each write after it, as the
// datacache holds them.
TEST_F(LiveControlTest, OrvctlWatchFollowsTheRecords) {
  const std::filesystem::path out = dir_.path().parent_path() / (dir_.path().filename().string() + ".watch");
  std::thread watcher([&] { shell("timeout 30 " + std::string(ORV_ORVCTL_PATH) + " --device " + shell_quoted(node_) +
                                  " watch --count 2 --interval 2 move > " + shell_quoted(out)); });
  EXPECT_TRUE(wait_until([&] { return lines_of(read_file(out).value_or("")).size() == 1; }));
  EXPECT_EQ(orvctl("target pan 16200").status, 0);
  EXPECT_EQ(orvctl("speed pan 1000").status, 0);
  watcher.join();
  const std::vector<std::string> lines = lines_of(read_file(out).value_or(""));
  std::filesystem::remove(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "record move seq=0 flags=0x00 panSpeed=0 tiltSpeed=0 tiltTarget=0 panTarget=0");

  const auto move = head_.host().service<host::Datacache>().find("move");
  ASSERT_TRUE(move);
  const auto it = std::find_if(move->history.begin(), move->history.end(), [](const auto& e) { return e.seq == 1; });
  ASSERT_NE(it, move->history.end()) << "the first write of move fell out of its history";
  const host::Datacache::Entry& first = *it;
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "record move seq=1 flags=0x%02x panSpeed=%d tiltSpeed=%d tiltTarget=%d panTarget=%d",
                first.word<std::uint32_t>(0), first.word(1), first.word(2), first.word(3), first.word(4));
  EXPECT_EQ(lines[1], expected);
}

}  // namespace
}  // namespace orvtest

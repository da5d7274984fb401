// The live mount's core, mounted in this process over trees made for the
// test: what real system calls see of directories, content files, links and
// a device file; the access rules; ioctl and poll; requests that block and
// callers that are interrupted. The simulated head's own tree is tested in
// live/head_test.cpp and, through `orvsim serve`, in live/serve_test.cpp.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "host/host.h"
#include "tests/live/live_fixture.h"
#include "tools/orvsim/live/nodes.h"

namespace orvtest {
namespace {

using namespace std::chrono_literals;

// Tasks that pass it wait, through the host's clock, until it opens.
class Gate {
 public:
  void pass() {
    host::Clock& clock = host::host_clock();
    host::Task& self = host::require_task("gate");
    std::unique_lock lk(clock.lock());
    ++waiting_;
    waiters_.push_back(&self);
    while (!open_) clock.block(lk, self, "test gate", std::nullopt);
    --waiting_;
  }
  void open() {
    host::Clock& clock = host::host_clock();
    std::unique_lock lk(clock.lock());
    open_ = true;
    for (host::Task* t : waiters_) clock.wake(*t);
    waiters_.clear();
  }
  void close() {
    std::unique_lock lk(host::host_clock().lock());
    open_ = false;
  }
  int waiting() {
    std::unique_lock lk(host::host_clock().lock());
    return waiting_;
  }

 private:
  bool open_ = false;
  int waiting_ = 0;
  std::vector<host::Task*> waiters_;
};

std::shared_ptr<live::ContentFile> text_file(mode_t perm, std::string text) {
  return std::make_shared<live::ContentFile>(live::ContentFile::Ops{
      perm, [text](std::string& c) { c = text; return 0; }, nullptr});
}

class LiveMountTest : public ::testing::Test {
 protected:
  void SetUp() override { ORV_SKIP_WITHOUT_FUSE(); }

  void TearDown() override {
    unmount();
    for (const auto& r : host::reports())
      ADD_FAILURE() << "host report (" << host::report_kind_name(r.kind) << "): " << r.text;
    host::clear_reports();
  }

  void mount(std::shared_ptr<live::Directory> root) {
    mount_ = std::make_unique<live::LiveMount>(std::move(root), live::MountOptions{dir_.path()});
    loop_ = std::thread([this] { mount_->serve(); });
  }
  void unmount() {
    if (!mount_) return;
    mount_->stop();
    loop_.join();
    mount_.reset();
  }
  std::filesystem::path at(std::string_view rel) const { return dir_.path() / rel; }

  host::Host host_{host::HostOptions{host::ClockMode::Real}};
  ScratchDir dir_;
  std::unique_ptr<live::LiveMount> mount_;
  std::thread loop_;
};

TEST_F(LiveMountTest, TreeAsStatAndReadlinkSeeIt) {
  auto sub = std::make_shared<live::Directory>();
  sub->add("attr", text_file(0660, "x\n"));
  live::ContentFile::Ops record{0444, [](std::string& c) { c.assign(12, '\0'); return 0; }};
  record.size = 12;
  auto root = std::make_shared<live::Directory>();
  root->add("sub", sub)
      .add("record", std::make_shared<live::ContentFile>(std::move(record)))
      .add("link", std::make_shared<live::Link>("sub/attr"));
  mount(root);

  struct stat st {};
  ASSERT_EQ(::stat(at("sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFDIR | 0755);
  ASSERT_EQ(::stat(at("sub/attr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0660);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  ASSERT_EQ(::stat(at("record").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 12);
  ASSERT_EQ(::lstat(at("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  char target[64] = {};
  ASSERT_EQ(::readlink(at("link").c_str(), target, sizeof target - 1), 8);
  EXPECT_STREQ(target, "sub/attr");
  EXPECT_EQ(read_file(at("link")), "x\n");  // the kernel follows the link inside the mount

  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "record", "link"}));

  errno = 0;
  EXPECT_EQ(::stat(at("sub/none").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Direct I/O: every read(2) reaches the node. A read at offset 0 asks for
// the content afresh; later reads take the rest of that same content.
TEST_F(LiveMountTest, EveryReadReachesTheNode) {
  std::atomic<int> shows{0};
  auto root = std::make_shared<live::Directory>();
  root->add("value", std::make_shared<live::ContentFile>(live::ContentFile::Ops{
                         0444,
                         [&](std::string& c) {
                           c = "value " + std::to_string(++shows) + "\n";
                           return 0;
                         },
                         nullptr}));
  mount(root);

  EXPECT_EQ(read_file(at("value")), "value 1\n");
  EXPECT_EQ(read_file(at("value")), "value 2\n");

  const int fd = ::open(at("value").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[16] = {};
  ASSERT_EQ(::read(fd, buf, 3), 3);
  ASSERT_EQ(::read(fd, buf + 3, sizeof buf - 4), 5);
  EXPECT_STREQ(buf, "value 3\n");
  EXPECT_EQ(::read(fd, buf, sizeof buf), 0);
  EXPECT_EQ(shows, 3);
  ASSERT_EQ(::pread(fd, buf, sizeof buf, 0), 8);  // back at 0: shown again
  EXPECT_EQ(std::string(buf, 8), "value 4\n");
  ::close(fd);
}

struct AccessCase {
  const char* name;
  mode_t perm;
  bool show;
  bool store;
  int store_result;
  int flags;
  std::size_t write_size;
  int open_errno;   // 0: open succeeds
  ssize_t written;  // the write's result (with -1: write_errno)
  int write_errno;
};

// Test names print the case by its name, the same in every build.
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

const AccessCase kAccessCases[] = {
    {"ReadOnlyFileRefusesWritingToRoot", 0444, true, false, 0, O_WRONLY, 1, EACCES, 0, 0},
    {"ReadOnlyModeWinsOverAStore", 0444, true, true, 0, O_RDWR, 1, EACCES, 0, 0},
    {"WriteOnlyFileRefusesReading", 0200, false, true, 0, O_RDONLY, 0, EACCES, 0, 0},
    {"NoStoreRefusesWritingDespiteTheMode", 0644, true, false, 0, O_WRONLY, 1, EACCES, 0, 0},
    {"WriteOfOnePageIsTaken", 0644, true, true, 0, O_WRONLY, 4096, 0, 4096, 0},
    {"WriteOverAPageIsShort", 0644, true, true, 0, O_WRONLY, 4097, 0, 4096, 0},
    // The store's error in the camera's numbers, the writer's in this machine's.
    {"StoreErrorIsTheWritesError", 0644, true, true, -TARGET_ETIMEDOUT, O_WRONLY, 3, 0, -1, ETIMEDOUT},
    {"EmptyWriteTakesNothing", 0644, true, true, -TARGET_EIO, O_WRONLY, 0, 0, 0, 0},
};

class LiveAccessTest : public LiveMountTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(LiveAccessTest, AsSysfsRulesSay) {
  const AccessCase& c = GetParam();
  std::atomic<int> stores{0};
  live::ContentFile::Ops ops{c.perm, nullptr, nullptr};
  if (c.show) ops.show = [](std::string& s) { s = "1\n"; return 0; };
  if (c.store)
    ops.store = [&](std::string_view) {
      ++stores;
      return c.store_result;
    };
  auto root = std::make_shared<live::Directory>();
  root->add("attr", std::make_shared<live::ContentFile>(std::move(ops)));
  mount(root);

  const int fd = ::open(at("attr").c_str(), c.flags);
  if (c.open_errno) {
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, c.open_errno);
    if (fd >= 0) ::close(fd);
    return;
  }
  ASSERT_GE(fd, 0) << std::strerror(errno);
  if (c.flags != O_RDONLY) {
    const std::string bytes(c.write_size, '7');
    errno = 0;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), c.written);
    if (c.written < 0) {
      EXPECT_EQ(errno, c.write_errno);
    }
    EXPECT_EQ(stores, c.write_size > 0 ? 1 : 0);
  }
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Rules, LiveAccessTest, ::testing::ValuesIn(kAccessCases),
                         [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// Other users are judged by the modes (allow_other, default_permissions).
TEST_F(LiveMountTest, OtherUsersAreJudgedByTheModes) {
  auto root = std::make_shared<live::Directory>();
  root->add("public", text_file(0444, "1\n")).add("private", text_file(0660, "2\n"));
  mount(root);

  const std::string pub = at("public"), priv = at("private");
  EXPECT_EQ(as_user(kNobody, kNobody,
                    [&] {
                      const int fd = ::open(pub.c_str(), O_RDONLY);
                      char c;
                      if (fd < 0 || ::read(fd, &c, 1) != 1 || c != '1') return 1;
                      if (::open(priv.c_str(), O_WRONLY) != -1 || errno != EACCES) return 2;
                      if (::open(priv.c_str(), O_RDONLY) != -1 || errno != EACCES) return 3;
                      return 0;
                    }),
            0)
      << "1: reading public, 2: writing private, 3: reading private";
}

TEST_F(LiveMountTest, NothingNewCanBeMade) {
  mount(std::make_shared<live::Directory>());
  EXPECT_EQ(::open(at("new").c_str(), O_WRONLY | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(::mkdir(at("dir").c_str(), 0755), -1);
  EXPECT_EQ(errno, EPERM);
}

// A device-like file: an ioctl with a record adds its second word to its
// first and returns 5; one that fails scribbles on the record first and
// fails with EBADMSG (the camera's -77; the caller sees its own number).
constexpr unsigned kAdd = _IOWR('T', 1, std::uint32_t[2]);
constexpr unsigned kFail = _IOWR('T', 2, std::uint32_t[2]);
constexpr unsigned kPlain = _IO('T', 3);

class TestDevice : public live::OpenFile {
 public:
  explicit TestDevice(std::atomic<unsigned>& mask, std::atomic<int>& polls, std::atomic<unsigned long>& arg)
      : mask_(mask), polls_(polls), arg_(arg) {}
  long ioctl(unsigned int cmd, unsigned long arg, std::vector<std::byte>& data) override {
    std::uint32_t w[2] = {};
    switch (cmd) {
      case kAdd:
        if (data.size() != sizeof w) return -TARGET_EFAULT;
        std::memcpy(w, data.data(), sizeof w);
        w[0] += w[1];
        std::memcpy(data.data(), w, sizeof w);
        return 5;
      case kFail:
        std::memset(data.data(), 0xee, data.size());
        return -TARGET_EBADMSG;
      case kPlain:
        arg_ = arg;
        return 0;
      default:
        return -TARGET_ENOTTY;
    }
  }
  unsigned int poll() override {
    ++polls_;
    return mask_;
  }
  bool stream() const override { return true; }

 private:
  std::atomic<unsigned>& mask_;
  std::atomic<int>& polls_;
  std::atomic<unsigned long>& arg_;
};

class DeviceNode : public live::Node {
 public:
  live::NodeAttr attr() const override { return {live::NodeType::File, 0600}; }
  int open(int, const live::Caller&, std::unique_ptr<live::OpenFile>& out) override {
    out = std::make_unique<TestDevice>(mask, polls, arg);
    return 0;
  }
  std::atomic<unsigned> mask{0};
  std::atomic<int> polls{0};
  std::atomic<unsigned long> arg{0};
};

class LiveDeviceTest : public LiveMountTest {
 protected:
  void SetUp() override {
    LiveMountTest::SetUp();
    if (IsSkipped()) return;
    auto root = std::make_shared<live::Directory>();
    root->add("dev", device_);
    mount(root);
    fd_ = ::open(at("dev").c_str(), O_RDWR);
    ASSERT_GE(fd_, 0) << std::strerror(errno);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    LiveMountTest::TearDown();
  }
  std::shared_ptr<DeviceNode> device_ = std::make_shared<DeviceNode>();
  int fd_ = -1;
};

TEST_F(LiveDeviceTest, IoctlCarriesTheRecordBothWays) {
  std::uint32_t rec[2] = {40, 2};
  EXPECT_EQ(::ioctl(fd_, kAdd, rec), 5);
  EXPECT_EQ(rec[0], 42u);
  EXPECT_EQ(rec[1], 2u);
}

TEST_F(LiveDeviceTest, FailedIoctlGivesTheErrnoAndLeavesTheRecord) {
  std::uint32_t rec[2] = {40, 2};
  EXPECT_EQ(::ioctl(fd_, kFail, rec), -1);
  EXPECT_EQ(errno, EBADMSG);
  EXPECT_EQ(rec[0], 40u);
  EXPECT_EQ(rec[1], 2u);
  EXPECT_EQ(::ioctl(fd_, _IO('T', 9)), -1);
  EXPECT_EQ(errno, ENOTTY);
}

TEST_F(LiveDeviceTest, IoctlWithoutRecordKeepsItsArgument) {
  EXPECT_EQ(::ioctl(fd_, kPlain, 0x1234ul), 0);
  EXPECT_EQ(device_->arg, 0x1234ul);
}

TEST_F(LiveDeviceTest, DeviceHasNoReadNorPosition) {
  char c;
  EXPECT_EQ(::read(fd_, &c, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(::lseek(fd_, 0, SEEK_SET), -1);
  EXPECT_EQ(errno, ESPIPE);
}

TEST_F(LiveDeviceTest, PollReportsTheFilesMask) {
  device_->mask = POLLPRI;
  pollfd p{fd_, POLLIN | POLLPRI, 0};
  EXPECT_EQ(::poll(&p, 1, 10000), 1);
  EXPECT_EQ(p.revents, POLLPRI);
}

// Nothing ever notifies the kernel, so a poll for events that are not ready
// lasts its timeout; the file is asked again when it ends.
TEST_F(LiveDeviceTest, PollWithoutEventsLastsItsTimeout) {
  pollfd p{fd_, POLLIN, 0};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(::poll(&p, 1, 50), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_GE(device_->polls, 2);
}

// Requests that block in their task (gated here) hold up nothing else; a
// signal to the caller ends no request early (as in sysfs, nothing of the
// mount sleeps interruptibly), and a caller killed meanwhile leaves nothing
// open.
class LiveBlockingTest : public LiveMountTest {
 protected:
  void SetUp() override {
    LiveMountTest::SetUp();
    if (IsSkipped()) return;
    struct sigaction sa {};
    sa.sa_handler = [](int) { ++signals_; };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a call that is interrupted returns EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &previous_), 0);
    auto root = std::make_shared<live::Directory>();
    root->add("slow", std::make_shared<live::ContentFile>(live::ContentFile::Ops{
                          0444,
                          [this](std::string& c) {
                            gate_.pass();
                            c = "late\n";
                            ++shows_;
                            return 0;
                          },
                          nullptr}))
        .add("quick", text_file(0444, "quick\n"))
        .add("slow_open", std::make_shared<GatedOpen>(gate_));
    mount(root);
  }
  void TearDown() override {
    gate_.open();
    if (!IsSkipped()) ::sigaction(SIGUSR1, &previous_, nullptr);
    LiveMountTest::TearDown();
  }

  class GatedOpen : public live::Node {
   public:
    explicit GatedOpen(Gate& gate) : gate_(gate) {}
    live::NodeAttr attr() const override { return {live::NodeType::File, 0444}; }
    int open(int, const live::Caller&, std::unique_ptr<live::OpenFile>& out) override {
      gate_.pass();
      out = std::make_unique<live::OpenFile>();
      return 0;
    }

   private:
    Gate& gate_;
  };

  // Interrupts `caller` once its request waits at the gate; false if it never got there.
  bool interrupt_at_gate(std::thread& caller) {
    if (!wait_until([&] { return gate_.waiting() == 1; })) return false;
    ::pthread_kill(caller.native_handle(), SIGUSR1);
    return true;
  }

  Gate gate_;
  std::atomic<int> shows_{0};
  static inline std::atomic<int> signals_{0};
  struct sigaction previous_ {};
};

TEST_F(LiveBlockingTest, BlockedRequestDoesNotStallTheMount) {
  std::optional<std::string> slow;
  std::thread reader([&] { slow = read_file(at("slow")); });
  ASSERT_TRUE(wait_until([&] { return gate_.waiting() == 1; }));
  EXPECT_EQ(read_file(at("quick")), "quick\n");
  struct stat st {};
  EXPECT_EQ(::stat(at("slow").c_str(), &st), 0);
  EXPECT_GE(mount_->fs().request_tasks(), 2u);
  gate_.open();
  reader.join();
  EXPECT_EQ(slow, "late\n");
  // Idle tasks end after a while: none is left once the requests are over.
  EXPECT_TRUE(wait_until([&] { return mount_->fs().request_tasks() == 0; }));
}

// A thread's state letter in /proc ('?' once it is gone).
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// The kernel passes the signal on as an INTERRUPT and then waits for the
// answer in a killable sleep ('D'); the handler runs once the call returns.
TEST_F(LiveBlockingTest, SignalDuringARequestEndsNeitherReadNorOpen) {
  for (const char* name : {"slow", "slow_open"}) {
    SCOPED_TRACE(name);
    const bool reads = std::string(name) == "slow";
    const int before = signals_;
    std::atomic<pid_t> tid{0};
    ssize_t result = 0;
    int err = 0;
    std::thread caller([&] {
      tid = ::gettid();
      const int fd = ::open(at(name).c_str(), O_RDONLY);
      if (fd < 0 || !reads) {
        result = fd;
        err = errno;
        if (fd >= 0) ::close(fd);
        return;
      }
      char buf[16];
      result = ::read(fd, buf, sizeof buf);
      err = errno;
      ::close(fd);
    });
    const bool at_gate = interrupt_at_gate(caller);
    const bool passed_on = wait_until([&] { return thread_state(tid) == 'D'; });
    gate_.open();
    caller.join();
    gate_.close();
    ASSERT_TRUE(at_gate && passed_on);
    EXPECT_GE(result, reads ? 5 : 0) << std::strerror(err);
    EXPECT_EQ(signals_, before + 1);
  }
  EXPECT_EQ(read_file(at("quick")), "quick\n");
  EXPECT_TRUE(wait_until([&] { return mount_->fs().open_files() == 0; }));
}

// A caller killed by a fatal signal: its open completes in its task and
// the file it made is closed again, with nobody left to use it.
TEST_F(LiveBlockingTest, KilledOpenerLeavesNoFileOpen) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::open(at("slow_open").c_str(), O_RDONLY);
    ::_exit(0);
  }
  ASSERT_TRUE(wait_until([&] { return gate_.waiting() == 1; }));
  ::kill(child, SIGKILL);
  // A request already handed to the mount holds its killed caller until
  // it is answered.
  gate_.open();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(wait_until([&] { return mount_->fs().open_files() == 0; }));
  EXPECT_EQ(read_file(at("quick")), "quick\n");
}

// Run by the test below in a process of its own: a thread of the process
// that serves the mount waits in it for ever.
TEST_F(LiveBlockingTest, DISABLED_WaitsOnItsOwnMount) {
  std::printf("mounted at %s\n", dir_.path().c_str());
  std::fflush(stdout);
  (void)read_file(at("slow"));
}

// The threads of the process in the kernel's wait for a FUSE answer.
int threads_waiting_on_fuse(pid_t pid) {
  int n = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream wchan(t.path() / "wchan");
    std::string where;
    if (wchan >> where && where == "request_wait_answer") ++n;
  }
  return n;
}

// CTest kills a test at its timeout with SIGKILL; one whose thread waits on
// its own mount must still end, and leave no mount behind.
TEST_F(LiveMountTest, KilledWhileWaitingOnItsOwnMountLeavesNoMount) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char filter[] = "--gtest_filter=LiveBlockingTest.DISABLED_WaitsOnItsOwnMount";
  char disabled[] = "--gtest_also_run_disabled_tests";
  char* const argv[] = {self.data(), filter, disabled, nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; text.find('\n', text.find("mounted at ")) == std::string::npos &&
                  (n = ::read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  const std::size_t at = text.find("mounted at ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::filesystem::path dir = text.substr(at + 11, text.find('\n', at) - at - 11);
  const bool waiting = wait_until([&] { return threads_waiting_on_fuse(child) > 0; });
  ::kill(child, SIGKILL);
  int status = 0;
  const bool ended = wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  const bool unmounted = wait_until([&] { return !is_mount_point(dir); });
  std::error_code ec;
  if (unmounted) std::filesystem::remove_all(dir, ec);
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(ended) << "the killed test process did not end";
  EXPECT_TRUE(unmounted) << dir << " is still mounted";
}

TEST_F(LiveMountTest, StopUnmounts) {
  mount(std::make_shared<live::Directory>());
  EXPECT_TRUE(is_mount_point(dir_.path()));
  unmount();
  EXPECT_FALSE(is_mount_point(dir_.path()));
}

}  // namespace
}  // namespace orvtest

// What a user other than root reaches through the live mount, with the
// module loaded and the pan MCU bound: no more than on a camera. The control
// device is root's (0600); an attribute takes writes only where its mode lets
// the world write; the module's lifecycle, the models' faults and their state
// (every register, as debugfs would show it) are root's; dmesg is readable as
// the machine's kernel.dmesg_restrict allows; and nothing new can be made,
// renamed, truncated or given to someone else. Each way in is tried as
// `nobody` in a child process; afterwards the head is as it was.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/live/live_fixture.h"
#include "tools/orvsim/live/log_file.h"

namespace orvtest {
namespace {

class LiveUnprivilegedTest : public LiveHeadTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to take on the user nobody";
    LiveHeadTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(module_.load(), 0);
    publish();
  }
  std::string path(const char* rel) const { return at(rel).string(); }
  std::string attr(const char* name) const { return path("sys/bus/i2c/devices/0-0064/") + name; }
};

// One way in: the system call as the user makes it, returning 0 or errno
// (in a child of this threaded process: system calls alone, every path made
// beforehand).
struct Way {
  std::string name;
  std::function<int()> call;
  int refused;  // the errno it must fail with; 0: it must succeed
};

int open_errno(const std::string& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}
int result(int ret) { return ret == 0 ? 0 : errno; }

TEST_F(LiveUnprivilegedTest, ReachesNoMoreThanOnACamera) {
  const std::string before = read_file(at("hw/pan/state")).value_or("");
  const std::size_t log_before = read_file(at("dmesg")).value_or("").size();
  ASSERT_NE(before, "");

  const int dmesg_read = live::kernel_log_restricted() ? EACCES : 0;
  const std::string dev = path("dev/pantilt"), dmesg = path("dmesg"), module = path("module");
  const std::string dmesg2 = path("dmesg2"), fresh = path("new"), sys_fresh = path("sys/new"),
                    hw_dir = path("hw/new"), node2 = path("dev/pantilt2"), link = path("dmesg.link");
  std::vector<Way> ways = {
      {"control device, read", [=] { return open_errno(dev, O_RDONLY); }, EACCES},
      {"control device, read-write", [=] { return open_errno(dev, O_RDWR); }, EACCES},
      {"control device, chmod", [=] { return result(::chmod(dev.c_str(), 0666)); }, EPERM},
      {"control device, chown", [=] { return result(::chown(dev.c_str(), kNobody, kNobody)); }, EPERM},
      {"module, unload", [=] { return open_errno(module, O_WRONLY); }, EACCES},
      {"module, truncate", [=] { return result(::truncate(module.c_str(), 0)); }, EACCES},
      {"dmesg, read", [=] { return open_errno(dmesg, O_RDONLY); }, dmesg_read},
      {"dmesg, rename", [=] { return result(::rename(dmesg.c_str(), dmesg2.c_str())); }, EACCES},
      {"dmesg, unlink", [=] { return result(::unlink(dmesg.c_str())); }, EACCES},
      {"create a file", [=] { return open_errno(fresh, O_CREAT | O_WRONLY); }, EACCES},
      {"create in sys", [=] { return open_errno(sys_fresh, O_CREAT | O_WRONLY); }, EACCES},
      {"mkdir", [=] { return result(::mkdir(hw_dir.c_str(), 0755)); }, EACCES},
      {"mknod", [=] { return result(::mknod(node2.c_str(), S_IFIFO | 0666, 0)); }, EACCES},
      {"symlink", [=] { return result(::symlink("dmesg", link.c_str())); }, EACCES},
  };
  for (const char* model : {"pan", "tilt"}) {
    const std::string fault = path("hw/") + model + "/fault", state = path("hw/") + model + "/state";
    ways.push_back({std::string(model) + " fault", [=] { return open_errno(fault, O_WRONLY); }, EACCES});
    ways.push_back({std::string(model) + " fault, chmod", [=] { return result(::chmod(fault.c_str(), 0222)); },
                    EPERM});
    ways.push_back({std::string(model) + " state", [=] { return open_errno(state, O_RDONLY); }, EACCES});
  }
  // Every attribute of the pan MCU: written only where the world may write
  // (none has that bit), read where the world may read.
  const std::string dir = path("sys/bus/i2c/devices/0-0064");
  int attributes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ++attributes;
    const std::string p = entry.path().string(), name = entry.path().filename().string();
    ways.push_back({name + ", write", [=] { return open_errno(p, O_WRONLY); }, st.st_mode & S_IWOTH ? 0 : EACCES});
    ways.push_back({name + ", read", [=] { return open_errno(p, O_RDONLY); }, st.st_mode & S_IROTH ? 0 : EACCES});
    ways.push_back({name + ", truncate", [=] { return result(::truncate(p.c_str(), 0)); }, EACCES});
    ways.push_back({name + ", chmod", [=] { return result(::chmod(p.c_str(), 0666)); }, EPERM});
  }
  EXPECT_GE(attributes, 8);
  // A shared writable mapping of a readable attribute: not for a file
  // opened read-only.
  const std::string fw = attr("fw");
  ways.push_back({"fw, shared writable mmap",
                  [=] {
                    const int fd = ::open(fw.c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd < 0) return errno;
                    void* m = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                    const int err = m == MAP_FAILED ? errno : 0;
                    if (m != MAP_FAILED) ::munmap(m, 4096);
                    ::close(fd);
                    return err;
                  },
                  EACCES});

  for (const Way& way : ways)
    EXPECT_EQ(as_user(kNobody, kNobody, way.call), way.refused)
        << way.name << " (100: the user could not be taken on)";

  observe();
  EXPECT_TRUE(module_.loaded());
  EXPECT_EQ(read_file(at("hw/pan/state")), before);
  EXPECT_EQ(read_file(at("dmesg")).value_or("").size(), log_before);
  for (const char* name : {"new", "sys/new", "hw/new", "dev/pantilt2", "dmesg.link", "dmesg2"})
    EXPECT_FALSE(std::filesystem::exists(at(name))) << name;
}

// dmesg's mode follows this machine's kernel.dmesg_restrict; the models'
// state files are root's.
TEST_F(LiveUnprivilegedTest, LogAndStateModes) {
  struct stat st {};
  ASSERT_EQ(::stat(at("dmesg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | (live::kernel_log_restricted() ? 0400 : 0444));
  for (const char* state : {"hw/pan/state", "hw/tilt/state"}) {
    ASSERT_EQ(::stat(at(state).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, S_IFREG | 0400) << state;
  }
}

}  // namespace
}  // namespace orvtest

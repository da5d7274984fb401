// The host's side of a control device: misc device registration, open
// files and their module reference, user processes with their system calls,
// and user memory behind copy_from_user and copy_to_user.
#include <array>
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/fs/misc.h"
#include "host/fs/process.h"
#include "host/locking/context.h"
#include "tests/fixtures/host_fixture.h"

extern "C" {
#include <linux/poll.h>
#include <linux/uaccess.h>
}

namespace {

using namespace std::chrono_literals;

// A device of the test's own, whose operations record how they were called.
struct Calls {
  int opens = 0, releases = 0, ioctls = 0, polls = 0;
  // Tests preset the three result fields below to choose what the operations return. The counters,
  // private_data and task flow the other way, from the operations to the test.
  int open_result = 0;
  long ioctl_result = 0;
  unsigned int poll_mask = 0;
  void* private_data = nullptr;
  std::string task;  // the task the last call ran in
};
// Global because the operations are lambdas without captures, which is what lets them convert to
// plain function pointers. They have no other place to keep state, so SetUp has to clear it
// between tests.
Calls calls;

// Each operation calls this first, so private_data and task describe the latest call only, while
// the counters add up. A thread the host does not know as a task leaves an empty name.
void note(struct file* f) {
  calls.private_data = f->private_data;
  calls.task = host::current_task() ? host::current_task()->name : "";
}

const file_operations kFops = {
    .owner = nullptr,
    .poll = [](struct file* f, poll_table_struct*) -> unsigned int {
      note(f);
      ++calls.polls;
      // The poll table is ignored and no wait queue is registered, so nothing here can wake a
      // waiting poll early. A poll that finds no event has to run to its timeout.
      return calls.poll_mask;
    },
    .unlocked_ioctl = [](struct file* f, unsigned int, unsigned long) -> long {
      note(f);
      ++calls.ioctls;
      return calls.ioctl_result;
    },
    .open = [](struct inode*, struct file* f) -> int {
      note(f);
      ++calls.opens;
      return calls.open_result;
    },
    .release = [](struct inode*, struct file* f) -> int {
      note(f);
      ++calls.releases;
      // The close test relies on this error being dropped: proc.close still has to return 0.
      return -TARGET_EIO;  // ignored
    },
};
const file_operations kBareFops = {nullptr, nullptr, nullptr, nullptr, nullptr};

class MiscHost : public orvtest::HostTest {
 protected:
  void SetUp() override { calls = Calls{}; }
  // Returns a record that only points at name, so the string must outlive the registration. The
  // host is given the record's address as well, so it has to stay where it is until
  // misc_deregister.
  static miscdevice device(const char* name, int minor = MISC_DYNAMIC_MINOR,
                           const file_operations* fops = &kFops) {
    return miscdevice{minor, name, fops, nullptr, nullptr};
  }
};

// ---------------------------------------------------------------------------
// Registration

TEST_F(MiscHost, DynamicMinorsAreHandedOutFrom63DownAndReused) {
  std::vector<miscdevice> devs;
  std::vector<std::string> names;
  // All names are in place before the next loop takes a c_str. Growing the vector later could move
  // short strings and leave the devices with dangling pointers.
  for (int i = 0; i < host::MiscDevices::kDynamicMinors; ++i) names.push_back("dev" + std::to_string(i));
  // Likewise devs is complete before the first misc_register, since a push_back after that could
  // move records that are already registered.
  for (const std::string& n : names) devs.push_back(device(n.c_str()));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(misc_register(&devs[i]), 0);
    EXPECT_EQ(devs[i].minor, 63 - i);
    ASSERT_NE(devs[i].this_device, nullptr);
    EXPECT_STREQ(devs[i].this_device->init_name, names[i].c_str());
  }
  // Gives back 62 while 63 and 61 stay taken, so the next request has to find a hole rather than
  // carry on below 61.
  misc_deregister(&devs[1]);
  miscdevice again = device("again");
  ASSERT_EQ(misc_register(&again), 0);
  EXPECT_EQ(again.minor, 62) << "the freed minor";
  // With 62 held by again, devs[3] gets 60 and the rest still follow 63 - i, down to 0 for
  // devs[63].
  for (int i = 3; i < host::MiscDevices::kDynamicMinors; ++i) ASSERT_EQ(misc_register(&devs[i]), 0) << i;
  EXPECT_EQ(devs[63].minor, 0) << "the last of them";
  miscdevice one_more = device("one_more");
  EXPECT_EQ(misc_register(&one_more), -TARGET_EBUSY) << "no dynamic minor left";
  // A refused registration leaves the record asking for a dynamic minor, as it did before the
  // call.
  EXPECT_EQ(one_more.minor, MISC_DYNAMIC_MINOR);
  misc_deregister(&again);
  for (int i = 0; i < host::MiscDevices::kDynamicMinors; ++i)
    if (i != 1) misc_deregister(&devs[i]);
  EXPECT_EQ(host::misc_devices().names(), std::vector<std::string>{});
}

TEST_F(MiscHost, TakenMinorOrNameIsRefused) {
  // A fixed minor of 130 lies outside the dynamic range of 0 to 63, so it does not affect what
  // next receives below.
  miscdevice first = device("first", 130);
  ASSERT_EQ(misc_register(&first), 0);
  EXPECT_EQ(first.minor, 130);
  miscdevice same_minor = device("other", 130);
  EXPECT_EQ(misc_register(&same_minor), -TARGET_EBUSY);
  miscdevice same_name = device("first");
  // Drops the log lines written so far, so that the comparison below sees just those of the
  // refused registration.
  new_log();
  EXPECT_EQ(misc_register(&same_name), -TARGET_EEXIST);
  EXPECT_EQ(same_name.minor, MISC_DYNAMIC_MINOR) << "the minor it did not get stays free";
  // device_create's directory is taken: both of the kernel's WARNs.
  EXPECT_EQ(new_log(), duplicate_dir_lines("/devices/virtual/misc", "first"));
  expect_duplicate_dir_reports("/devices/virtual/misc", "first");
  miscdevice next = device("next");
  ASSERT_EQ(misc_register(&next), 0);
  // The highest dynamic minor is still free, so the failed same_name did not keep the one it was
  // given on the way.
  EXPECT_EQ(next.minor, 63);
  EXPECT_EQ(host::misc_devices().names(), (std::vector<std::string>{"first", "next"}));
  misc_deregister(&first);
  misc_deregister(&next);
}

TEST_F(MiscHost, RegistrationMistakesAreReported) {
  miscdevice dev = device("dev");
  // Deregistering first must only produce the report. The same record registers normally right
  // afterwards.
  misc_deregister(&dev);
  expect_report("misc_deregister of dev, which is not registered");
  ASSERT_EQ(misc_register(&dev), 0);
  EXPECT_EQ(misc_register(&dev), -TARGET_EBUSY);
  expect_report("misc_register of dev, which is registered already");
  misc_deregister(&dev);
}

// ---------------------------------------------------------------------------
// Open files

TEST_F(MiscHost, OpenRunsTheDriversOpenAndCloseItsReleaseOnce) {
  miscdevice dev = device("dev");
  ASSERT_EQ(misc_register(&dev), 0);
  // Declared after dev and so destroyed before it: the descriptors still open at the end are
  // released while the record their private data points to exists.
  host::Process proc;
  EXPECT_EQ(proc.open("nothing"), -TARGET_ENOENT);
  EXPECT_EQ(proc.open("/dev/nothing"), -TARGET_ENOENT);
  EXPECT_EQ(proc.open("/sys/dev"), -TARGET_ENOENT) << "device nodes live in /dev";
  EXPECT_EQ(calls.opens, 0);

  const int a = proc.open("dev"), b = proc.open("/dev/dev");
  // A new process hands out descriptors from 3 up, leaving 0 to 2 for the standard streams.
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(calls.opens, 2);
  // note reads the pointer inside the driver's open, so the misc layer has to set it before it
  // calls that operation.
  EXPECT_EQ(calls.private_data, &dev) << "the file's private data is the misc record";
  EXPECT_EQ(proc.close(a), 0);
  EXPECT_EQ(calls.releases, 1);
  EXPECT_EQ(proc.close(a), -TARGET_EBADF);
  EXPECT_EQ(calls.releases, 1);
  // a was 3 and is closed, while b still holds 4.
  EXPECT_EQ(proc.open("dev"), 3) << "the lowest free descriptor";

  // A failed open leaves no file behind, so nothing is released.
  calls.open_result = -TARGET_ENXIO;
  EXPECT_EQ(proc.open("dev"), -TARGET_ENXIO);
  // Three opens succeeded and this one failed inside the driver, which still counts as a call.
  EXPECT_EQ(calls.opens, 4);
  EXPECT_EQ(calls.releases, 1);
  misc_deregister(&dev);
  // open_result is still -TARGET_ENXIO, so getting ENOENT shows that the missing node is noticed
  // before the driver is asked.
  EXPECT_EQ(proc.open("dev"), -TARGET_ENOENT);
  EXPECT_EQ(proc.ioctl(b, 1, 0), 0) << "an open file outlives its node";
}

// The node has devtmpfs's default mode, 0600 for root: nobody else opens it.
TEST_F(MiscHost, OnlyRootOpensTheNode) {
  miscdevice dev = device("dev");
  ASSERT_EQ(misc_register(&dev), 0);
  host::Process root;
  // Group 0 among the user's groups must not help, because mode 0600 grants the group nothing.
  host::Process user("user", host::Credentials::user(1000, 1000, {0}));
  for (int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(user.open("pantilt"), -TARGET_ENOENT) << "no such node comes first";
    EXPECT_EQ(user.open("dev", flags), -TARGET_EACCES);
    const int fd = root.open("dev", flags);
    EXPECT_GE(fd, 0);
    root.close(fd);
  }
  // O_ACCMODE is the mask over the access bits, with the value 3, and none of the three modes
  // tried above.
  EXPECT_EQ(root.open("dev", O_ACCMODE), -TARGET_EINVAL);
  // One open by root for each of the three flags.
  EXPECT_EQ(calls.opens, 3) << "the driver never saw the refused opens";
  misc_deregister(&dev);
}

TEST_F(MiscHost, ProcessExitReleasesWhatItLeftOpen) {
  miscdevice dev = device("dev");
  ASSERT_EQ(misc_register(&dev), 0);
  {
    host::Process proc;
    ASSERT_GE(proc.open("dev"), 0);
    ASSERT_GE(proc.open("dev"), 0);
  }
  EXPECT_EQ(calls.releases, 2);
  misc_deregister(&dev);
}

// Two devices registered and open: one with every operation, one with none.
class MiscFiles : public MiscHost {
 protected:
  void SetUp() override {
    // The base clears calls first. The open of dev below then counts as one, so tests on this
    // fixture should not expect opens to start at 0.
    MiscHost::SetUp();
    ASSERT_EQ(misc_register(&dev), 0);
    ASSERT_EQ(misc_register(&bare), 0);
    fd = proc.open("dev");
    bare_fd = proc.open("bare");
    // A fatal failure here skips the test body, but TearDown still runs. The descriptors start at
    // -1, so closing one that was never opened is refused with EBADF.
    ASSERT_GE(fd, 0);
    ASSERT_GE(bare_fd, 0);
  }
  void TearDown() override {
    // Files are closed before their nodes go, and the base class is torn down last.
    proc.close(fd);
    proc.close(bare_fd);
    misc_deregister(&dev);
    misc_deregister(&bare);
    MiscHost::TearDown();
  }

  // The host holds the addresses of these members, which stay put for the fixture's life. proc
  // follows them, so it is destroyed first.
  miscdevice dev = device("dev"), bare = device("bare", MISC_DYNAMIC_MINOR, &kBareFops);
  host::Process proc;
  int fd = -1, bare_fd = -1;
};

TEST_F(MiscFiles, IoctlReturnsTheDriversResultOrTheVfsOne) {
  // Whatever the driver returns comes back unchanged, positive values and plain -1 included. There
  // is no errno step in between as in a C library.
  for (long result : {0L, -1L, 42L, long{-TARGET_ENOTTY}}) {
    calls.ioctl_result = result;
    EXPECT_EQ(proc.ioctl(fd, 0x4C03, 0), result);
  }
  calls.ioctl_result = -515;  // ENOIOCTLCMD: the driver's "not mine"
  EXPECT_EQ(proc.ioctl(fd, 0x4C03, 0), -TARGET_ENOTTY);
  EXPECT_EQ(proc.ioctl(bare_fd, 0x4C03, 0), -TARGET_ENOTTY) << "no unlocked_ioctl";
  EXPECT_EQ(proc.ioctl(99, 0x4C03, 0), -TARGET_EBADF);
  EXPECT_EQ(proc.ioctl(-1, 0x4C03, 0), -TARGET_EBADF);
  // Four calls from the loop and the one returning -515. The bare device and the bad descriptors
  // never reach this driver.
  EXPECT_EQ(calls.ioctls, 5);
}

// The commands 4.9's do_vfs_ioctl answers before the driver, with the
// numbers of Linux's MIPS headers (asm/ioctls.h, and the _IO* encodings of
// linux/fs.h and linux/fiemap.h in MIPS's layout), and 4.9's answers for a
// character device node on devtmpfs.
TEST_F(MiscFiles, CommandsTheVfsAnswersNeverReachTheDriver) {
  // No row below expects 7, so a command that slipped through to the driver would show in its
  // result as well as in the count.
  calls.ioctl_result = 7;  // what the driver would say
  host::AddressSpace& mem = proc.memory();
  const unsigned long on = mem.put<int>(1), off = mem.put<int>(0), out = mem.put<int>(0);
  // end_of gives the first address past the mapping, which makes it a pointer that must fault.
  const unsigned long unmapped = mem.end_of(on);  // the guard page after a mapping
  // The clone record is four 64-bit fields, 32 bytes in all, with the source descriptor first. The
  // size is part of the command: 0x20 in 0x8020940d.
  const unsigned long range = mem.put(std::array<std::int64_t, 4>{bare_fd, 0, 0, 0});
  const unsigned long dedupe = mem.put(std::array<std::uint8_t, 24>{});  // dest_count 0
  struct Row {
    const char* what;
    unsigned int cmd;
    unsigned long arg;
    long expected;
  };
  // In MIPS's layout a command without an argument has direction 1 at bit 29, so _IO(0, 2) is
  // 0x20000002 here, where x86 has plain 2.
  const Row rows[] = {
      {"FIOCLEX", 0x6601, 0, 0},
      {"FIONCLEX", 0x6602, 0, 0},
      {"FIONBIO", 0x667e, on, 0},
      {"FIONBIO without its int", 0x667e, unmapped, -TARGET_EFAULT},
      {"FIOASYNC on, no fasync", 0x667d, on, -TARGET_ENOTTY},
      {"FIOASYNC off", 0x667d, off, 0},
      {"FIOASYNC without its int", 0x667d, unmapped, -TARGET_EFAULT},
      {"FIOQSIZE of a device", 0x667f, out, -TARGET_ENOTTY},
      {"FIFREEZE", 0xc0045877, 0, -TARGET_EOPNOTSUPP},
      {"FITHAW", 0xc0045878, 0, -TARGET_EINVAL},
      {"FS_IOC_FIEMAP", 0xc020660b, out, -TARGET_EOPNOTSUPP},
      {"FIGETBSZ", 0x20000002, out, 0},
      {"FIGETBSZ to nowhere", 0x20000002, unmapped, -TARGET_EFAULT},
      {"FICLONE from a device", 0x80049409, static_cast<unsigned long>(bare_fd), -TARGET_EINVAL},
      {"FICLONE from a closed descriptor", 0x80049409, 99, -TARGET_EBADF},
      {"FICLONERANGE", 0x8020940d, range, -TARGET_EINVAL},
      {"FICLONERANGE without its record", 0x8020940d, unmapped, -TARGET_EFAULT},
      {"FIDEDUPERANGE", 0xc0189436, dedupe, -TARGET_EINVAL},
      {"FIDEDUPERANGE without its record", 0xc0189436, unmapped, -TARGET_EFAULT},
  };
  for (const Row& r : rows) EXPECT_EQ(proc.ioctl(fd, r.cmd, r.arg), r.expected) << r.what;
  EXPECT_EQ(calls.ioctls, 0);
  // out was stored as 0, so the 4096 can only have been written by the successful FIGETBSZ row.
  EXPECT_EQ(mem.get<int>(out), 4096) << "FIGETBSZ: devtmpfs's block size";
  EXPECT_EQ(proc.ioctl(fd, 0x5451, 0), 7) << "x86's FIOCLEX is just another command on the target";
  EXPECT_EQ(calls.ioctls, 1);
}

// ---------------------------------------------------------------------------
// Poll

TEST_F(MiscFiles, PollWaitsItsTimeoutInVirtualTimeUnlessAnEventIsThere) {
  struct Case {
    unsigned int mask;
    short events;
    // No value means waiting without limit, so such a case needs a mask that ends the poll at
    // once, or the test would never return.
    std::optional<host::Time> timeout;
    int revents;
    host::Time waited;
    int polls;  // the driver is asked again after the timeout
  };
  // In the first case the driver is asked, reports nothing, the clock moves 5 s and it is asked
  // again, giving two polls. POLLOUT is filtered out when only POLLIN is requested, so that case
  // waits too. POLLERR and POLLHUP come through even with no events requested, and a zero timeout
  // asks just once.
  for (const Case& c : {Case{0, POLLIN, 5s, 0, 5s, 2}, Case{POLLIN, POLLIN, 5s, POLLIN, 0s, 1},
                        Case{POLLOUT, POLLIN, 250ms, 0, 250ms, 2},
                        Case{POLLIN | POLLOUT, POLLOUT, 1s, POLLOUT, 0s, 1},
                        Case{POLLERR, POLLIN, 1s, POLLERR, 0s, 1}, Case{POLLHUP, 0, 1s, POLLHUP, 0s, 1},
                        Case{POLLERR | POLLHUP, 0, std::nullopt, POLLERR | POLLHUP, 0s, 1},
                        Case{0, POLLIN, 0s, 0, 0s, 1}}) {
    SCOPED_TRACE(::testing::Message() << "mask " << c.mask << " events " << c.events);
    calls.poll_mask = c.mask;
    calls.polls = 0;
    const host::Time start = host.now();
    EXPECT_EQ(proc.poll(fd, c.events, c.timeout), c.revents);
    // Exact equality works because the time is virtual and moves only by the wait itself.
    EXPECT_EQ(host.now() - start, c.waited);
    EXPECT_EQ(calls.polls, c.polls);
  }
  // POLLPRI is requested but not granted, so the default mask is limited to these two events.
  EXPECT_EQ(proc.poll(bare_fd, POLLIN | POLLOUT | POLLPRI, 1s), POLLIN | POLLOUT)
      << "no poll operation: always readable and writable";
  // A bad descriptor shows up as an event in the result, not as a negative error.
  EXPECT_EQ(proc.poll(77, POLLIN, 1s), POLLNVAL);
}

// A thread the clock does not know joins it with its process: the driver
// runs as that task.
TEST_F(MiscHost, EachCallRunsTheDriverAsATaskOfTheCallingThread) {
  miscdevice dev = device("dev");
  ASSERT_EQ(misc_register(&dev), 0);
  {
    host::Process proc;
    const int fd = proc.open("dev");
    EXPECT_EQ(calls.task, "main");
    proc.close(fd);
  }
  int tasks_inside = 0;
  std::thread helper([&] {
    // A plain std::thread is no task until the Process below is constructed in it.
    EXPECT_EQ(host::current_task(), nullptr);
    host::Process proc("helper");
    // Kept in a variable because the helper is gone from the clock by the time main compares it.
    tasks_inside = host.clock().tasks();
    const int fd = proc.open("dev");
    EXPECT_EQ(calls.task, "helper");
    proc.ioctl(fd, 1, 0);
    EXPECT_EQ(calls.task, "helper");
    proc.close(fd);
  });
  // The join also orders the threads: main touches calls and tasks_inside again only after the
  // helper has finished with them.
  helper.join();
  EXPECT_EQ(tasks_inside, 2) << "main and the helper";
  EXPECT_EQ(host.clock().tasks(), 1) << "the helper left with its process";
  misc_deregister(&dev);
}

// ---------------------------------------------------------------------------
// User memory

class UserMemory : public orvtest::HostTest {
 protected:
  using Bytes = std::vector<std::uint8_t>;
  static constexpr std::size_t kPage = host::AddressSpace::kPageSize;

  void SetUp() override {
    rw = mem().map(kPage, host::UserProt::ReadWrite);
    // The content is passed in while mapping, since a later store to a read-only page is refused.
    // The second page gets no pattern.
    ro = mem().map(2 * kPage, host::UserProt::ReadOnly, std::as_bytes(std::span(pattern)));
    ASSERT_NE(rw, 0u);
    ASSERT_NE(ro, 0u);
    ASSERT_TRUE(mem().store_value(rw, pattern));
  }
  host::AddressSpace& mem() { return proc.memory(); }

  host::Process proc;
  const std::array<std::uint8_t, 8> pattern{1, 2, 3, 4, 5, 6, 7, 8};
  unsigned long rw = 0, ro = 0;
  // Stands for an address that is valid in the test program but belongs to no mapping of the
  // process.
  std::uint8_t host_bytes[8] = {9, 9, 9, 9, 9, 9, 9, 9};
};

struct CopyCase {
  const char* name;
  int at;            // 0: the read-write page, 1: the read-only pages, 2: host memory, 3: null
  long offset;       // from the start (negative: from the end of the mapping)
  std::size_t n;
  // Both are counts of bytes left over, as the kernel functions return them: 0 is full success and
  // n means nothing was copied. Read-only pages differ between the two, since they can be read but
  // not written.
  std::size_t from_left, to_left;  // not copied by copy_from_user, by copy_to_user
};

TEST_F(UserMemory, CopiesStopAtTheFirstByteTheProcessDoesNotOwn) {
  const CopyCase cases[] = {
      {"read-write", 0, 0, 8, 0, 0},
      {"read-only", 1, 0, 8, 0, 8},
      {"read-only, second page", 1, static_cast<long>(kPage) + 4, 8, 0, 8},
      {"running past the end by 4", 0, -4, 8, 4, 4},
      {"running past the end of two pages", 1, -1, 8, 7, 8},
      {"the unmapped page after", 0, static_cast<long>(kPage), 8, 8, 8},
      {"host memory", 2, 0, 8, 8, 8},
      {"null", 3, 0, 8, 8, 8},
      {"nothing", 3, 0, 0, 0, 0},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned long base = c.at == 0   ? rw
                               : c.at == 1 ? ro
                               : c.at == 2 ? reinterpret_cast<unsigned long>(host_bytes)
                                           : 0;
    // Only offsets into a mapping can count back from its end. With offset -4 the address is four
    // bytes before the end, so of 8 bytes 4 are copied and 4 are left.
    const unsigned long addr = c.offset >= 0 || c.at > 1 ? base + c.offset : mem().end_of(base) + c.offset;
    std::uint8_t buf[8];
    // A filler other than 0, so that zeros found below must have been written by copy_from_user.
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(copy_from_user(buf, reinterpret_cast<const void*>(addr), c.n), c.from_left);
    // With n 8 and 4 left over, bytes 4 to 7 must be 0. The driver never sees stale buffer content
    // after a short copy.
    for (std::size_t i = c.n - c.from_left; i < c.n; ++i) EXPECT_EQ(buf[i], 0) << "zero-filled " << i;

    const std::uint8_t out[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    const auto before = mem().load(addr, c.n - c.to_left);
    EXPECT_EQ(copy_to_user(reinterpret_cast<void*>(addr), out, c.n), c.to_left);
    const auto after = mem().load(addr, c.n - c.to_left);
    if (c.to_left == c.n) {
      EXPECT_EQ(after, before) << "nothing stored";
    } else {
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(std::memcmp(after->data(), out, c.n - c.to_left), 0) << "the bytes before the fault";
    }
  }
  EXPECT_EQ(host_bytes[0], 9) << "host memory untouched";
}

TEST_F(UserMemory, ReadsSeeWhatTheProcessStored) {
  std::array<std::uint8_t, 8> got{};
  EXPECT_EQ(copy_from_user(got.data(), reinterpret_cast<const void*>(rw), 8), 0u);
  EXPECT_EQ(got, pattern);
  // Cleared so that the bytes of the first copy cannot pass for those of the second.
  got = {};
  EXPECT_EQ(copy_from_user(got.data(), reinterpret_cast<const void*>(ro), 8), 0u);
  EXPECT_EQ(got, pattern) << "a read-only mapping holds its content";
  EXPECT_FALSE(mem().store_value(ro, pattern)) << "the process cannot store there either";
  ASSERT_TRUE(mem().unmap(rw));
  EXPECT_EQ(copy_from_user(got.data(), reinterpret_cast<const void*>(rw), 8), 8u) << "unmapped";
  EXPECT_FALSE(mem().unmap(rw));
}

// Another process's memory, or none: a work item or a thread without a
// process owns no user memory at all. A copy without a process is the
// driver's fault (on the target it reaches whichever process is mapped).
TEST_F(UserMemory, MemoryOfNoOtherProcessIsReachable) {
  std::size_t from_other = 0, from_none = 0, to_none = 0;
  std::thread other([&] {
    // Makes the thread a task with an address space of its own, in which the fixture's rw is not
    // mapped.
    host::Process mine("other");
    std::uint8_t buf[8];
    from_other = copy_from_user(buf, reinterpret_cast<const void*>(rw), 8);
  });
  other.join();
  // A process passing a bad address is ordinary input for a driver, so the failed copy alone must
  // not be reported.
  expect_no_reports();
  // This task is known to the host by name but has no process, which is what the two reports below
  // describe.
  orvtest::HelperTask none("no process", [&] {
    std::uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // copy_to_user goes first, and the expected reports are listed in the same order.
    to_none = copy_to_user(reinterpret_cast<void*>(rw), buf, 8);
    from_none = copy_from_user(buf, reinterpret_cast<const void*>(rw), 8);
  });
  none.join();
  EXPECT_EQ(from_other, 8u);
  EXPECT_EQ(from_none, 8u);
  EXPECT_EQ(to_none, 8u);
  expect_reports({"copy_to_user in task no process, which has no user process",
                  "copy_from_user in task no process, which has no user process"});
}

TEST_F(UserMemory, CopiesMaySleepSoAtomicContextIsReported) {
  std::uint8_t buf[8];
  {
    host::AtomicContext timer_context;
    // The copy is reported but still carried out, hence 0 bytes left over.
    EXPECT_EQ(copy_from_user(buf, reinterpret_cast<const void*>(rw), 8), 0u);
  }
  expect_report("sleeping function called from invalid context: copy_from_user");
  {
    host::AtomicContext timer_context;
    // buf holds the pattern from the copy above, so rw gets back the bytes it already had.
    EXPECT_EQ(copy_to_user(reinterpret_cast<void*>(rw), buf, 8), 0u);
  }
  expect_report("sleeping function called from invalid context: copy_to_user");
}

TEST_F(UserMemory, MappingsAreWholePagesWithAGapBetween) {
  EXPECT_EQ(mem().end_of(rw), rw + kPage);
  // Any address inside a mapping leads to the mapping's end, not to the end of its own page.
  EXPECT_EQ(mem().end_of(ro + 100), ro + 2 * kPage);
  EXPECT_GT(ro, mem().end_of(rw)) << "an unmapped page after each mapping";
  // The first address past rw lies in the gap and belongs to no mapping, for which end_of answers
  // 0.
  EXPECT_EQ(mem().end_of(mem().end_of(rw)), 0u);
  std::vector<unsigned long> more;
  // A request for one byte still takes a whole page, and map returns 0 once nothing fits.
  for (unsigned long a; (a = mem().map(1, host::UserProt::ReadWrite)) != 0;) more.push_back(a);
  // rw takes one page and a gap, ro two pages and a gap, together 5. Each further mapping takes 2,
  // and a single page left over is not enough.
  EXPECT_EQ(more.size(), (host::AddressSpace::kDefaultPages - 5) / 2) << "until the space is full";
  ASSERT_TRUE(mem().unmap(more[3]));
  // The space is full, so the freed page is the only place this mapping can go.
  EXPECT_EQ(mem().map(1, host::UserProt::ReadWrite), more[3]) << "a freed gap is reused";
  EXPECT_EQ(*mem().get<std::uint64_t>(more[3]), 0u) << "zero-filled";
}

// As on the camera (32-bit MIPS), every user address lies below 0x80000000,
// where the kernel's segment begins; the spaces of several processes side by
// side as well.
TEST_F(UserMemory, UserAddressesLieBelowTheKernelSegment) {
  std::vector<std::unique_ptr<host::AddressSpace>> spaces;
  // All spaces stay alive in the vector, so each must find its own room below the limit instead of
  // reusing a freed one.
  for (int i = 0; i < 8; ++i) spaces.push_back(std::make_unique<host::AddressSpace>());
  spaces.push_back(std::make_unique<host::AddressSpace>(host::AddressSpace::kDefaultPages * 3));
  for (auto& space : spaces) {
    unsigned long last = 0;
    // Fills the space completely, so that its last mapping is checked and not just the early ones.
    for (unsigned long a; (a = space->map(kPage, host::UserProt::ReadWrite)) != 0;) last = a;
    ASSERT_NE(last, 0u);
    // end_of is exclusive, so a mapping may end exactly at 0x80000000 while its last byte is still
    // below it.
    EXPECT_LE(space->end_of(last), 0x80000000ul);
  }
  for (unsigned long a : {rw, ro, mem().end_of(ro)}) EXPECT_LT(a, 0x80000000ul);
}

}  // namespace

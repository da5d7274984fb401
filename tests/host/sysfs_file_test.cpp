// The user-space side of attribute files: open by path with a caller's
// identity and the modes as sysfs enforces them, reads that call show once
// into one page, writes that reach store as one call, and removal that waits
// for callbacks still running.
#include <fcntl.h>

#include <atomic>
#include <regex>
#include <thread>

#include "host/sched/service_thread.h"
#include "tests/fixtures/sysfs_fixture.h"

extern "C" {
#include <linux/completion.h>
#include <linux/delay.h>
}

namespace orvtest {
namespace {

using host::Credentials;
using host::SysfsFile;

class SysfsFileTest : public SysfsTest {
 protected:
  SysfsFileTest() { EXPECT_EQ(sysfs_create_group(&dev.kobj, &widget_group), 0); }
  ~SysfsFileTest() override { sysfs_remove_group(&dev.kobj, &widget_group); }
};

struct OpenCase {
  const char* name;
  const char* path;
  int flags;
  Credentials cred;
  int expected;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

const Credentials kUser = Credentials::user(1000, 1000);

const OpenCase kOpenCases[] = {
    {"root_reads_0444", "devices/widget0/ro", O_RDONLY, Credentials::root(), 0},
    {"root_writes_0444_without_store", "devices/widget0/ro", O_WRONLY, Credentials::root(), -TARGET_EACCES},
    {"root_opens_0444_read_write", "devices/widget0/ro", O_RDWR, Credentials::root(), -TARGET_EACCES},
    {"user_reads_0444", "devices/widget0/ro", O_RDONLY, kUser, 0},
    {"user_writes_0444", "devices/widget0/ro", O_WRONLY, kUser, -TARGET_EACCES},
    {"root_writes_0660", "devices/widget0/rw", O_WRONLY, Credentials::root(), 0},
    {"root_opens_0660_read_write", "devices/widget0/rw", O_RDWR, Credentials::root(), 0},
    {"other_user_reads_0660", "devices/widget0/rw", O_RDONLY, kUser, -TARGET_EACCES},
    {"other_user_writes_0660", "devices/widget0/rw", O_WRONLY, kUser, -TARGET_EACCES},
    {"root_group_member_writes_0660", "devices/widget0/rw", O_WRONLY, Credentials::user(1000, 0), 0},
    {"supplementary_root_group_reads_0660", "devices/widget0/rw", O_RDONLY, Credentials::user(1000, 1000, {0}), 0},
    {"root_reads_0200_without_show", "devices/widget0/wo", O_RDONLY, Credentials::root(), -TARGET_EACCES},
    {"root_writes_0200", "devices/widget0/wo", O_WRONLY, Credentials::root(), 0},
    {"user_writes_0644", "devices/widget0/shown", O_WRONLY, kUser, -TARGET_EACCES},
    {"missing_file", "devices/widget0/nothing", O_RDONLY, Credentials::root(), -TARGET_ENOENT},
    {"file_as_directory", "devices/widget0/ro/x", O_RDONLY, Credentials::root(), -TARGET_ENOTDIR},
    {"directory_for_writing", "devices/widget0", O_WRONLY, Credentials::root(), -TARGET_EISDIR},
};

class SysfsOpenTest : public SysfsFileTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(SysfsOpenTest, ModesAsSysfs) {
  const OpenCase& c = GetParam();
  SysfsFile f = SysfsFile::open(c.path, c.flags, c.cred);
  EXPECT_EQ(f.error(), c.expected);
  EXPECT_EQ(f.is_open(), c.expected == 0);
  EXPECT_EQ(calls.shows + calls.stores, 0);  // open calls neither
}

INSTANTIATE_TEST_SUITE_P(Sysfs, SysfsOpenTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A 0644 file whose device attribute has no store opens for writing (its
// mode allows it), and the write is -EIO from the device layer.
TEST_F(SysfsFileTest, WritableModeWithoutStoreFailsTheWriteWithEio) {
  EXPECT_EQ(mode_of("devices/widget0/shown"), S_IFREG | 0644);
  SysfsFile f = SysfsFile::open("devices/widget0/shown", O_WRONLY);
  ASSERT_EQ(f.error(), 0);
  EXPECT_EQ(f.write("1"), -TARGET_EIO);
  EXPECT_EQ(calls.stores, 0);
}

TEST_F(SysfsFileTest, DescriptorsOnlyDoWhatTheyWereOpenedFor) {
  SysfsFile rd = SysfsFile::open("devices/widget0/rw", O_RDONLY);
  SysfsFile wr = SysfsFile::open("devices/widget0/rw", O_WRONLY);
  char buf[8];
  EXPECT_EQ(rd.write("1"), -TARGET_EBADF);
  EXPECT_EQ(wr.read(buf), -TARGET_EBADF);
  EXPECT_EQ(calls.shows + calls.stores, 0);
}

TEST_F(SysfsFileTest, ReadCallsShowOnceWithAZeroedPageAndReadsItOutInPieces) {
  calls.text = "12345\n";
  SysfsFile f = SysfsFile::open("devices/widget0/ro", O_RDONLY);
  char buf[4];
  ASSERT_EQ(f.read(buf), 4);
  EXPECT_EQ(std::string(buf, 4), "1234");
  ASSERT_EQ(f.read(buf), 2);
  EXPECT_EQ(std::string(buf, 2), "5\n");
  EXPECT_EQ(f.read(buf), 0);  // the end
  EXPECT_EQ(calls.shows, 1);
  EXPECT_TRUE(calls.page_was_zero);

  calls.text = "7\n";
  f.rewind();
  ASSERT_EQ(f.read(buf), 2);
  EXPECT_EQ(std::string(buf, 2), "7\n");
  EXPECT_EQ(calls.shows, 2);
}

TEST_F(SysfsFileTest, CatReturnsTheTextOrShowsError) {
  auto ok = host::sysfs_read("devices/widget0/ro");
  EXPECT_EQ(ok.ret, 3);
  EXPECT_EQ(ok.text, "42\n");

  calls.show_result = -TARGET_EIO;
  auto failed = host::sysfs_read("devices/widget0/ro");
  EXPECT_EQ(failed.ret, -TARGET_EIO);
  EXPECT_EQ(failed.text, "");
  EXPECT_EQ(calls.shows, 2);
}

// A show that claims a page or more is cut to one byte less, with the
// messages of both layers.
TEST_F(SysfsFileTest, ShowCountOfAPageOrMoreIsCutWithTheKernelsMessages) {
  calls.during_show = [](char* buf) { std::memset(buf, 'x', host::kPageSize); };
  calls.text.clear();
  calls.show_result = static_cast<ssize_t>(host::kPageSize);
  auto r = host::sysfs_read("devices/widget0/ro");
  EXPECT_EQ(r.ret, static_cast<ssize_t>(host::kPageSize - 1));
  EXPECT_EQ(r.text, std::string(host::kPageSize - 1, 'x'));
  const Lines log = new_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(std::regex_match(log[0], std::regex("<4>dev_attr_show: 0x[0-9a-f]+ returned bad count"))) << log[0];
  EXPECT_TRUE(std::regex_match(log[1], std::regex("<4>fill_read_buffer: 0x[0-9a-f]+ returned bad count")))
      << log[1];
}

TEST_F(SysfsFileTest, ShowWritingPastItsPageIsReported) {
  calls.during_show = [](char* buf) { std::memset(buf, 'x', host::kPageSize + 16); };
  EXPECT_EQ(host::sysfs_read("devices/widget0/ro").ret, 3);
  expect_report("show of devices/widget0/ro wrote past the end of its page");
}

struct WriteCase {
  const char* name;
  std::string bytes;
  ssize_t result;
  int stores;  // calls of store
  std::size_t taken = 0;  // how many bytes store got (0: all of them)
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

const WriteCase kWriteCases[] = {
    {"number_with_newline", "0x20\n", 5, 1},
    {"embedded_nul", std::string("1\0" "2", 3), 3, 1},
    {"exactly_one_page", std::string(host::kPageSize, '7'), static_cast<ssize_t>(host::kPageSize), 1},
    // As kernfs_fop_write: the first page reaches store, a short write.
    {"one_byte_over_a_page", std::string(host::kPageSize + 1, '7'), static_cast<ssize_t>(host::kPageSize), 1,
     host::kPageSize},
    {"three_pages", std::string(3 * host::kPageSize, '8'), static_cast<ssize_t>(host::kPageSize), 1, host::kPageSize},
    {"nothing", "", 0, 0},
};

class SysfsWriteTest : public SysfsFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SysfsWriteTest, ReachesStoreOnceNulTerminated) {
  const WriteCase& c = GetParam();
  EXPECT_EQ(host::sysfs_write("devices/widget0/rw", c.bytes), c.result);
  EXPECT_EQ(calls.stores, c.stores);
  if (c.stores == 0) return;
  EXPECT_EQ(calls.stored, c.bytes.substr(0, c.taken ? c.taken : c.bytes.size()));
  EXPECT_TRUE(calls.nul_after);
}

INSTANTIATE_TEST_SUITE_P(Sysfs, SysfsWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SysfsFileTest, StoresResultIsTheWritesResult) {
  calls.store_result = -TARGET_EINVAL;
  EXPECT_EQ(host::sysfs_write("devices/widget0/rw", "12abc"), -TARGET_EINVAL);
  calls.store_result = 1;  // took one byte of two
  EXPECT_EQ(host::sysfs_write("devices/widget0/rw", "12"), 1);
  EXPECT_EQ(calls.stores, 2);
}

// What a short store does to a writer that loops until all is written, as
// the C library's stdio does for echo and printf: the rest comes back as a
// write of its own, and a store that takes nothing is called again for good
// (cut at kRounds here). sysfs_write itself is one write.
TEST_F(SysfsFileTest, ShortStoreMakesALoopingWriterCallAgain) {
  constexpr int kRounds = 16;
  const auto write_all = [](std::string_view bytes, std::vector<std::string>* seen) {
    SysfsFile f = SysfsFile::open("devices/widget0/rw", O_WRONLY);
    int rounds = 0;
    for (; !bytes.empty() && rounds < kRounds; ++rounds) {
      const ssize_t n = f.write(bytes);
      seen->push_back(calls.stored);
      if (n < 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return rounds;
  };
  std::vector<std::string> seen;
  calls.store_result = 2;  // takes two bytes of whatever it gets
  EXPECT_EQ(write_all("123456", &seen), 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"123456", "3456", "56"}));
  EXPECT_EQ(host::sysfs_write("devices/widget0/rw", "123456"), 2) << "one write, its result as it stands";

  seen.clear();
  calls.store_result = 0;  // takes nothing
  EXPECT_EQ(write_all("7", &seen), kRounds);
  EXPECT_EQ(seen, std::vector<std::string>(kRounds, "7")) << "the same byte, again and again";
}

TEST_F(SysfsFileTest, FileStillOpenAfterItsGroupWentFailsWithEnodev) {
  SysfsFile rd = SysfsFile::open("devices/widget0/rw", O_RDONLY);
  SysfsFile wr = SysfsFile::open("devices/widget0/rw", O_WRONLY);
  sysfs_remove_group(&dev.kobj, &widget_group);
  char buf[8];
  EXPECT_EQ(rd.read(buf), -TARGET_ENODEV);
  EXPECT_EQ(wr.write("1"), -TARGET_ENODEV);
  EXPECT_EQ(SysfsFile::open("devices/widget0/rw", O_RDONLY).error(), -TARGET_ENOENT);
  EXPECT_EQ(calls.shows + calls.stores, 0);
}

// The removal starts while a callback sleeps inside; it returns only after
// the callback has finished, and the caller gets the callback's result.
class SysfsRemovalTest : public SysfsFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SysfsRemovalTest, RemovalWaitsForTheCallbackStillRunning) {
  const bool store = GetParam();
  std::atomic<bool> finished{false};
  auto sleep_in_callback = [&] {
    msleep(10);
    finished = true;
  };
  calls.during_show = [&](char*) { sleep_in_callback(); };
  calls.during_store = sleep_in_callback;
  ssize_t result = 0, next_result = 0;
  const host::Time start = host.now();
  {
    host::ServiceThread caller("caller", [&](host::Task&) {
      SysfsFile f = SysfsFile::open("devices/widget0/rw", store ? O_WRONLY : O_RDONLY);
      char buf[64];
      result = store ? f.write("5") : f.read(buf);
      // The next call finds the file gone (a read at the end asks for it too).
      next_result = store ? f.write("5") : f.read(buf);
    });
    host.advance(1ms);  // the caller sleeps in the callback now
    ASSERT_FALSE(finished);
    sysfs_remove_group(&dev.kobj, &widget_group);
    EXPECT_TRUE(finished);
    EXPECT_GE(host.now() - start, host::Time(10ms));
    host.advance(20ms);  // the caller is done before it is joined, whatever happened
  }
  EXPECT_EQ(result, store ? 1 : 3);
  EXPECT_EQ(next_result, -TARGET_ENODEV);
  EXPECT_FALSE(exists("devices/widget0/rw"));
}

INSTANTIATE_TEST_SUITE_P(Sysfs, SysfsRemovalTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "store" : "show"); });

// The same on the real clock: the caller tells when it is inside the
// callback, which then takes 20 ms of real time.
class SysfsRealClockTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    for (const auto& r : host::reports()) ADD_FAILURE() << "host report: " << r.text;
    host::clear_reports();
  }
  host::Host host{host::HostOptions{host::ClockMode::Real}};
  device dev{};
};

TEST_P(SysfsRealClockTest, RemovalWaitsForTheCallbackStillRunning) {
  const bool store = GetParam();
  calls = AttrCalls{};
  ASSERT_EQ(host::device_model().add(&dev, "widget0", "widget"), 0);
  ASSERT_EQ(sysfs_create_group(&dev.kobj, &widget_group), 0);
  completion entered;
  init_completion(&entered);
  std::atomic<bool> finished{false};
  auto slow_callback = [&] {
    complete(&entered);
    msleep(20);
    finished = true;
  };
  calls.during_show = [&](char*) { slow_callback(); };
  calls.during_store = slow_callback;
  ssize_t result = 0;
  {
    host::ServiceThread caller("caller", [&](host::Task&) {
      char buf[64];
      SysfsFile f = SysfsFile::open("devices/widget0/rw", store ? O_WRONLY : O_RDONLY);
      result = store ? f.write("5") : f.read(buf);
    });
    wait_for_completion(&entered);
    sysfs_remove_group(&dev.kobj, &widget_group);
    EXPECT_TRUE(finished);
  }
  EXPECT_EQ(result, store ? 1 : 3);
  host::device_model().del(&dev);
}

INSTANTIATE_TEST_SUITE_P(Sysfs, SysfsRealClockTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "store" : "show"); });

TEST_F(SysfsFileTest, CallerOutsideTheClockRunsTheCallbacksAsATask) {
  bool had_task = false;
  calls.during_show = [&](char*) { had_task = host::current_task() != nullptr; };
  ssize_t result = 0;
  std::thread outsider([&] { result = host::sysfs_read("devices/widget0/ro").ret; });
  outsider.join();
  EXPECT_EQ(result, 3);
  EXPECT_TRUE(had_task);
}

}  // namespace
}  // namespace orvtest

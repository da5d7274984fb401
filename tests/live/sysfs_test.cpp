// sys/ of the live mount: the host's sysfs as real system calls see it, over
// a test device "widget0" (tests/fixtures/sysfs_fixture.h) whose attributes record
// their calls: modes, show and store through read(2) and write(2), the
// rules for root and for other users, links, and files that go away.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "host/base/device_model.h"
#include "tests/live/live_fixture.h"
#include "tests/fixtures/sysfs_fixture.h"

namespace orvtest {
namespace {

class LiveSysfsTest : public LiveHeadTest {
 protected:
  void SetUp() override {
    LiveHeadTest::SetUp();
    if (IsSkipped()) return;
    calls = AttrCalls{};
    ASSERT_EQ(host::device_model().add(&dev_, "widget0", "widget"), 0);
    ASSERT_EQ(sysfs_create_group(&dev_.kobj, &widget_group), 0);
    publish();
  }
  void TearDown() override {
    if (host::device_model().registered(&dev_)) {
      sysfs_remove_group(&dev_.kobj, &widget_group);
      host::device_model().del(&dev_);
    }
    LiveHeadTest::TearDown();
  }
  std::filesystem::path attr(const char* name) const { return at("sys/devices/widget0") / name; }

  device dev_{};
};

TEST_F(LiveSysfsTest, AttributesKeepTheirModesAndAPageOfSize) {
  const std::pair<const char*, mode_t> modes[] = {{"ro", 0444}, {"rw", 0660}, {"wo", 0200}, {"shown", 0644}};
  for (const auto& [name, mode] : modes) {
    struct stat st {};
    ASSERT_EQ(::stat(attr(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode, S_IFREG | mode) << name;
    EXPECT_EQ(st.st_size, 4096) << name;
  }
}

TEST_F(LiveSysfsTest, ReadShowsAndWriteStores) {
  EXPECT_EQ(read_file(attr("ro")), "42\n");
  EXPECT_EQ(read_file(attr("rw")), "42\n");
  observe();
  EXPECT_EQ(calls.shows, 2);
  EXPECT_TRUE(calls.page_was_zero);
  EXPECT_EQ(write_file(attr("rw"), "0x20\n"), 5);
  observe();
  EXPECT_EQ(calls.stored, "0x20\n");
  EXPECT_TRUE(calls.nul_after);

  calls.store_result = -TARGET_EINVAL;
  publish();
  EXPECT_EQ(write_file(attr("rw"), "12abc"), -1);
  EXPECT_EQ(errno, EINVAL);  // store's error is the writer's
  EXPECT_EQ(write_file(attr("rw"), std::string(4097, '1')), -1);
  EXPECT_EQ(errno, EINVAL);  // store got the first page, and refused it
  observe();
  EXPECT_EQ(calls.stores, 3);
  EXPECT_EQ(calls.stored, std::string(4096, '1'));
}

// Root passes every mode check but the sysfs one: a file without a write bit
// cannot be opened for writing, one without a read bit not for reading. A
// device attribute that has the bit but no store of its own opens, and its
// write fails with EIO, as the device's store does on Linux.
TEST_F(LiveSysfsTest, RootIsRefusedWhatTheModeLacks) {
  EXPECT_EQ(write_file(attr("ro"), "1"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(read_file(attr("wo")));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(write_file(attr("shown"), "1"), -1);  // 0644 without a store
  EXPECT_EQ(errno, EIO);
  observe();
  EXPECT_EQ(calls.stores, 0);
}

TEST_F(LiveSysfsTest, OtherUsersReadTheReadableAndAreRefusedTheRest) {
  const std::string ro = attr("ro"), rw = attr("rw");
  EXPECT_EQ(as_user(kNobody, kNobody,
                    [&] {
                      char buf[8];
                      const int fd = ::open(ro.c_str(), O_RDONLY);
                      if (fd < 0 || ::read(fd, buf, sizeof buf) != 3) return 1;
                      if (::open(rw.c_str(), O_WRONLY) != -1 || errno != EACCES) return 2;
                      if (::open(rw.c_str(), O_RDONLY) != -1 || errno != EACCES) return 3;
                      return 0;
                    }),
            0)
      << "1: reading ro (0444), 2: writing rw (0660), 3: reading rw";
  observe();
  EXPECT_EQ(calls.stores, 0);
}

// A show fills at most a page: a read at an offset inside it takes the rest
// of the text, one at or past the page's end reads nothing, however far off
// it is (and costs nothing: the mount neither crashes nor allocates by the
// offset).
TEST_F(LiveSysfsTest, ReadsAtAnyOffsetTakeTheirSliceOfThePage) {
  const int fd = ::open(attr("ro").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const struct {
    off_t offset;
    ssize_t n;
    const char* text;
  } rows[] = {
      {1, 2, "2\n"}, {3, 0, ""}, {4095, 0, ""}, {4096, 0, ""}, {off_t{1} << 30, 0, ""}, {off_t{1} << 40, 0, ""},
      {INT64_MAX - 4096, 0, ""}, {0, 3, "42\n"},
  };
  for (const auto& row : rows) {
    char buf[64] = {};
    EXPECT_EQ(::pread(fd, buf, sizeof buf, row.offset), row.n) << row.offset << ": " << std::strerror(errno);
    EXPECT_STREQ(buf, row.text) << row.offset;
  }
  ::close(fd);
  EXPECT_EQ(read_file(attr("ro")), "42\n");  // the mount still serves
}

TEST_F(LiveSysfsTest, LinksLeadWhereSysfsPointsThem) {
  const std::filesystem::path link = at("sys/bus/widget/devices/widget0");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::string text;
  ASSERT_EQ(host::sysfs_readlink("bus/widget/devices/widget0", &text), 0);
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), text);
  EXPECT_EQ(read_file(link / "ro"), "42\n");
}

TEST_F(LiveSysfsTest, AFileThatGoesFailsItsOpenReaders) {
  const int fd = ::open(attr("ro").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  sysfs_remove_group(&dev_.kobj, &widget_group);
  char buf[8];
  EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), -1);
  EXPECT_EQ(errno, ENODEV);
  ::close(fd);
  struct stat st {};
  EXPECT_EQ(::stat(attr("ro").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  observe();
  EXPECT_EQ(calls.shows, 0);
}

// The datacache keeps its place in sys/ beside the host's own directories.
TEST_F(LiveSysfsTest, DatacacheIsGraftedIntoSysKernel) {
  std::vector<std::string> top;
  for (const auto& e : std::filesystem::directory_iterator(at("sys"))) top.push_back(e.path().filename());
  EXPECT_NE(std::find(top.begin(), top.end(), "devices"), top.end());
  EXPECT_NE(std::find(top.begin(), top.end(), "kernel"), top.end());
  struct stat st {};
  EXPECT_EQ(::stat(at("sys/kernel/datacache/history").c_str(), &st), 0);
}

}  // namespace
}  // namespace orvtest

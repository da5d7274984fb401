// The pan MCU's register attributes, as user space sees them through sysfs
// once module start has probed the MCU: which files exist with which modes,
// what a read shows for a register's value, what a write sends for a text,
// the failure lines, and the locking of show and store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hw/crc8.h"
#include "host/fs/sysfs_file.h"
#include "tests/fixtures/host_fixture.h"

extern "C" {
#include <linux/mutex.h>
}
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/orv_internal.h"

namespace orvtest {
namespace {

using Lines = std::vector<std::string>;

const std::string kDir = "bus/i2c/devices/0-0064/";

class SysfsAttr : public PanBusTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(load_module(), 0);
    ASSERT_NE(client, nullptr);
    // The probe's look for the bootloader (0x10 without the PEC) left cause 1.
    ASSERT_TRUE(pan.set_register(hw::pan_reg::kError, 0));
    new_log();
    new_bus();
    pan.reset_counters();
  }

  static host::SysfsRead read(const std::string& name,
                                const host::Credentials& cred = host::Credentials::root()) {
    return host::sysfs_read(kDir + name, cred);
  }
  static ssize_t write(const std::string& name, const std::string& text,
                       const host::Credentials& cred = host::Credentials::root()) {
    return host::sysfs_write(kDir + name, text, cred);
  }
  static Lines list(const std::string& dir) {
    Lines names;
    EXPECT_EQ(host::sysfs_list(dir, &names), 0) << dir;
    std::sort(names.begin(), names.end());
    return names;
  }
  // The pan MCU's record, as the probe made it: client first, then its mutex.
  struct mutex* record_mutex() {
    struct Record {
      i2c_client* client;
      struct mutex mutex;
    };
    return &static_cast<Record*>(i2c_get_clientdata(client))->mutex;
  }
  // What the register link itself logs for a transaction under a fault,
  // called directly on the same client: the lines an attribute's own line follows.
  Lines link_lines_of_read(std::uint16_t reg, std::uint8_t size) {
    std::uint32_t v = 0;
    ORV_FUNC(mod(), orv_i2c_read_val)(client, reg, size, &v, 1);
    new_bus();
    return new_log();
  }
  Lines link_lines_of_write(std::uint16_t reg, std::uint8_t size, std::uint32_t value) {
    ORV_FUNC(mod(), orv_i2c_write_val)(client, reg, size, value, 1);
    new_bus();
    return new_log();
  }
};

TEST_F(SysfsAttr, PanMcuDirectoryHoldsTheRegisterFilesWithTheirModes) {
  struct File {
    const char* name;
    mode_t mode;
  };
  const File files[] = {{"free_heap", 0444}, {"reset", 0660}, {"error", 0660},
                        {"fw", 0444},        {"fw_crc", 0444}, {"bootloader_version", 0444},
                        {"test", 0660},      {"poe_status", 0444}};
  Lines expected = {"modalias", "name"};  // the I2C core's own
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    host::SysfsStat st;
    ASSERT_EQ(host::sysfs_stat(kDir + f.name, &st), 0);
    EXPECT_EQ(st.mode, S_IFREG | f.mode);
    expected.push_back(f.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(list(kDir), expected);

  // The platform device's directory holds no file of the module, only the
  // link, which leads to the same files.
  EXPECT_EQ(list("devices/platform/orv"), Lines{"pan_mcu"});
  host::SysfsStat st;
  ASSERT_EQ(host::sysfs_stat("devices/platform/orv/pan_mcu", &st, false), 0);
  EXPECT_EQ(st.mode & S_IFMT, static_cast<mode_t>(S_IFLNK));
  ASSERT_TRUE(pan.set_register(hw::pan_reg::kFwVersion, 1234));
  EXPECT_EQ(host::sysfs_read("devices/platform/orv/pan_mcu/fw").text, "1234\n");
  EXPECT_EQ(list("devices/platform/orv/pan_mcu"), expected);
}

struct ShowCase {
  const char* name;
  std::uint16_t reg;
  std::uint32_t value;
  const char* text;
};

void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name << " " << c.text; }

class SysfsShow : public SysfsAttr, public ::testing::WithParamInterface<ShowCase> {};

// One read of the attribute's register, shown with "%d": 4-byte registers
// as signed numbers, 1- and 2-byte ones zero-extended.
TEST_P(SysfsShow, ReadsTheRegisterOnceShowsItInDecimal) {
  const ShowCase& c = GetParam();
  ASSERT_TRUE(pan.set_register(c.reg, c.value));
  const host::SysfsRead r = read(c.name);
  EXPECT_EQ(r.text, c.text);
  EXPECT_EQ(r.ret, static_cast<ssize_t>(std::string(c.text).size()));
  const hw::PanMcuCounters n = pan.counters();
  EXPECT_EQ(n.transfers, 1u);
  EXPECT_EQ(n.reads.at(c.reg), 1u);
  EXPECT_EQ(new_log(), Lines{});
}

const ShowCase kShowCases[] = {
    {"fw", hw::pan_reg::kFwVersion, 0x00010203, "66051\n"},
    {"free_heap", hw::pan_reg::kFreeHeap, 0xFFFFFFFE, "-2\n"},
    {"test", hw::pan_reg::kTest, 0x80000000, "-2147483648\n"},
    {"fw_crc", hw::pan_reg::kFwCrc, 0x7FFFFFFF, "2147483647\n"},
    {"poe_status", hw::pan_reg::kPoeStatus, 0xFF, "255\n"},
    {"bootloader_version", hw::pan_reg::kBootloaderVersion, 0xFFFF, "65535\n"},
    {"error", hw::pan_reg::kError, 0x80, "128\n"},
    {"reset", hw::pan_reg::kReset, 0, "0\n"},
};

INSTANTIATE_TEST_SUITE_P(Attr, SysfsShow, ::testing::ValuesIn(kShowCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StoreCase {
  const char* what;
  const char* name;
  std::uint16_t reg;
  const char* text;
  ssize_t ret;                            // the write's result
  std::optional<std::uint32_t> written;   // the register afterwards; none: the MCU not addressed
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.what; }

class SysfsStore : public SysfsAttr, public ::testing::WithParamInterface<StoreCase> {};

// kstrtol base 0 within the target's 32-bit long, one trailing newline; the
// whole text counts as taken. A text refused costs no transfer and no line.
TEST_P(SysfsStore, WritesTheParsedNumberOrRefusesTheText) {
  const StoreCase& c = GetParam();
  constexpr std::uint32_t kBefore = 0x5A;
  ASSERT_TRUE(pan.set_register(c.reg, kBefore));
  EXPECT_EQ(write(c.name, c.text), c.ret);
  EXPECT_EQ(pan.get_register(c.reg, host.now()), c.written.value_or(kBefore));
  const hw::PanMcuCounters n = pan.counters();
  if (c.written) {
    EXPECT_EQ(n.writes.at(c.reg), 1u);
  } else {
    EXPECT_EQ(n.transfers, 0u);
  }
  EXPECT_EQ(new_log(), Lines{});
}

const StoreCase kStoreCases[] = {
    {"hex_with_newline", "reset", hw::pan_reg::kReset, "0x20\n", 5, 0x20},
    {"octal", "test", hw::pan_reg::kTest, "010", 3, 8},
    {"upper_case_prefix", "test", hw::pan_reg::kTest, "0X1f", 4, 31},
    {"plus_sign", "test", hw::pan_reg::kTest, "+7", 2, 7},
    {"minus_one", "test", hw::pan_reg::kTest, "-1", 2, 0xFFFFFFFF},
    {"long_min", "test", hw::pan_reg::kTest, "-2147483648", 11, 0x80000000},
    {"long_max", "test", hw::pan_reg::kTest, "2147483647\n", 11, 0x7FFFFFFF},
    {"low_byte_of_300", "error", hw::pan_reg::kError, "300", 3, 0x2C},
    {"ulong_max_decimal", "test", hw::pan_reg::kTest, "4294967295", -TARGET_EINVAL, std::nullopt},
    {"ulong_max_hex", "test", hw::pan_reg::kTest, "0xFFFFFFFF", -TARGET_EINVAL, std::nullopt},
    {"long_max_plus_one", "test", hw::pan_reg::kTest, "2147483648", -TARGET_EINVAL, std::nullopt},
    {"trailing_letters", "test", hw::pan_reg::kTest, "12abc", -TARGET_EINVAL, std::nullopt},
    {"lone_newline", "test", hw::pan_reg::kTest, "\n", -TARGET_EINVAL, std::nullopt},
    {"two_newlines", "reset", hw::pan_reg::kReset, "5\n\n", -TARGET_EINVAL, std::nullopt},
    {"leading_blank", "test", hw::pan_reg::kTest, " 7", -TARGET_EINVAL, std::nullopt},
    {"eight_in_octal", "error", hw::pan_reg::kError, "08", -TARGET_EINVAL, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Attr, SysfsStore, ::testing::ValuesIn(kStoreCases),
                         [](const auto& info) { return std::string(info.param.what); });

// Of "300" only the low byte travels: register, 0x2C and the PEC over the
// address byte and them, then the one-byte read after a write.
TEST_F(SysfsAttr, OneByteRegisterFramesOnlyTheLowByte) {
  ASSERT_EQ(write("error", "300"), 3);
  const std::uint8_t frame[] = {0xC8, 0x10, 0x01, 0x2C};
  char line[64];
  std::snprintf(line, sizeof line, "i2c-0 0x64 w 10 01 2c %02x r 00 = 2", hw::crc8_smbus(frame));
  EXPECT_EQ(new_bus(), Lines{line});
}

// A failed transaction: its own lines, then the attribute's, and the errno.
TEST_F(SysfsAttr, FailedReadLogsAfterTheTransactionsLinesAndFailsWithItsError) {
  pan.nak_next(2);
  const Lines link = link_lines_of_read(hw::pan_reg::kFwVersion, 4);
  ASSERT_FALSE(link.empty());
  pan.nak_next(2);
  const host::SysfsRead r = read("fw");
  EXPECT_EQ(r.ret, -TARGET_EIO);
  EXPECT_EQ(r.text, "");
  Lines expected = link;
  expected.push_back("<3>orv: orv_sysfs_show() transfer failed to pan_mcu for reg 0x1004 result -5");
  EXPECT_EQ(new_log(), expected);
}

TEST_F(SysfsAttr, FailedWriteLogsAfterTheTransactionsLinesAndFailsWithItsError) {
  // The MCU refuses and says why: -EBADMSG, -77 on the camera.
  ASSERT_TRUE(pan.set_register(hw::pan_reg::kError, 3));
  pan.nak_next(2);
  const Lines link = link_lines_of_write(hw::pan_reg::kTest, 4, 7);
  ASSERT_FALSE(link.empty());
  pan.nak_next(2);
  EXPECT_EQ(write("test", "7\n"), -TARGET_EBADMSG);
  Lines expected = link;
  expected.push_back("<3>orv: orv_sysfs_store() transfer failed to pan_mcu for reg 0x9000 result -77");
  EXPECT_EQ(new_log(), expected);
  EXPECT_EQ(pan.get_register(hw::pan_reg::kTest, host.now()), 0u);
}

// 0444 for everybody to read; 0660 for the owner (root) and its group; no
// write where there is no store, not even for root.
TEST_F(SysfsAttr, ModesDecideWhoReadsAndWrites) {
  const auto stranger = host::Credentials::user(1000, 1000);
  const auto root_group = host::Credentials::user(1000, 0);
  EXPECT_EQ(read("fw", stranger).ret, 3);  // "40\n"
  EXPECT_EQ(read("poe_status", stranger).ret, 2);
  EXPECT_EQ(read("test", stranger).ret, -TARGET_EACCES);
  EXPECT_EQ(write("test", "1", stranger), -TARGET_EACCES);
  EXPECT_EQ(read("test", root_group).ret, 2);
  EXPECT_EQ(write("test", "1", root_group), 1);
  EXPECT_EQ(write("fw", "1"), -TARGET_EACCES);
  EXPECT_EQ(write("poe_status", "1"), -TARGET_EACCES);
  EXPECT_EQ(pan.get_register(hw::pan_reg::kTest, host.now()), 1u);
}

// Store waits for the record's mutex; show does not take it.
TEST_F(SysfsAttr, StoreHoldsTheRecordsMutexAndShowTakesNone) {
  struct mutex* m = record_mutex();
  mutex_lock(m);
  ssize_t stored = 0;
  host::SysfsRead shown;
  HelperTask writer("writer", [&] { stored = write("test", "9"); });
  HelperTask reader("reader", [&] { shown = read("fw"); });
  host.advance(5ms);
  EXPECT_EQ(shown.text, "40\n") << "show ran while the mutex was held";
  EXPECT_EQ(pan.counters().writes.count(hw::pan_reg::kTest), 0u) << "store did not wait";
  mutex_unlock(m);
  writer.join();
  reader.join();
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(pan.get_register(hw::pan_reg::kTest, host.now()), 9u);
}

}  // namespace
}  // namespace orvtest

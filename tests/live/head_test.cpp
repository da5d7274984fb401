// The simulated head's tree in the live mount, mounted in this process over
// a head on the real clock: the log, the module's lifecycle, the models'
// state and faults, the datacache's records and their history.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

#include "tests/live/live_fixture.h"
#include "tools/orvsim/live/log_file.h"

extern "C" {
#include <datacache.h>
}

namespace orvtest {
namespace {

using namespace std::chrono_literals;

// The search resumes one character after each match, so overlapping matches count too. That
// matters for pieces that begin and end in a newline: two equal lines in a row share the newline
// between them and still count as 2.
std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// `<6>` is the kernel's info level. The text must match the module's message byte for byte, since
// the tests compare and count it whole.
constexpr const char* kInitLine = "<6>orv: Datacache init done: panRevo=57600, tiltRevo=57600\n";

// Walks the control file through its states. Commands are taken with or without a trailing
// newline, and a command that does not fit the present state fails with its own errno and leaves
// the state alone.
TEST_F(LiveHeadTest, ModuleLoadsUnloadsAndReloadsWhileMounted) {
  EXPECT_EQ(read_file(at("module")), "unloaded\n");
  EXPECT_EQ(write_errno("module", "unload\n"), ENOENT);
  EXPECT_EQ(write_errno("module", "load\n"), 0);
  EXPECT_EQ(read_file(at("module")), "loaded\n");
  EXPECT_TRUE(module_.loaded());
  EXPECT_EQ(write_errno("module", "load"), EEXIST);
  // A reload is an unload and a load in one write. The log outlives the unload, so the init line
  // of the first load and that of the reload are both there to count.
  EXPECT_EQ(write_errno("module", "reload"), 0);
  EXPECT_EQ(count(read_file(at("dmesg")).value_or(""), kInitLine), 2u);  // each load starts afresh
  EXPECT_EQ(write_errno("module", "unload"), 0);
  EXPECT_EQ(read_file(at("module")), "unloaded\n");
  // An unknown word is EINVAL, unlike a known command at the wrong time (ENOENT or EEXIST above).
  EXPECT_EQ(write_errno("module", "insmod"), EINVAL);
}

TEST_F(LiveHeadTest, DmesgShowsTheLogWithLevels) {
  EXPECT_EQ(read_file(at("dmesg")), "");
  ASSERT_EQ(module_.load(), 0);
  const std::string log = read_file(at("dmesg")).value_or("");
  // Only the start of the log is compared, so the module may log more after its init line.
  EXPECT_EQ(log.substr(0, std::strlen(kInitLine)), kInitLine);
  struct stat st {};
  ASSERT_EQ(::stat(at("dmesg").c_str(), &st), 0);
  // The whole mode is compared, type and permission bits together. Who may read depends on whether
  // this machine restricts its kernel log: the owner alone, or everyone.
  EXPECT_EQ(st.st_mode, S_IFREG | (live::kernel_log_restricted() ? 0400 : 0444));
  EXPECT_EQ(write_errno("dmesg", "x"), EACCES);  // even for root
}

// A failed read becomes an empty string, so it shows up as a mismatch in the caller's comparison.
// Text without a newline is returned whole, because find then gives npos.
std::string first_line(const std::optional<std::string>& text) {
  const std::string t = text.value_or("");
  return t.substr(0, t.find('\n'));
}

TEST_F(LiveHeadTest, ModelStateAsTheModelsHoldIt) {
  const std::string pan = read_file(at("hw/pan/state")).value_or("");
  EXPECT_EQ(first_line(pan), "mode=application version=40 crc=0x00000000");  // as `hw pan show` says it
  // The newline on both sides makes the piece match a whole line below the first, not part of a
  // longer one.
  EXPECT_EQ(count(pan, "\nfirmware=application\n"), 1u);
  EXPECT_EQ(count(pan, "\nfw_version=0x00000028\n"), 1u);  // firmware 40
  EXPECT_EQ(count(pan, "\nbootloader_version=0x0007\n"), 1u);
  EXPECT_EQ(count(pan, "\nerror=0x00\n"), 1u);  // one byte wide
  // The model is changed directly, behind the mount; the next read must show it, as the content is
  // made anew for each reading.
  head_.pan().set_absent();
  EXPECT_EQ(count(read_file(at("hw/pan/state")).value_or(""), "\nfirmware=absent\n"), 1u);

  head_.tilt().set_register(hw::tilt_reg::kTargetPosition, 0x1234);
  EXPECT_EQ(count(read_file(at("hw/tilt/state")).value_or(""), "target_position=0x00001234\n"), 1u);
}

// A one-byte write to the pan MCU: acknowledged unless a fault refuses it.
hw::I2cStop pan_write(orvsim::Head& head) {
  // The message only points at this byte, so it must live until the transfer returns.
  std::uint8_t byte = 0;
  hw::I2cMessage msg{hw::PanMcu::kDefaultAddress, false, std::span(&byte, 1)};
  return head.pan().transfer(std::span(&msg, 1), head.host().now()).stop;
}

hw::SpiOutcome tilt_frame(orvsim::Head& head) {
  // The reply bytes are dropped; callers look only at whether the frame went through.
  std::uint8_t mosi[5] = {}, miso[5] = {};
  return head.tilt().frame(hw::SpiFrame{mosi, miso, 0, head.host().now(), head.host().now()});
}

// The end-of-file record as the driver writes it to the bootloader.
hw::I2cStop record_write(orvsim::Head& head) {
  std::uint8_t bytes[] = {0x86, 0x00, 0x00, 0x00, 0x01, 0xff};
  hw::I2cMessage msg{hw::PanMcu::kDefaultAddress, false, std::span(bytes)};
  return head.pan().transfer(std::span(&msg, 1), head.host().now()).stop;
}

TEST_F(LiveHeadTest, BootloaderFaultsAndPowerReachThePanMcu) {
  // The record writes below are meant for the bootloader, so the MCU is put there first.
  head_.pan().set_bootloader(hw::PanBootloader::kDefaultVersion);
  EXPECT_EQ(first_line(read_file(at("hw/pan/state"))).substr(0, 15), "mode=bootloader");
  // The count is used up by the first record write; the second one passes.
  EXPECT_EQ(write_errno("hw/pan/fault", "record-nak 1\n"), 0);
  EXPECT_EQ(record_write(head_), hw::I2cStop::AddressNak);
  EXPECT_EQ(record_write(head_), hw::I2cStop::None);
  EXPECT_EQ(write_errno("hw/pan/fault", "power-loss 1\n"), 0);
  EXPECT_EQ(record_write(head_), hw::I2cStop::None);  // acknowledged, then the power fails
  EXPECT_EQ(first_line(read_file(at("hw/pan/state"))).substr(0, 8), "mode=off");
  EXPECT_EQ(write_errno("hw/pan/fault", "power-on\n"), 0);
  // The mode after power-on is not fixed here beyond not being off. The expected line is built
  // from the model's own state, so file and model must agree whatever the mode is.
  const hw::PanState st = head_.pan().state();
  EXPECT_NE(st.mode, hw::PanMode::Off);
  char expected[96];
  std::snprintf(expected, sizeof expected, "mode=%s version=%u crc=0x%08x", hw::mode_name(st.mode), st.version, st.crc);
  EXPECT_EQ(first_line(read_file(at("hw/pan/state"))), expected);
}

TEST_F(LiveHeadTest, FaultsWrittenReachTheModels) {
  // `nak 2` refuses the next two transfers, and the third passes.
  EXPECT_EQ(write_errno("hw/pan/fault", "nak 2\n"), 0);
  EXPECT_EQ(pan_write(head_), hw::I2cStop::AddressNak);
  EXPECT_EQ(pan_write(head_), hw::I2cStop::AddressNak);
  EXPECT_EQ(pan_write(head_), hw::I2cStop::None);
  // `after 2` lets two transfers pass before the one refusal, and the fourth passes again.
  EXPECT_EQ(write_errno("hw/pan/fault", "nak 1 after 2\n"), 0);
  EXPECT_EQ(pan_write(head_), hw::I2cStop::None);
  EXPECT_EQ(pan_write(head_), hw::I2cStop::None);
  EXPECT_EQ(pan_write(head_), hw::I2cStop::AddressNak);
  EXPECT_EQ(pan_write(head_), hw::I2cStop::None);

  // Here the number is a position, not a count: the second frame from now fails, the first and
  // third succeed.
  EXPECT_EQ(write_errno("hw/tilt/fault", "frame 2"), 0);
  EXPECT_EQ(tilt_frame(head_), hw::SpiOutcome::Ok);
  EXPECT_EQ(tilt_frame(head_), hw::SpiOutcome::Failed);
  EXPECT_EQ(tilt_frame(head_), hw::SpiOutcome::Ok);
}

// `file` is relative to the mount and `text` goes out in a single write. `name` becomes part of
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct FaultCase {
  const char* name;
  const char* file;
  const char* text;
};

// Test names print the case by its name, the same in every build.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Every one of these is refused with EINVAL, and none of its lines applies.
const FaultCase kRefusedFaults[] = {
    {"TiltFaultOnThePan", "hw/pan/fault", "frame 1"},
    {"PanFaultOnTheTilt", "hw/tilt/fault", "nak 1"},
    {"MissingCount", "hw/pan/fault", "nak"},
    {"NotANumber", "hw/pan/fault", "nak two"},
    {"AfterWithoutCount", "hw/pan/fault", "nak 1 after"},
    {"OneBadLineOfTwo", "hw/pan/fault", "nak 1\nbogus 2\n"},
    {"NothingButBlanks", "hw/pan/fault", "\n"},
};

// GoogleTest builds a new fixture for each case, so every one starts with a fresh head and no
// fault left from another.
class LiveFaultTest : public LiveHeadTest, public ::testing::WithParamInterface<FaultCase> {};

// One transfer to each model shows that nothing was armed. In OneBadLineOfTwo the first line is
// valid by itself; had it been applied before the second was refused, pan_write would return
// AddressNak.
TEST_P(LiveFaultTest, RefusedAndNotApplied) {
  EXPECT_EQ(write_errno(GetParam().file, GetParam().text), EINVAL);
  EXPECT_EQ(pan_write(head_), hw::I2cStop::None);
  EXPECT_EQ(tilt_frame(head_), hw::SpiOutcome::Ok);
}

// The lambda puts the case's name in place of its index, as in
// Faults/LiveFaultTest.RefusedAndNotApplied/MissingCount.
INSTANTIATE_TEST_SUITE_P(Faults, LiveFaultTest, ::testing::ValuesIn(kRefusedFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(LiveHeadTest, FaultFilesAreWriteOnlyAndStateFilesReadOnly) {
  EXPECT_EQ(::open(at("hw/pan/fault").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EACCES);
  // The open for writing already fails, so the errno is the open's and the text never reaches the
  // file.
  EXPECT_EQ(write_errno("hw/tilt/state", "reg 0x20 1"), EACCES);
}

TEST_F(LiveHeadTest, DriversRecordsAreBinaryFilesOfTheirSize) {
  ASSERT_EQ(module_.load(), 0);
  const std::pair<const char*, off_t> records[] = {{"position", 16}, {"move", 20}, {"pt_speed", 12}};
  for (const auto& [name, size] : records) {
    const std::filesystem::path p = at("sys/kernel/datacache") / name;
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode, S_IFREG | 0444) << name;
    EXPECT_EQ(st.st_size, size) << name;
    // A record not yet written reads as zeros at its full size, not as an empty file. The string
    // is built with an explicit length because it consists of NUL bytes.
    EXPECT_EQ(read_file(p), std::string(static_cast<std::size_t>(size), '\0')) << name << " is never written yet";
  }
  // Records belong to the datacache: they stay when the module goes.
  ASSERT_EQ(module_.unload(), 0);
  EXPECT_TRUE(read_file(at("sys/kernel/datacache/move")));
}

// A record of the test's own, written through the datacache's module API.
TEST_F(LiveHeadTest, HistoryKeepsTheLatestWritesBySequence) {
  // Eight bytes per record and a history of three; the module need not be loaded for this.
  const int handle = datacache_create("probe", 0, 8, 3);
  ASSERT_GE(handle, 0);
  const auto before = std::chrono::system_clock::now();
  for (std::uint32_t i = 1; i <= 5; ++i) {
    // Both words depend on i, so a record tells which write it came from: the fifth holds {5,
    // 105}.
    const std::uint32_t words[2] = {i, 100 + i};
    ASSERT_EQ(datacache_write(handle, 0, words, datacache_time{i, 0}), 0);
  }
  const auto after = std::chrono::system_clock::now();

  const std::string last = read_file(at("sys/kernel/datacache/probe")).value_or("");
  ASSERT_EQ(last.size(), 8u);
  std::uint32_t words[2];
  std::memcpy(words, last.data(), 8);
  EXPECT_EQ(words[0], 5u);
  EXPECT_EQ(words[1], 105u);

  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(at("sys/kernel/datacache/history/probe")))
    kept.push_back(e.path().filename());
  // Directory order is unspecified. This sorts as text, which equals number order only while the
  // sequence numbers have one digit.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"3", "4", "5"}));  // depth 3

  const std::string third = read_file(at("sys/kernel/datacache/history/probe/3")).value_or("");
  ASSERT_EQ(third.size(), 8u);
  std::memcpy(words, third.data(), 8);
  EXPECT_EQ(words[0], 3u);
  struct stat st {};
  ASSERT_EQ(::stat(at("sys/kernel/datacache/history/probe/3").c_str(), &st), 0);
  // The file's time should be the wall-clock time of the write, between `before` and `after`, not
  // the small time passed to datacache_write.
  const auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  EXPECT_GE(mtime, before - 1ms);  // the host's boot instant is taken to the microsecond
  EXPECT_LE(mtime, after + 1ms);
  EXPECT_FALSE(read_file(at("sys/kernel/datacache/history/probe/2")));  // no longer kept
  // errno still comes from the failed open inside read_file, so no other call may come between the
  // two checks.
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace orvtest

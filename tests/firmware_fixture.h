// Firmware files for tests: a private directory on the host's firmware
// search path, removed again with the test, and images copied into
// allocations of their exact size, so that AddressSanitizer sees any read
// past their last byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/base/firmware_loader.h"
#include "kernel/bus/i2c_core.h"
#include "kernel/host.h"
#include "kernel/time/jiffies.h"
#include "tests/host_fixture.h"

namespace orvtest {

// A fresh directory under the test's temporary directory.
class FirmwareDir {
 public:
  FirmwareDir() {
    std::string templ = (std::filesystem::path(::testing::TempDir()) / "orv-fw-XXXXXX").string();
    if (!::mkdtemp(templ.data())) ADD_FAILURE() << "mkdtemp failed for " << templ;
    path_ = templ;
  }
  ~FirmwareDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  FirmwareDir(const FirmwareDir&) = delete;
  FirmwareDir& operator=(const FirmwareDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `name` (which may hold subdirectories) with exactly `bytes`.
  void put(const std::string& name, std::string_view bytes) const {
    const auto file = path_ / std::filesystem::path(name).relative_path();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void remove(const std::string& name) const { std::filesystem::remove(path_ / name); }

  // Puts this directory alone on the host's firmware search path.
  void use(kernel::Host& host) const { host.service<kernel::FirmwareLoader>().set_search_path({path_.string()}); }

 private:
  std::filesystem::path path_;
};

// The bytes of a file in tests/firmware/.
inline std::string firmware_sample(const std::string& name) {
  std::ifstream in(std::filesystem::path(ORV_SOURCE_DIR) / "tests" / "firmware" / name, std::ios::binary);
  if (!in) ADD_FAILURE() << "missing sample tests/firmware/" << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An image in an allocation of exactly its size (none for an empty one).
class ExactImage {
 public:
  explicit ExactImage(std::string_view bytes) : size_(bytes.size()) {
    if (size_) {
      data_ = std::make_unique<std::uint8_t[]>(size_);
      std::copy(bytes.begin(), bytes.end(), data_.get());
    }
  }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
};

// One transfer on the bus: when it began and ended, and its text without
// the "i2c-0 0x64 " that every line to the pan MCU starts with.
struct Frame {
  hw::Time start{}, end{};
  std::string text;
};

// The frames recorded since `cursor` last looked.
inline std::vector<Frame> frames_since(kernel::Host& host, hw::Capture::Cursor& cursor,
                                       unsigned hz = kernel::I2cCore::kDefaultHz) {
  std::vector<Frame> out;
  for (const hw::CaptureRecord& r : host.capture().read_new(cursor).records) {
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<hw::I2cMessage> msgs;
    for (std::size_t i = 0; i < r.message_count(); ++i) {
      const hw::CapturedMessage m = r.message(i);
      bytes.emplace_back(m.bytes.begin(), m.bytes.end());
    }
    for (std::size_t i = 0; i < bytes.size(); ++i)
      msgs.push_back({r.address, r.message(i).dir == hw::Direction::Read, bytes[i]});
    std::string text = hw::to_text(r);
    if (text.starts_with("i2c-0 0x64 ")) text.erase(0, 11);
    out.push_back({r.time, r.time + kernel::I2cCore::bus_time(msgs, r.outcome, hz), std::move(text)});
  }
  return out;
}

// The pause before each frame after the first: its start less the end of
// the one before.
inline std::vector<hw::Time> gaps(const std::vector<Frame>& frames) {
  std::vector<hw::Time> out;
  for (std::size_t i = 1; i < frames.size(); ++i) out.push_back(frames[i].start - frames[i - 1].end);
  return out;
}

inline std::vector<std::string> texts(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  for (const Frame& f : frames) out.push_back(f.text);
  return out;
}

// Frame i began where a msleep(ms) called as frame i - 1 ended wakes: on
// the host's jiffies (kernel::msleep_wakeup), the one place the waits the
// tests expect come from.
inline void expect_slept(const std::vector<Frame>& f, std::size_t i, unsigned ms) {
  ASSERT_GT(i, 0u);
  ASSERT_LT(i, f.size());
  EXPECT_EQ(f[i].start, kernel::msleep_wakeup(f[i - 1].end, ms)) << "msleep(" << ms << ") before " << f[i].text;
}

}  // namespace orvtest

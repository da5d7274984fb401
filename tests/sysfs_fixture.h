// A device "widget0" (bus "widget", directory /devices/widget0) with test
// attributes whose show and store record how sysfs calls them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kernel/base/device_model.h"
#include "kernel/fs/sysfs.h"
#include "kernel/fs/sysfs_file.h"

extern "C" {
#include <linux/device.h>
#include <linux/sysfs.h>
}

namespace orvtest {

// What the test attributes do and what they saw.
struct AttrCalls {
  std::string text = "42\n";      // what show writes
  ssize_t show_result = 0;        // 0: the length of text
  ssize_t store_result = 0;       // 0: count
  std::function<void(char* buf)> during_show;
  std::function<void()> during_store;
  int shows = 0;
  int stores = 0;
  bool page_was_zero = false;
  std::string stored;             // the bytes store got
  bool nul_after = false;         // buf[count] was a NUL
};

inline AttrCalls calls;

inline ssize_t test_show(device*, device_attribute*, char* buf) {
  ++calls.shows;
  calls.page_was_zero = std::all_of(buf, buf + kernel::kPageSize, [](char c) { return c == 0; });
  if (calls.during_show) calls.during_show(buf);
  std::memcpy(buf, calls.text.data(), calls.text.size());
  return calls.show_result ? calls.show_result : static_cast<ssize_t>(calls.text.size());
}

inline ssize_t test_store(device*, device_attribute*, const char* buf, size_t count) {
  ++calls.stores;
  calls.stored.assign(buf, count);
  calls.nul_after = buf[count] == '\0';
  if (calls.during_store) calls.during_store();
  return calls.store_result ? calls.store_result : static_cast<ssize_t>(count);
}

// ro 0444 (no store), rw 0660, wo 0200 (no show), shown 0644 (show only).
inline device_attribute attr_ro = __ATTR(ro, 0444, test_show, nullptr);
inline device_attribute attr_rw = __ATTR(rw, 0660, test_show, test_store);
inline device_attribute attr_wo = __ATTR(wo, 0200, nullptr, test_store);
inline device_attribute attr_shown = __ATTR(shown, 0644, test_show, nullptr);
inline attribute* widget_attrs[] = {&attr_ro.attr, &attr_rw.attr, &attr_wo.attr, &attr_shown.attr, nullptr};
inline attribute* no_attrs[] = {nullptr};
inline const attribute_group widget_group = {nullptr, nullptr, widget_attrs};
inline const attribute_group empty_group = {nullptr, nullptr, no_attrs};

using Lines = std::vector<std::string>;

class SysfsTest : public HostTest {
 protected:
  SysfsTest() {
    calls = AttrCalls{};
    EXPECT_EQ(kernel::device_model().add(&dev, "widget0", "widget"), 0);
  }
  ~SysfsTest() override {
    if (kernel::device_model().registered(&dev)) kernel::device_model().del(&dev);
  }

  static Lines list(const std::string& path) {
    Lines names;
    EXPECT_EQ(kernel::sysfs_list(path, &names), 0) << path;
    return names;
  }
  static mode_t mode_of(const std::string& path) {
    kernel::SysfsStat st;
    EXPECT_EQ(kernel::sysfs_stat(path, &st), 0) << path;
    return st.mode;
  }
  static bool exists(const std::string& path) {
    kernel::SysfsStat st;
    return kernel::sysfs_stat(path, &st, false) == 0;
  }

  device dev{};
};

}  // namespace orvtest

/*
 * Implements the kernel's logging, formatting and delay calls on the C library, so driver code can
 * run in a user process. Constructing a capture sets one shared pointer, printk appends to the
 * lines of the capture it points to, and destroying the capture clears it. Text printed while no
 * capture lives is formatted and dropped.
 */
#include "kernel_print.h"

#include <cstdarg>
#include <cstdio>

// Kernel headers last: their macros clash with the C++ library.
extern "C" {
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/printk.h>
}

namespace fuzzshim {

namespace {
KernelLogCapture* capture = nullptr;
}  // namespace

KernelLogCapture::KernelLogCapture() {
  // A second capture would take the first one's lines and, once destroyed, leave it with none, so
  // nesting traps.
  if (capture) __builtin_trap();
  capture = this;
}
KernelLogCapture::~KernelLogCapture() { capture = nullptr; }

}  // namespace fuzzshim

extern "C" {

void msleep(unsigned int) {}

int printk(const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (!fuzzshim::capture) return n;
  std::string text = line;
  char level = '4';
  // Level marker '3' followed by "bad\n" is stored as "<3>bad", while n still counts the marker
  // and the newline.
  if (text.size() >= 2 && text[0] == KERN_SOH[0] && text[1] >= '0' && text[1] <= '7') {
    level = text[1];
    text.erase(0, 2);
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  fuzzshim::capture->lines.push_back(std::string("<") + level + ">" + text);
  return n;
}

int kernel_snprintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

// scnprintf: the count actually written, not the count wanted.
int kernel_scnprintf(char* buf, size_t size, const char* fmt, ...) {
  if (!size) return 0;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  if (n < 0) return 0;
  // With size 8 and ten characters wanted, 7 fit before the NUL, so 7 is returned.
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

}  // extern "C"

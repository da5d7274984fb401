// Kernel string helpers that the C library does not provide.
#include <cstring>

extern "C" {
#include <linux/string.h>
}

extern "C" size_t strlcpy(char* dest, const char* src, size_t size) {
  const size_t len = std::strlen(src);
  if (size > 0) {
    const size_t n = len < size - 1 ? len : size - 1;
    std::memcpy(dest, src, n);
    dest[n] = '\0';
  }
  return len;
}

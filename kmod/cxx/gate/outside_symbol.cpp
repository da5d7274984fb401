// A port-boundary call the smoke shim does not provide.
#include <linux/delay.h>

extern "C" int cxx_smoke_start(void) {
  msleep(1);
  return 0;
}

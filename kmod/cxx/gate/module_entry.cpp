// A C++ object written as a module of its own: its entry points must be
// called by the shim's, which the smoke shim does not do.
#include <linux/module.h>

static int start(void) { return 0; }
static void stop(void) {}

module_init(start);
module_exit(stop);

// The firmware loader, which the upgrade procedure calls and orvhex's steps
// never reach (they take the file's bytes as they are): a call is a finding.
extern "C" {
#include <linux/firmware.h>
}

extern "C" {

int request_firmware(const struct firmware**, const char*, struct device*) { __builtin_trap(); }
void release_firmware(const struct firmware*) { __builtin_trap(); }

}  // extern "C"

// orv_guest_check: checks of the guest kernel's bridges and datacache,
// run inside the test guest.
//
//   orv_guest_check i2c|spi|bridge|datacache   one suite of checks
//   orv_guest_check figures                    round-trip figures
//   orv_guest_check control-figures            a read through /dev/pantilt
#include <cstdio>
#include <string>

#include "suites.h"

int main(int argc, char** argv) {
  const std::string suite = argc > 1 ? argv[1] : "";
  guest::Checks c;
  if (suite == "i2c") guest::i2c_checks(c);
  else if (suite == "spi") guest::spi_checks(c);
  else if (suite == "bridge") guest::bridge_checks(c);
  else if (suite == "datacache") guest::datacache_checks(c);
  else if (suite == "figures") guest::figures();
  else if (suite == "control-figures") guest::control_figures();
  else {
    std::fprintf(stderr, "usage: orv_guest_check i2c|spi|bridge|datacache|figures|control-figures\n");
    return 2;
  }
  return c.status();
}

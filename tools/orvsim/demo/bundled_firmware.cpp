// orvsim_demo_firmware OUT: writes the demo's bundled pan_mcu.hex to OUT.
#include <cstdio>
#include <fstream>

#include "tools/fwgen/fwgen.h"
#include "tools/orvsim/demo/bundled_firmware.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvsim_demo_firmware OUT\n");
    return 2;
  }
  const fwgen::Image image = fwgen::generate({.data_bytes = orvsim::demo::kBundledFirmwareBytes,
                                              .version = orvsim::demo::kBundledFirmwareVersion,
                                              .comments = {"orvsim demo: the bundled pan MCU image"}});
  // Binary mode keeps the generated line endings as they are, and an existing file is replaced.
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << image.text;
  // Closing writes out what is still buffered, so fail() below also covers an error that only
  // shows at that point, besides a failed open or write.
  out.close();
  if (out.fail()) {
    std::fprintf(stderr, "orvsim_demo_firmware: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

// hw/: the hardware models' state and faults, as text files.
//
// The state files are root's alone (0400), as debugfs is: they show every
// register, those whose attributes only root may read on a camera included.
//
//   hw/pan/state   (0400) the pan MCU's mode, version and checksum as
//                  `hw pan show` has them, its firmware, and every register
//                  as a bus read would see it now, one `name=value` per line
//   hw/pan/fault   (0200) a fault in the words of the script language's
//                  `fault pan` step: "nak N", "crc N", "record-nak N [at K]",
//                  "power-loss K"; and "power-on" (`hw pan power-on`), which
//                  ends a power loss
//   hw/tilt/state  (0400) the tilt MCU's registers
//   hw/tilt/fault  (0200) "frame N", as `fault tilt frame N`
//
// A fault file takes one step per line, parsed by orvsim's own parser; a
// write with any line it does not take fails with EINVAL and applies none.
#pragma once

#include "tools/orvsim/head.h"
#include "tools/orvsim/live/node.h"

namespace orvsim::live {

NodePtr model_directory(Head& head);

}  // namespace orvsim::live

// What orvhex prints about a file, and its verdict: the file passes when the
// driver's check of the whole file accepts it (so that the upgrade would
// flash it), no line gets the transfer's start-code message, the version
// trailer reads and the transfer to the bootloader model completes. What
// the bootloader would hold afterwards is reported too.
#pragma once

#include <ostream>
#include <string>

#include "tools/orvhex/line_walk.h"
#include "tools/orvhex/transfer.h"

namespace orvhex {

// Prints the report; true when the file passes.
bool report(const std::string& name, std::span<const std::uint8_t> file, const LineWalk& walk,
            const FileCheck& check, const Transfer& transfer, std::ostream& out);

}  // namespace orvhex

// What orvhex prints about a file, and its verdict: the file passes when
// every record line decodes and verifies, no line is rejected (by the walk
// or by the bootloader), replaced, skipped or left unsent, and the version
// trailer reads. What the bootloader would hold afterwards is reported too.
#pragma once

#include <ostream>
#include <string>

#include "tools/orvhex/line_walk.h"
#include "tools/orvhex/transfer.h"

namespace orvhex {

// Prints the report; true when the file passes.
bool report(const std::string& name, std::span<const std::uint8_t> file, const LineWalk& walk,
            const Transfer& transfer, std::ostream& out);

}  // namespace orvhex

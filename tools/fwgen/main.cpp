// fwgen BYTES VERSION [--crlf] [--address A] [--extended] [-o FILE]: a
// firmware image for the pan MCU in Intel HEX (the layout in fwgen.h and
// docs/firmware.md), to try an upgrade with. The image goes to FILE or to
// standard output; a line on standard error says what it holds.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>

#include "tools/fwgen/fwgen.h"

namespace {

// These values match the exit status list in the footer text of main(), so the two have to change
// together.
enum Status : int { kOk = 0, kFailed = 1, kUsage = 2 };

// A whole number in C notation (decimal, 0x hexadecimal), within [0, max].
bool parse_number(const std::string& text, std::uint64_t max, std::uint64_t& out) {
  // std::stoull takes a minus sign and wraps the result: "-18446744073709551615" would come back
  // as 1 and pass the range check below.
  if (text.empty() || text[0] == '-') return false;
  std::size_t used = 0;
  try {
    // Base 0 lets the prefix choose the notation: "0x10" is 16, and a leading zero means octal, so
    // "010" is 8.
    out = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    return false;
  }
  // The whole text has to be consumed: for "12k" the conversion stops after 2 of 3 characters, and
  // the text is refused. The caller's variable may already hold the converted number when the
  // result is false.
  return used == text.size() && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"fwgen: make a firmware image for the pan MCU (Intel HEX, docs/firmware.md)", "fwgen"};
  app.footer(
      "The first four data bytes are the version word; the trailer ';VVVVV' ends the file.\n\n"
      "Exit status:\n"
      "  0  the image was written\n"
      "  1  the output file cannot be written\n"
      "  2  the command line is wrong");
  std::string bytes_text, version_text, address_text = "0", output;
  bool crlf = false;
  fwgen::ImageRequest request;
  app.add_option("BYTES", bytes_text, "programmed bytes, the version word included (decimal or 0x hex)")
      ->type_name("")
      ->required();
  app.add_option("VERSION", version_text, "firmware version, 0 to 65535")->type_name("")->required();
  app.add_flag("--crlf", crlf, "end every line with CR LF (the driver then cannot read the trailer's version)");
  app.add_option("--address", address_text, "load address of the first data byte")
      ->type_name("A")
      ->capture_default_str();
  app.add_flag("--extended", request.extended_address, "an extended linear address record first, also below 64 KiB");
  app.add_option("-o,--output", output, "write the image to FILE (default: standard output)")->type_name("FILE");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives as a ParseError, with exit code 0. CLI11's other codes are
    // folded into kUsage, as the footer promises.
    return app.exit(e) == 0 ? kOk : kUsage;
  }

  std::uint64_t bytes = 0, version = 0, address = 0;
  // The count may be the full 2^32 bytes, one more than the highest address, so these sums are
  // kept in 64 bits.
  constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
  if (!parse_number(bytes_text, kAddressSpace, bytes)) {
    std::cerr << "fwgen: BYTES: not a number of bytes: " << bytes_text << "\n";
    return kUsage;
  }
  if (!parse_number(version_text, std::numeric_limits<std::uint16_t>::max(), version)) {
    std::cerr << "fwgen: VERSION: not a version from 0 to 65535: " << version_text << "\n";
    return kUsage;
  }
  // Neither term exceeds 2^32, so the sum cannot overflow. Address 0xfffffff0 with 16 bytes ends
  // exactly at 2^32 and passes; with 17 it is refused.
  if (!parse_number(address_text, kAddressSpace - 1, address) || address + bytes > kAddressSpace) {
    std::cerr << "fwgen: --address: " << address_text << " with " << bytes
              << " bytes does not fit the 32-bit address space\n";
    return kUsage;
  }
  request.data_bytes = static_cast<std::size_t>(bytes);
  // The limits given to parse_number() make this cast and the next one lossless.
  request.version = static_cast<std::uint16_t>(version);
  request.load_address = static_cast<std::uint32_t>(address);
  request.line_end = crlf ? fwgen::LineEnd::CrLf : fwgen::LineEnd::Lf;
  const fwgen::Image image = fwgen::generate(request);

  if (output.empty()) {
    std::cout << image.text << std::flush;
  } else {
    // Binary mode keeps the line ends as generated, whichever of LF and CR LF was chosen.
    std::ofstream out(output, std::ios::binary);
    out << image.text;
    // Closing flushes the buffer, so a late write error shows in the stream state before the test.
    // A failed open leaves the same state, and one test covers both.
    out.close();
    if (!out) {
      std::cerr << "fwgen: cannot write " << output << "\n";
      return kFailed;
    }
  }
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08x", image.crc());
  // std::dec undoes std::hex, otherwise the record line count would come out in hexadecimal.
  std::cerr << "fwgen: " << (output.empty() ? "standard output" : output) << ": version " << version << ", "
            << image.data.size() << " bytes from 0x" << std::hex << image.load_address << std::dec << ", "
            << image.record_lines << " record lines, CRC-32 " << crc << " (register 0x1005 once it runs)\n";
  return kOk;
}

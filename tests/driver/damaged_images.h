// Firmware images the upgrade must refuse, one of each kind of damage, with
// what the refusal names: the line, counted as an editor counts lines, and
// the reason. The check's own test and the upgrade's test share them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/firmware_fixture.h"

namespace orvtest {

struct ImageCase {
  const char* name;
  std::string image;
  std::string verdict;  // "accepted", or "line N: reason"
};

inline void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// Each record line decodes but the one that makes the file damaged; the
// files end in a version trailer where they have an end of file.
inline std::vector<ImageCase> damaged_images() {
  return {
      {"MalformedPair", ":0400000001020304F2\n:04000400050G0708DE\n:00000001FF\n;00099\n", "line 2: malformed record"},
      {"CountAbove16", firmware_sample("count17.hex"), "line 2: malformed record"},
      {"BadChecksum", firmware_sample("bad_checksum.hex"), "line 2: record checksum error"},
      {"TypeAbove05", ":0400000001020304F2\n:00000006FA\n:00000001FF\n;00099\n", "line 2: unknown record type"},
      {"EndOfFileWithData", ":01000001AA54\n;00099\n", "line 1: malformed record"},
      // Address records of a length their type does not have, which the
      // bootloader refuses: the walk would give up with the MCU in it.
      {"SegmentAddressOf4Bytes", ":0400000200010300F6\n:00000001FF\n;00099\n", "line 1: malformed record"},
      {"LinearAddressOf1Byte", ":0400000001020304F2\n:0100000401FA\n:00000001FF\n;00099\n",
       "line 2: malformed record"},
      {"StartAddressOf2Bytes", ":020000050000F9\n:00000001FF\n;00099\n", "line 1: malformed record"},
      {"NoLineEndAtAll", ":00000001FF", "line 1: record without line end"},
      {"UnterminatedLastRecord", firmware_sample("cut_off.hex"), "line 3: record without line end"},
      {"NoEndOfFileRecord", ":0400000001020304F2\n;00099\n", "line 2: no end-of-file record"},
      {"RecordsAfterTheEnd", ":00000001FF\n:0400000001020304F2\n;00099\n", "line 2: record after the end-of-file record"},
      {"CommentsOnly", firmware_sample("comments_only.hex"), "line 2: no end-of-file record"},
      {"EmptyLine", "\n", "line 1: no end-of-file record"},
  };
}

}  // namespace orvtest

#pragma once
// Parser of FTP LIST output: Unix "ls -l" forms (HH:MM within the last six months, else a year; with or
// without a group column; symlinks "name -> target") and DOS/IIS forms ("MM-DD-YY HH:MMAM <DIR> name").
// Names stay raw bytes, sizes are 64-bit, times are the server's civil time (no zone conversion).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/datetime.h"

namespace platform::listparse {

struct Entry {
  std::string name;        // raw bytes, at most 259
  bool isFolder = false;
  bool isLink = false;
  std::int64_t size = 0;
  util::DateTime modified;  // server's civil time
  std::string linkTarget;
};

// One line (without CR LF). False for lines it cannot read ("total N" included); out is then unspecified.
// now: the current civil time, for guessing the year of "Mon DD HH:MM" entries.
bool ParseLine(std::string_view line, const util::DateTime& now, Entry& out);

struct Result {
  std::vector<Entry> entries;  // in server order
  int skipped = 0;             // lines that could not be read (empty lines and "total" lines not counted)
};
// A whole listing; lines split at LF with an optional CR; lines longer than 10,000 bytes are skipped.
Result ParseListing(std::string_view data, const util::DateTime& now);

}  // namespace platform::listparse

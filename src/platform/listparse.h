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
// "." and ".." come back like any other name; a name is never empty, only blanks, or over 259 bytes.
// now: the current civil time, for guessing the year of "Mon DD HH:MM" entries.
bool ParseLine(std::string_view line, const util::DateTime& now, Entry& out);

struct Result {
  std::vector<Entry> entries;  // in server order
  int skipped = 0;             // lines that could not be read (empty lines and "total" lines not counted)
};
// A whole listing; lines split at LF with an optional CR; lines longer than 10,000 bytes are skipped.
Result ParseListing(std::string_view data, const util::DateTime& now);

// The find record's 64-bit file time (100 ns ticks since 1601-01-01, zone-free) and back. Times before 1601
// give 0; file times with the top bit set or after the year 9999 give the zero date.
std::uint64_t ToFileTime(const util::DateTime& t);
util::DateTime FromFileTime(std::uint64_t fileTime);

}  // namespace platform::listparse

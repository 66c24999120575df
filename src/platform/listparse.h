#pragma once
// Parser of FTP LIST output: Unix "ls -l" forms (HH:MM within the last six months, else a year, or
// long-iso dates; ten- or nine-character permissions; with or without the links column; owner and group
// in one to five columns; symlinks "name -> target") and DOS/IIS forms ("MM-DD-YY HH:MMAM <DIR> name",
// also with four-digit years first or last).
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
  // The date and time tokens as the line has them, joined by single blanks ("Dec 11 21:24", "Dec 11 2023",
  // "2024-01-05 10:00", "01-05-24 10:00AM"): what a log or a later, better guess can go back to.
  std::string dateText;
  bool yearGiven = false;     // false for "Mon DD HH:MM", whose year is guessed from now
  bool secondsGiven = false;  // the time was given to the second
};

// One line (without CR LF). False for lines it cannot read ("total N" included); out is then unspecified.
// "." and ".." come back like any other name; a name is never empty, only blanks, or over 259 bytes.
// now: the current civil time, for guessing the year of "Mon DD HH:MM" entries.
bool ParseLine(std::string_view line, const util::DateTime& now, Entry& out);

struct Result {
  std::vector<Entry> entries;          // in server order
  std::vector<std::string> rejected;   // every line that could not be read, raw bytes, in order
  int skipped = 0;                     // rejected.size(); empty lines and "total" lines are neither
};
// A whole listing. Lines end at LF, with an optional CR before it, and only there: a lone CR stays inside
// its line (which is then refused and reported, never split into a phantom entry). Lines longer than
// 10,000 bytes are refused.
Result ParseListing(std::string_view data, const util::DateTime& now);

// The find record's 64-bit file time (100 ns ticks since 1601-01-01, zone-free) and back. Times before 1601
// give 0; file times with the top bit set or after the year 9999 give the zero date.
std::uint64_t ToFileTime(const util::DateTime& t);
util::DateTime FromFileTime(std::uint64_t fileTime);

}  // namespace platform::listparse

// MLSD data: "fact=value;fact=value; name" per line (RFC 3659), read strictly, since an answer that looks odd
// sends the caller back to LIST.
#include <cctype>
#include <set>

#include "platform/ftp_pool.h"

namespace platform::inet {
namespace {

// Turns an MLSD listing into entries, all or nothing. ParseMlsd cuts the data into lines and gives
// each to ReadLine, which walks the facts up to the name and passes a modify time to ReadModify. A
// refusal at any level travels back up as false and empties the result, so a caller never gets
// part of a listing.
std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Empty text is refused, which also rejects an empty size and a time ending in a bare ".".
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!std::isdigit(c)) return false;
  return true;
}

// Checks nothing itself: the caller must have made sure that the range lies inside the text and
// holds digits only.
int Number(const std::string& digits, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (digits[i] - '0');
  return value;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "YYYYMMDDHHMM[SS][.fff]" into the entry; false when it is no time.
bool ReadModify(const std::string& value, FactEntry& entry) {
  std::string digits = value.substr(0, value.find('.'));
  if (digits.size() < value.size() && !AllDigits(value.substr(digits.size() + 1))) return false;
  if (!AllDigits(digits) || (digits.size() != 14 && digits.size() != 12)) return false;
  // A fraction only after whole seconds.
  if (digits.size() == 12 && digits.size() < value.size()) return false;
  entry.year = Number(digits, 0, 4);
  entry.month = Number(digits, 4, 2);
  entry.day = Number(digits, 6, 2);
  entry.hour = Number(digits, 8, 2);
  entry.minute = Number(digits, 10, 2);
  entry.second = digits.size() == 14 ? Number(digits, 12, 2) : 0;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A second of 60 is let through for leap seconds. The month must be checked before it indexes
  // days below.
  if (entry.year < 1970 || entry.month < 1 || entry.month > 12 || entry.day < 1 || entry.hour > 23 ||
      entry.minute > 59 || entry.second > 60)
    return false;
  // February 2024 gives 28 + 1 = 29; 2100 is divisible by 100 but not by 400 and stays at 28.
  int last = days[entry.month - 1] + (entry.month == 2 && LeapYear(entry.year) ? 1 : 0);
  if (entry.day > last) return false;
  entry.modify = digits;
  entry.precision = static_cast<int>(digits.size());
  return true;
}

// One line; false when odd. skip: a line that names no entry of the folder (cdir, pdir, "." and "..").
bool ReadLine(const std::string& line, FactEntry& entry, bool& skip) {
  entry = FactEntry{};
  skip = false;
  std::size_t at = 0;
  std::string type;
  bool sized = false;
  bool timed = false;
  while (at < line.size() && line[at] != ' ') {
    std::size_t semi = line.find(';', at);
    std::size_t equals = line.find('=', at);
    // Each fact needs a name, then "=", then ";". An "=" beyond the ";" belongs to a later fact,
    // so this one has none.
    if (semi == std::string::npos || equals == std::string::npos || equals > semi || equals == at) return false;
    std::string fact = Lower(line.substr(at, equals - at));
    std::string value = line.substr(equals + 1, semi - equals - 1);
    if (fact == "type") {
      type = Lower(value);
    } else if (fact == "size") {
      // Eighteen digits stay below the 64-bit limit of about 9.2e18, so stoll cannot throw for
      // range.
      if (!AllDigits(value) || value.size() > 18) return false;
      entry.size = std::stoll(value);
      sized = true;
    } else if (fact == "modify") {
      if (!ReadModify(value, entry)) return false;
      timed = true;
    }
    at = semi + 1;
  }
  if (at == 0 || at >= line.size() || line[at] != ' ') return false;  // no facts, or no name after them
  // Just the one separating space is dropped; further spaces, ";" or "=" are part of the name.
  entry.name = line.substr(at + 1);
  if (entry.name.empty() || entry.name.find('/') != std::string::npos) return false;
  if (type == "cdir" || type == "pdir" || entry.name == "." || entry.name == "..") {
    skip = true;
    return true;
  }
  if (type == "dir") {
    entry.isFolder = true;
    entry.size = -1;  // a folder's size says nothing of its contents
    return true;
  }
  // The value was cut at the fact's first "=", so it can hold another one, and what follows the
  // prefix, such as ":/target", is ignored. Links need neither size nor time.
  if (type.rfind("os.unix=slink", 0) == 0 || type.rfind("os.unix=symlink", 0) == 0) {
    entry.isLink = true;
    return true;
  }
  // A file must bring both size and time; any other type, or none, refuses the line.
  return type == "file" && sized && timed;
}

}  // namespace

bool ParseMlsd(const std::string& data, std::vector<FactEntry>& entries) {
  entries.clear();
  if (!data.empty() && data.back() != '\n') return false;  // cut in the middle of a line
  std::set<std::string> names;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\n', start);
    // The check on the last byte guarantees that a line end is found here.
    std::string line = data.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    FactEntry entry;
    bool skip = false;
    if (!ReadLine(line, entry, skip)) {
      entries.clear();
      return false;
    }
    if (skip) continue;
    // A name seen twice makes the whole listing odd. Skipped lines never get this far, so they
    // cannot clash.
    if (!names.insert(entry.name).second) {
      entries.clear();
      return false;
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace platform::inet

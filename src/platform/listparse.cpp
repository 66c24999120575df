#include "platform/listparse.h"

#include <array>
#include <limits>

#include "util/console_path.h"

namespace platform::listparse {
namespace {

constexpr std::size_t kMaxName = 259;
constexpr std::size_t kMaxLine = 10000;
constexpr std::size_t kMaxTokens = 16;  // the columns before a name; the name itself is taken raw
constexpr std::size_t kMaxSizeStart = 7;  // the size column after permissions, links and 5 owner/group columns
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSeconds1601To1970 = 11644473600LL;

struct Token {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last byte
};

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t Tokenize(std::string_view line, std::array<Token, kMaxTokens>& tokens) {
  std::size_t n = 0, i = 0;
  while (n < kMaxTokens) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t b = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    tokens[n++] = {b, i};
  }
  return n;
}

// Unsigned decimal of [minDigits, maxDigits] digits, nothing else.
bool SmallNumber(std::string_view s, std::size_t minDigits, std::size_t maxDigits, int& out) {
  if (s.size() < minDigits || s.size() > maxDigits) return false;
  int v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// A byte count up to the largest signed 64-bit value; commas between digit groups are allowed when asked.
bool Size(std::string_view s, bool allowCommas, std::int64_t& out) {
  if (s.empty() || !IsDigit(s.front()) || !IsDigit(s.back())) return false;
  std::int64_t v = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (char c : s) {
    if (c == ',' && allowCommas) continue;
    if (!IsDigit(c)) return false;
    int d = c - '0';
    if (v > (kMax - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool ValidDate(int y, int m, int d) {
  return y >= 1601 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

int Month(std::string_view s) {
  static constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() != 3) return 0;
  for (int i = 0; i < 12; ++i)
    if (Lower(s[0]) == kMonths[i][0] && Lower(s[1]) == kMonths[i][1] && Lower(s[2]) == kMonths[i][2])
      return i + 1;
  return 0;
}

// "H:MM", "HH:MM" or with ":SS", 24-hour clock.
bool ClockTime(std::string_view s, int& h, int& m, int& sec, bool& withSeconds) {
  std::size_t c1 = s.find(':');
  if (c1 == std::string_view::npos) return false;
  std::size_t c2 = s.find(':', c1 + 1);
  sec = 0;
  withSeconds = c2 != std::string_view::npos;
  if (!SmallNumber(s.substr(0, c1), 1, 2, h) || h > 23) return false;
  if (!withSeconds) return SmallNumber(s.substr(c1 + 1), 2, 2, m) && m <= 59;
  return SmallNumber(s.substr(c1 + 1, c2 - c1 - 1), 2, 2, m) && m <= 59 &&
         SmallNumber(s.substr(c2 + 1), 2, 2, sec) && sec <= 59;
}

// Tokens first..last joined by single blanks.
std::string JoinTokens(std::string_view line, const Token* first, const Token* last) {
  std::string out;
  for (const Token* t = first; t <= last; ++t) {
    if (!out.empty()) out += ' ';
    out.append(line.substr(t->begin, t->end - t->begin));
  }
  return out;
}

// "YYYY-MM-DD" (ls --time-style=long-iso).
bool IsoDate(std::string_view s, int& y, int& mo, int& d) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && SmallNumber(s.substr(0, 4), 4, 4, y) &&
         SmallNumber(s.substr(5, 2), 2, 2, mo) && SmallNumber(s.substr(8, 2), 2, 2, d) && ValidDate(y, mo, d);
}

// "Mon DD HH:MM" carries no year: take the latest year that does not put the date more than a day after
// now (the server's clock and ours may disagree by hours around New Year).
bool GuessYear(int mo, int d, int h, int mi, int s, const util::DateTime& now, util::DateTime& out) {
  const int year = now.Civil().year;
  const std::int64_t limit = now.seconds + 86400;
  for (int y = year + 1; y >= year - 8; --y) {  // a 29 February needs to reach back to a leap year
    if (!ValidDate(y, mo, d)) continue;
    util::DateTime t = util::DateTime::FromCivil(y, mo, d, h, mi, s);
    if (t.seconds <= limit) {
      out = t;
      return true;
    }
  }
  return false;
}

// The raw name after exactly one separating blank at pos; false when there is none to take.
bool TakeName(std::string_view line, std::size_t pos, bool skipAllBlanks, std::string& out) {
  if (pos >= line.size() || !IsSpace(line[pos])) return false;
  ++pos;
  if (skipAllBlanks)
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
  std::string_view name = line.substr(pos);
  if (name.find_first_not_of(" \t") == std::string_view::npos) return false;  // trims to nothing
  out.assign(name);
  return true;
}

// The type letter and nine permission letters, or eight as some small servers print them, with an
// optional ACL mark.
bool PermissionField(std::string_view s) {
  if (s.size() >= 10 && (s.back() == '+' || s.back() == '.' || s.back() == '@')) s.remove_suffix(1);
  if (s.size() != 10 && s.size() != 9) return false;
  if (std::string_view("-dlcbpsDnw").find(s[0]) == std::string_view::npos) return false;
  for (std::size_t i = 1; i < s.size(); ++i)
    if (std::string_view("-rwxsStTlL").find(s[i]) == std::string_view::npos) return false;
  return true;
}

bool ParseUnix(std::string_view line, const std::array<Token, kMaxTokens>& t, std::size_t n,
               const util::DateTime& now, Entry& out) {
  auto tok = [&](std::size_t i) { return line.substr(t[i].begin, t[i].end - t[i].begin); };
  if (n < 5 || !PermissionField(tok(0))) return false;
  const char type = tok(0).front();  // the line may start with blanks
  const bool device = type == 'c' || type == 'b';

  // Columns: permissions, [links], owner, [group], size (or "major, minor"), date, name; owner and group
  // may hold blanks ("Domain Users"), up to five columns together. Look for the date from the left, so a
  // name holding a date-like text does not confuse it.
  for (std::size_t m = 3; m + 1 < n && m <= kMaxSizeStart + 2; ++m) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::size_t dateEnd = 0, dateLast = 0;
    bool yearGiven = true, secondsGiven = false;
    util::DateTime when;
    if ((mo = Month(tok(m))) != 0 && m + 2 < n) {
      if (!SmallNumber(tok(m + 1), 1, 2, d)) continue;
      std::string_view third = tok(m + 2);
      if (third.find(':') != std::string_view::npos) {
        if (!ClockTime(third, h, mi, s, secondsGiven) || !GuessYear(mo, d, h, mi, s, now, when)) continue;
        yearGiven = false;
      } else {
        if (!SmallNumber(third, 4, 4, y) || !ValidDate(y, mo, d)) continue;
        when = util::DateTime::FromCivil(y, mo, d);
      }
      dateLast = m + 2;
    } else if (IsoDate(tok(m), y, mo, d) && ClockTime(tok(m + 1), h, mi, s, secondsGiven)) {
      when = util::DateTime::FromCivil(y, mo, d, h, mi, s);
      dateLast = m + 1;
    } else {
      continue;
    }
    dateEnd = t[dateLast].end;

    // The size column just before the date.
    std::int64_t size = 0;
    std::size_t sizeStart = m - 1;
    std::string_view last = tok(m - 1);
    std::size_t comma = last.find(',');
    int major = 0, minor = 0;
    if (device && comma != std::string_view::npos && comma + 1 < last.size()) {
      if (!SmallNumber(last.substr(0, comma), 1, 10, major) || !Size(last.substr(comma + 1), false, size)) continue;
      size = 0;  // "major,minor"
    } else if (device && tok(m - 2).size() >= 2 && tok(m - 2).back() == ',' &&
               SmallNumber(tok(m - 2).substr(0, tok(m - 2).size() - 1), 1, 10, major) &&
               SmallNumber(last, 1, 10, minor)) {
      sizeStart = m - 2;  // "major, minor"
    } else if (!Size(last, false, size)) {
      continue;
    }
    if (device) size = 0;
    // Links, owner and group: at least the owner, at most links and five columns of owner and group.
    if (sizeStart < 2 || sizeStart > kMaxSizeStart) continue;

    std::string name;
    if (!TakeName(line, dateEnd, false, name)) continue;
    std::string target;
    if (type == 'l') {
      std::size_t arrow = name.find(" -> ");
      if (arrow != std::string::npos) {
        target = name.substr(arrow + 4);
        name.resize(arrow);
        if (name.find_first_not_of(" \t") == std::string::npos) continue;
      }
    }
    if (name.size() > kMaxName) return false;
    out.name = std::move(name);
    out.linkTarget = std::move(target);
    out.isFolder = type == 'd';
    out.isLink = type == 'l';
    out.size = size;
    out.modified = when;
    out.dateText = JoinTokens(line, &t[m], &t[dateLast]);
    out.yearGiven = yearGiven;
    out.secondsGiven = secondsGiven;
    return true;
  }
  return false;
}

// "MM-DD-YY", "MM-DD-YYYY", "YYYY-MM-DD", or any of them with "/" separators; month and day of the
// month-first forms may have one digit ("9/23/2018", right-aligned by the server).
bool DosDate(std::string_view s, int& y, int& mo, int& d) {
  if (s.size() == 10 && (s[4] == '-' || s[4] == '/') && s[7] == s[4])
    return SmallNumber(s.substr(0, 4), 4, 4, y) && SmallNumber(s.substr(5, 2), 2, 2, mo) &&
           SmallNumber(s.substr(8, 2), 2, 2, d) && ValidDate(y, mo, d);
  const std::size_t first = s.find_first_of("-/");
  if (first == std::string_view::npos) return false;
  const char sep = s[first];
  const std::size_t second = s.find(sep, first + 1);
  if (second == std::string_view::npos || s.find_first_of("-/", second + 1) != std::string_view::npos) return false;
  if (!SmallNumber(s.substr(0, first), 1, 2, mo) || !SmallNumber(s.substr(first + 1, second - first - 1), 1, 2, d))
    return false;
  const std::string_view year = s.substr(second + 1);
  if (year.size() == 2) {
    int yy = 0;
    if (!SmallNumber(year, 2, 2, yy)) return false;
    y = yy < 69 ? 2000 + yy : 1900 + yy;  // the POSIX window for two-digit years
  } else if (!SmallNumber(year, 4, 4, y)) {
    return false;
  }
  return ValidDate(y, mo, d);
}

// "HH:MM" (24-hour) or "HH:MMAM"/"HH:MMPM"; a separate "AM"/"PM" column comes as suffix.
bool DosTime(std::string_view s, std::string_view suffix, int& h, int& mi, int& sec, bool& withSeconds) {
  if (suffix.empty() && s.size() > 2) {
    std::string_view tail = s.substr(s.size() - 2);
    if (Lower(tail[1]) == 'm' && (Lower(tail[0]) == 'a' || Lower(tail[0]) == 'p')) {
      suffix = tail;
      s.remove_suffix(2);
    }
  }
  if (!ClockTime(s, h, mi, sec, withSeconds)) return false;
  if (suffix.empty()) return true;
  if (h < 1 || h > 12) return false;
  const bool pm = Lower(suffix[0]) == 'p';
  h = h % 12 + (pm ? 12 : 0);
  return true;
}

bool IsMeridiem(std::string_view s) {
  return s.size() == 2 && Lower(s[1]) == 'm' && (Lower(s[0]) == 'a' || Lower(s[0]) == 'p');
}

bool ParseDos(std::string_view line, const std::array<Token, kMaxTokens>& t, std::size_t n, Entry& out) {
  auto tok = [&](std::size_t i) { return line.substr(t[i].begin, t[i].end - t[i].begin); };
  if (n < 4) return false;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  bool secondsGiven = false;
  if (!DosDate(tok(0), y, mo, d)) return false;
  std::size_t k = 2;
  std::string_view suffix;
  if (IsMeridiem(tok(2))) {
    suffix = tok(2);
    k = 3;
  }
  if (!DosTime(tok(1), suffix, h, mi, sec, secondsGiven)) return false;
  if (k >= n) return false;
  std::string_view what = tok(k);
  bool folder = false;
  std::int64_t size = 0;
  if (what == "<DIR>" || what == "<dir>") {
    folder = true;
  } else if (!Size(what, true, size)) {
    return false;
  }
  std::string name;
  // The size and <DIR> columns are padded to a width of the server's choosing: the name starts after
  // all the blanks that follow them.
  if (!TakeName(line, t[k].end, true, name)) return false;
  if (name.size() > kMaxName) return false;
  out.name = std::move(name);
  out.linkTarget.clear();
  out.isFolder = folder;
  out.isLink = false;
  out.size = size;
  out.modified = util::DateTime::FromCivil(y, mo, d, h, mi, sec);
  out.dateText = JoinTokens(line, &t[0], &t[k - 1]);
  out.yearGiven = true;
  out.secondsGiven = secondsGiven;
  return true;
}

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// "total 1234" (also "total 12K" from ls -h).
bool IsTotalLine(std::string_view line) {
  if (line.size() < 7 || line.substr(0, 5) != "total" || !IsSpace(line[5])) return false;
  std::size_t i = 5;
  while (i < line.size() && IsSpace(line[i])) ++i;
  std::size_t digits = i;
  while (i < line.size() && (IsDigit(line[i]) || line[i] == '.' || line[i] == ',')) ++i;
  if (i == digits) return false;
  if (i < line.size() && std::string_view("KMGTPkmgtp").find(line[i]) != std::string_view::npos) ++i;
  while (i < line.size() && IsSpace(line[i])) ++i;
  return i == line.size();
}

}  // namespace

bool ParseLine(std::string_view line, const util::DateTime& now, Entry& out) {
  if (line.size() > kMaxLine || IsBlank(line) || IsTotalLine(line)) return false;
  if (util::HasLineBreakOrNul(line)) return false;
  std::array<Token, kMaxTokens> tokens;
  std::size_t n = Tokenize(line, tokens);
  if (IsDigit(line[tokens[0].begin])) return ParseDos(line, tokens, n, out);
  return ParseUnix(line, tokens, n, now, out);
}

Result ParseListing(std::string_view data, const util::DateTime& now) {
  Result result;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t lf = data.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? data.size() : lf;
    std::string_view line = data.substr(pos, end - pos);
    pos = lf == std::string_view::npos ? data.size() : lf + 1;
    // Only a CR right before the LF belongs to the line end.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsBlank(line) || (line.size() <= kMaxLine && IsTotalLine(line))) continue;
    Entry e;
    if (ParseLine(line, now, e))
      result.entries.push_back(std::move(e));
    else
      result.rejected.emplace_back(line);
  }
  result.skipped = static_cast<int>(result.rejected.size());
  return result;
}

std::uint64_t ToFileTime(const util::DateTime& t) {
  if (t.seconds < -kSeconds1601To1970) return 0;
  const std::int64_t since1601 = t.seconds + kSeconds1601To1970;
  if (since1601 > std::numeric_limits<std::int64_t>::max() / kTicksPerSecond)
    return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::uint64_t>(since1601 * kTicksPerSecond);
}

util::DateTime FromFileTime(std::uint64_t fileTime) {
  // Like FileTimeToSystemTime, values with the top bit set are refused; a date past 9999 cannot be shown.
  if (fileTime > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return util::DateTime::Zero();
  const std::int64_t seconds = static_cast<std::int64_t>(fileTime) / kTicksPerSecond - kSeconds1601To1970;
  static const std::int64_t kLast = util::DateTime::FromCivil(9999, 12, 31, 23, 59, 59).seconds;
  if (seconds > kLast) return util::DateTime::Zero();
  util::DateTime t;
  t.seconds = seconds;
  return t;
}

}  // namespace platform::listparse

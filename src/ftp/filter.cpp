// The search filter language of rdir's Find: terms with inclusion, exclusion, phrases, "or", and
// star-wrapped comparisons of date, size or name.
#include <string>
#include <string_view>

#include "ftp/clsFTP.h"
#include "util/text.h"
#include "util/wildcard.h"

namespace {

// Lower case for the comparisons that ignore letter case: ASCII and the common two- and three-byte UTF-8
// letters that have a lower-case form of the same length (Latin-1, Latin Extended-A, Greek, Cyrillic,
// full-width Latin). Other bytes stay as they are.
char32_t LowerCodePoint(char32_t c) {
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    const bool upperIsOdd = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return (c % 2 == 1) == upperIsOdd ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (std::size_t i = 0; i < out.size();) {
    auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) {
      if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + 32);
      ++i;
      continue;
    }
    auto cont = [&](std::size_t k) {
      return i + k < out.size() && (static_cast<unsigned char>(out[i + k]) & 0xC0) == 0x80;
    };
    if (b >= 0xC2 && b < 0xE0 && cont(1)) {
      char32_t c = (static_cast<char32_t>(b & 0x1F) << 6) | (static_cast<unsigned char>(out[i + 1]) & 0x3F);
      char32_t l = LowerCodePoint(c);
      out[i] = static_cast<char>(0xC0 | (l >> 6));
      out[i + 1] = static_cast<char>(0x80 | (l & 0x3F));
      i += 2;
    } else if (b == 0xEF && cont(1) && cont(2)) {
      char32_t c = (static_cast<char32_t>(b & 0x0F) << 12) |
                   (static_cast<char32_t>(static_cast<unsigned char>(out[i + 1]) & 0x3F) << 6) |
                   (static_cast<unsigned char>(out[i + 2]) & 0x3F);
      char32_t l = LowerCodePoint(c);
      out[i + 1] = static_cast<char>(0x80 | ((l >> 6) & 0x3F));
      out[i + 2] = static_cast<char>(0x80 | (l & 0x3F));
      i += 3;
    } else {
      ++i;
    }
  }
  return out;
}

bool Digits(std::string_view s, std::size_t minLen, std::size_t maxLen, int& out) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// Dates a filter may hold: yyyy-mm-dd or yyyy/mm/dd, optionally followed by " hh:mm[:ss]" (or "T").
bool ReadDate(std::string_view v, util::DateTime& out) {
  std::size_t s1 = v.find_first_of("-/");
  if (s1 != 4) return false;
  const char sep = v[4];
  std::size_t s2 = v.find(sep, 5);
  if (s2 == std::string_view::npos) return false;
  std::size_t end = v.find_first_of(" T", s2);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!Digits(v.substr(0, 4), 4, 4, y) || !Digits(v.substr(5, s2 - 5), 1, 2, mo) ||
      !Digits(v.substr(s2 + 1, end == std::string_view::npos ? std::string_view::npos : end - s2 - 1), 1, 2, d))
    return false;
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return false;
  if (end != std::string_view::npos) {
    std::string_view t = v.substr(end + 1);
    std::size_t c1 = t.find(':');
    if (c1 == std::string_view::npos) return false;
    std::size_t c2 = t.find(':', c1 + 1);
    if (!Digits(t.substr(0, c1), 1, 2, h) || h > 23) return false;
    if (!Digits(t.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1), 2, 2, mi) ||
        mi > 59)
      return false;
    if (c2 != std::string_view::npos && (!Digits(t.substr(c2 + 1), 2, 2, sec) || sec > 59)) return false;
  }
  out = util::DateTime::FromCivil(y, mo, d, h, mi, sec);
  return true;
}

// The longest numeric prefix ("." as decimal point, an optional sign), 0 when there is none.
double LeadingNumber(std::string_view v) {
  std::size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  double value = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) value = value * 10 + (v[i] - '0');
  if (i < v.size() && v[i] == '.') {
    double scale = 0.1;
    for (++i; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, scale /= 10) value += (v[i] - '0') * scale;
  }
  return negative ? -value : value;
}

// The first unit letter found in the order k, m, g, t, anywhere in the value.
double UnitMultiplier(std::string_view v) {
  const std::string lower = util::LowerAscii(v);
  if (lower.find('k') != std::string::npos) return 1024.0;
  if (lower.find('m') != std::string::npos) return 1048576.0;
  if (lower.find('g') != std::string::npos) return 1073741824.0;
  if (lower.find('t') != std::string::npos) return 1099511627776.0;
  return 1.0;
}

template <typename T>
bool Compare(int op, const T& a, const T& b) {
  switch (op) {
    case 0: return a > b;
    case 10: return a < b;
    case 20: return a <= b;
    default: return a >= b;
  }
}

}  // namespace

bool clsFTP::MatchFilter(const std::string& entry, const std::string& filter, std::int64_t size,
                         const util::DateTime& date, bool isFolder) {
  // 1. Any "-" (an exclusion, or one inside a date) forces all-of mode.
  const bool allOf = filter.find('-') != std::string::npos || filter.find(" or ") == std::string::npos;

  // 2. Folders are tested with their whole path, files with their name.
  std::string text = !entry.empty() && (entry.back() == '/' || entry.back() == '\\') ? entry : ExtractFile(entry);

  // 3. Parse once per distinct filter text.
  if (filter != memoFilter_) {
    memoTerms_ = util::SplitText(filter, " ", util::Binary, false);
    memoFilter_ = filter;
    std::string phrase;
    for (std::string& term : memoTerms_) {
      if (term.find('"') == std::string::npos) {
        if (!phrase.empty()) {
          phrase += " " + term;
          term.clear();
        } else if (term == "or") {
          term.clear();
        }
      } else if (util::WildcardMatch(term, "[*]\"*\"[*]")) {
        term = term.substr(2, term.size() - 4);
      } else {
        term = util::ReplaceText(term, "\"", "");
        if (!phrase.empty()) {
          term = phrase + " " + term;
          phrase.clear();
        } else {
          phrase = term;
          term.clear();
        }
      }
    }
    // A phrase never closed is dropped.
  }

  // 4. Text the window keeps about the item is searched along with it.
  if (SearchInDescription) text += " " + (window_ ? window_->GetItemDescription(text) : std::string());

  std::string lowered;
  bool haveLowered = false;
  auto lowerText = [&]() -> const std::string& {
    if (!haveLowered) {
      lowered = LowerText(text);
      haveLowered = true;
    }
    return lowered;
  };

  // 5. Evaluate the terms in order.
  bool result = false;
  for (const std::string& raw : memoTerms_) {
    if (raw.empty()) continue;
    std::string term;
    int kind = 0;
    double bytes = 0;
    util::DateTime when;
    std::string value;
    if (raw[0] == '+') {
      kind = 1;
      term = raw.substr(1);
    } else if (raw.compare(0, 2, "*+") == 0) {
      kind = 1;
      term = "*" + raw.substr(2);
    } else if (raw[0] == '-') {
      kind = 2;
      term = LowerText(raw.substr(1));
    } else if (raw.compare(0, 2, "*-") == 0) {
      kind = 2;
      term = "*" + LowerText(raw.substr(2));
    } else if (raw.compare(0, 2, "*>") == 0 || raw.compare(0, 2, "*<") == 0) {
      int op = 0;
      std::size_t prefix = 2;
      if (raw.compare(0, 3, "*>=") == 0) {
        op = 30;
        prefix = 3;
      } else if (raw.compare(0, 3, "*<=") == 0) {
        op = 20;
        prefix = 3;
      } else if (raw[1] == '<') {
        op = 10;
      }
      // Without the operator and without the closing star of the star-wrapped form.
      value = raw.size() > prefix ? raw.substr(prefix, raw.size() - prefix - 1) : std::string();
      if (ReadDate(value, when)) {
        kind = op + 3;
      } else {
        const double number = LeadingNumber(value);
        if (!(number > 0)) {
          kind = op + 5;
        } else {
          kind = op + 4;
          bytes = number * UnitMultiplier(value);
        }
      }
    } else {
      kind = 0;
      term = LowerText(raw);
    }

    const int cls = kind % 10;
    const int op = kind - cls;
    if (cls <= 2 && term.find('*') == std::string::npos) term = "*" + term + "*";
    // A folder listed without a size has none to compare against an upper bound.
    if (cls == 4 && op != 0 && size == 0 && isFolder) continue;

    bool match = false;
    switch (cls) {
      case 0: match = util::WildcardMatch(lowerText(), term); break;
      case 1: match = util::WildcardMatch(text, term); break;
      case 2: match = util::WildcardMatch(lowerText(), term); break;
      case 3: match = Compare(op, date.seconds, when.seconds); break;
      case 4: match = Compare(op, static_cast<double>(size), bytes); break;
      default: match = Compare(op, std::string_view(text), std::string_view(value)); break;
    }

    if (cls == 2) {
      if (match && result) return false;
    } else if (allOf) {
      if (!match) return false;
      result = true;
    } else if (match) {
      return true;
    }
  }
  return result;
}

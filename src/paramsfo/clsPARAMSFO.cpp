#include "paramsfo/clsPARAMSFO.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "platform/filesystem.h"
#include "util/text.h"
#include "util/wildcard.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kEntrySize = 16;
// The reader takes a maximum length from 16 bits, so nothing larger can be carried by an image.
constexpr std::int32_t kLargestMaxLen = 0xFFFF;

unsigned char ByteAt(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

std::uint32_t U32At(std::string_view s, std::size_t i) {
  return static_cast<std::uint32_t>(ByteAt(s, i)) | static_cast<std::uint32_t>(ByteAt(s, i + 1)) << 8 |
         static_cast<std::uint32_t>(ByteAt(s, i + 2)) << 16 | static_cast<std::uint32_t>(ByteAt(s, i + 3)) << 24;
}

// The bytes [offset, offset + length) of s, cut at its end.
std::string_view Slice(std::string_view s, std::size_t offset, std::size_t length) {
  if (offset >= s.size()) return {};
  return s.substr(offset, std::min(length, s.size() - offset));
}

std::u16string Widen(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

// One byte per code unit; a unit that does not fit a byte becomes "?".
std::string Narrow(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string ReplaceU16(std::u16string text, std::u16string_view find, std::u16string_view with) {
  std::size_t pos = 0;
  while ((pos = text.find(find, pos)) != std::u16string::npos) {
    text.replace(pos, find.size(), with);
    pos += with.size();
  }
  return text;
}

// The leading number of a text, as a person's "123", "-4" or "12.7" reads: blanks, a sign, digits, a fraction.
double LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  double v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) v += (text[i] - '0') * scale;
  }
  return negative ? -v : v;
}

// Rounded to the nearest whole number (halves to even), held within the 64-bit range.
std::int64_t RoundToInt64(double v) {
  v = std::nearbyint(v);
  if (!(v > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
  if (!(v < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

std::int64_t LeadingInteger(std::string_view text) { return RoundToInt64(LeadingNumber(text)); }

// A text that reads as a number: blanks, a sign, digits with an optional fraction, blanks.
bool ReadsAsNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  while (i < text.size() && text[i] == ' ') ++i;
  return digits > 0 && i == text.size();
}

bool IsSfxName(const std::string& path) { return util::WildcardMatch(util::LowerAscii(path), "*.sfx"); }

// The code point of the UTF-8 sequence at i and its length; false for anything that is not well-formed UTF-8
// (overlong forms, surrogates, sequences cut short, beyond U+10FFFF).
bool Utf8At(std::string_view s, std::size_t i, std::uint32_t& code, std::size_t& length) {
  const unsigned b = ByteAt(s, i);
  std::uint32_t min = 0;
  if (b < 0x80) {
    code = b;
    length = 1;
    return true;
  } else if (b >= 0xC2 && b < 0xE0) {
    code = b & 0x1F, length = 2, min = 0x80;
  } else if (b >= 0xE0 && b < 0xF0) {
    code = b & 0x0F, length = 3, min = 0x800;
  } else if (b >= 0xF0 && b < 0xF5) {
    code = b & 0x07, length = 4, min = 0x10000;
  } else {
    return false;
  }
  if (i + length > s.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned c = ByteAt(s, i + k);
    if ((c & 0xC0) != 0x80) return false;
    code = code << 6 | (c & 0x3F);
  }
  return code >= min && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// A character XML 1.0 can carry.
bool XmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Text the XML form carries as it is: well-formed UTF-8 of XML characters; the utf8 fields' texts go through
// the 16-bit text routines, so they stay within U+FFFF.
bool XmlText(std::string_view s, bool withinBmp) {
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t code = 0;
    std::size_t length = 0;
    if (!Utf8At(s, i, code, length) || !XmlChar(code) || (withinBmp && code > 0xFFFF)) return false;
    i += length;
  }
  return true;
}

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The last decoding pass: "&amp;" in any letter case, and character references ("&#9;", "&#x2014;") to XML
// characters, which is how the writer keeps TABs and CRs and how other writers spell what they like. Nothing
// this pass produces is decoded again.
std::string DecodeAmpersands(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size();) {
    if (v[i] != '&') {
      out += v[i++];
      continue;
    }
    if (util::LowerAscii(v.substr(i, 5)) == "&amp;") {
      out += '&';
      i += 5;
      continue;
    }
    if (i + 1 < v.size() && v[i + 1] == '#') {
      std::size_t j = i + 2;
      const bool hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
      if (hex) ++j;
      std::uint32_t code = 0;
      std::size_t digits = 0;
      for (; j < v.size() && digits < 8; ++j, ++digits) {
        const char c = v[j];
        int d = c >= '0' && c <= '9' ? c - '0' : -1;
        if (hex && d < 0) d = c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      }
      if (digits > 0 && j < v.size() && v[j] == ';' && XmlChar(code)) {
        AppendUtf8(out, code);
        i = j + 1;
        continue;
      }
    }
    out += v[i++];
  }
  return out;
}

// A text value for the XML form: markup characters as entities, TAB and CR as character references (the
// reader turns a TAB into a blank and a CR LF ends a line); LF stays, the reader joins the lines again.
std::string EscapeControls(std::string text) {
  text = util::ReplaceText(text, "\t", "&#9;");
  return util::ReplaceText(text, "\r", "&#13;");
}

// Up to length bytes from offset; fewer at the end of the file, none when it cannot be read.
std::string ReadRange(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  std::string out;
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) return out;
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return out;
  char buffer[65536];
  while (length > 0 && in) {
    auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(length, sizeof buffer));
    in.read(buffer, want);
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    length -= static_cast<std::uint64_t>(got);
  }
  return out;
}

// Why an image's index does not hold together, or "": every key starts inside the key table (from the end
// of the index to the data table) and ends with a NUL there, every value lies inside the data table (from
// its start to the end of the image). The header's own table starts are not trusted (real files leave the
// data table start 0); the tables are where the reader found them. A file that ends before a table is cut
// short, which is said elsewhere; what it holds is still checked.
std::string IndexFaultOf(std::string_view img, std::size_t n, std::size_t dataStart) {
  const std::uint64_t keyStart = kHeaderSize + kEntrySize * n;
  const std::uint64_t size = img.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t e = kHeaderSize + kEntrySize * k;
    const std::uint64_t keyAt = keyStart + (ByteAt(img, e) | ByteAt(img, e + 1) << 8);
    const std::uint64_t maxLen = ByteAt(img, e + 8) | ByteAt(img, e + 9) << 8;
    const std::uint64_t valueAt = dataStart + std::uint64_t{U32At(img, e + 12)};
    const std::string which = "entry " + std::to_string(k + 1);
    if (keyAt >= dataStart) return "the key of " + which + " lies outside the key table";
    if (dataStart <= size && img.substr(keyAt, dataStart - keyAt).find('\0') == std::string_view::npos)
      return "the key of " + which + " has no NUL inside the key table";
    if (dataStart < size && valueAt + maxLen > size)
      return "the value of " + which + " (" + std::to_string(maxLen) + " bytes at byte " + std::to_string(valueAt) +
             ") lies outside the data table, which ends at byte " + std::to_string(size);
  }
  return {};
}

// Replaces the file only once the new content is complete (a failed write leaves the old file as it was),
// keeping what the file is: its mode, its links, the target of a symbolic link. "" when written, else why.
std::string ReplaceFile(const std::string& path, const std::string& bytes) {
  return platform::fs::ReplaceFileContent(path, bytes);
}

}  // namespace

clsPARAMSFO::clsPARAMSFO() : magicPSF_(std::string("\0PSF", 4)), magicPBP_(std::string("\0PBP", 4)) {}

void clsPARAMSFO::Clear() {
  filename_.clear();
  loadedWhole_ = false;
  indexFault_.clear();
  image_.clear();
  count_ = 0;
  fields_.fill(Field{});
  Modified = false;
  IsSFX = false;
}

void clsPARAMSFO::filename(const std::string& FullPath) {
  Clear();
  filename_ = FullPath;
  if (IsSfxName(FullPath))
    LoadXml(FullPath);
  else
    LoadBinary(FullPath);
}

// ---- reading ----

std::string clsPARAMSFO::TrimNull(const std::string& startstr) {
  std::size_t nul = startstr.find('\0');
  return nul == std::string::npos ? startstr : startstr.substr(0, nul);
}

double clsPARAMSFO::LongIntToDouble(std::uint32_t highpart, std::uint32_t lowpart) {
  return static_cast<double>(highpart) + static_cast<double>(lowpart) * 4294967296.0;
}

double clsPARAMSFO::FileLengthEx(const std::string& filename) {
  std::error_code ec;
  fs::path p(filename);
  if (filename.empty() || !fs::is_regular_file(p, ec) || ec) return 0;
  std::ifstream probe(p, std::ios::binary);
  if (!probe) return 0;
  std::uintmax_t length = fs::file_size(p, ec);
  if (ec) return 0;
  // The low half goes in as highpart: LongIntToDouble adds highpart and lowpart * 2^32.
  return LongIntToDouble(static_cast<std::uint32_t>(length & 0xFFFFFFFFu), static_cast<std::uint32_t>(length >> 32));
}

bool clsPARAMSFO::FileExists(const std::string& filename) { return FileLengthEx(filename) > 0; }

int clsPARAMSFO::FindField(std::string_view name) const {
  for (int i = 0; i < count_; ++i)
    if (fields_[static_cast<std::size_t>(i)].name == name) return i + 1;
  return 0;
}

int clsPARAMSFO::Resolve(const SfoItem& item) const {
  if (item.IsIndex()) return item.Index();
  if (ReadsAsNumber(item.Text())) {
    std::int64_t n = LeadingInteger(item.Text());
    return n < 0 || n > kMaxFields ? -1 : static_cast<int>(n);
  }
  return FindField(item.Text());
}

const clsPARAMSFO::Field* clsPARAMSFO::At(const SfoItem& item) const {
  int i = Resolve(item);
  return i >= 1 && i <= count_ ? &fields_[static_cast<std::size_t>(i - 1)] : nullptr;
}

std::string clsPARAMSFO::Name(const SfoItem& item) const {
  const Field* f = At(item);
  return f ? f->name : std::string();
}

std::int32_t clsPARAMSFO::DataType(const SfoItem& item) const {
  const Field* f = At(item);
  return f ? f->type : 0;
}

std::int32_t clsPARAMSFO::size(const SfoItem& item) const {
  const Field* f = At(item);
  return f ? f->maxLen : 0;
}

std::string clsPARAMSFO::ValueText(const SfoItem& item) const {
  const Field* f = At(item);
  return f ? f->raw : std::string();
}

std::int64_t clsPARAMSFO::ValueNumber(const SfoItem& item) const {
  const Field* f = At(item);
  if (!f) return 0;
  if (IsSFX) return LeadingInteger(f->raw);
  std::int64_t n = 0;
  for (std::size_t i = std::min<std::size_t>(4, f->raw.size()); i > 0; --i) n = n * 256 + ByteAt(f->raw, i - 1);
  return n;
}

std::u16string clsPARAMSFO::value(const SfoItem& item) const {
  const Field* f = At(item);
  if (!f) return {};
  if (f->type == kInt32 && f->maxLen == 4) return Widen(std::to_string(ValueNumber(item)));
  if (f->type == kUtf8) return util::DecodeUtf8(util::ReplaceText(f->raw, "\r\n", "\n"));
  return Widen(f->raw);
}

std::u16string clsPARAMSFO::ValueTrim(const SfoItem& item) const {
  std::u16string v = value(item);
  std::size_t nul = v.find(u'\0');
  if (nul != std::u16string::npos) v.resize(nul);
  v = ReplaceU16(std::move(v), u"\r\n", u"\n");
  std::size_t b = v.find_first_not_of(u' ');
  if (b == std::u16string::npos) return {};
  std::size_t e = v.find_last_not_of(u' ');
  return v.substr(b, e - b + 1);
}

void clsPARAMSFO::LoadBinary(const std::string& path) {
  double length = FileLengthEx(path);
  if (!(length > 0)) return;
  const auto fileSize = static_cast<std::uint64_t>(length);
  std::string image = ReadRange(path, 0, 24);
  std::string_view head(image);
  if (head.substr(0, 4) == magicPSF_ || head.substr(0, 4) == " PSF") {
    // The spaced variant is a whole image too, not just its first bytes.
    image = ReadRange(path, 0, fileSize);
  } else if (head.substr(0, 4) == magicPBP_) {
    image.clear();
    if (head.size() >= 16) {
      std::uint64_t start = U32At(head, 8), end = U32At(head, 12);
      // Members out of order or beyond the file hold no image; a member that runs past the end is cut there.
      if (start < end && start < fileSize) image = ReadRange(path, start, std::min(end, fileSize) - start);
    }
  }
  if (!image.empty() && image[0] == ' ') std::replace(image.begin(), image.end(), ' ', '\0');
  // Anything that is not a whole PSF header loads nothing and keeps no bytes, so no save can write it back.
  if (image.size() < kHeaderSize || std::string_view(image).substr(0, 4) != magicPSF_) return;
  image_ = std::move(image);
  const std::string_view img(image_);

  const std::size_t n = ByteAt(img, 16);
  if (n == 0) return;
  const std::size_t keyStart = kHeaderSize + kEntrySize * n;
  if (keyStart > img.size()) {  // the index table runs past the end: no keys or values can follow
    image_.clear();
    return;
  }
  count_ = static_cast<int>(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t e = kHeaderSize + kEntrySize * k;
    fields_[k].type = ByteAt(img, e + 3);
    fields_[k].maxLen = static_cast<std::int32_t>(ByteAt(img, e + 8) | ByteAt(img, e + 9) << 8);
  }

  // Keys right after the index; an empty key ends them early, the end of the image ends them too (a key cut
  // short there is not kept).
  std::size_t p = keyStart;
  std::size_t k = 0;  // keys read whole
  std::string current;
  while (k < n && p < img.size()) {
    char c = img[p++];
    if (c != '\0') {
      current.push_back(c);
    } else if (current.empty()) {
      break;
    } else {
      fields_[k++].name = std::move(current);
      current.clear();
    }
  }
  const std::size_t K = p;

  // Values lie back to back from the data table start, which is searched from K on (key padding of 0 to 3
  // bytes, or more in odd files).
  std::vector<std::size_t> offsetOf(n);
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    offsetOf[i] = run;
    run += static_cast<std::size_t>(fields_[i].maxLen);
  }
  auto rawAt = [&](std::size_t field, std::size_t start) {
    return Slice(img, start + offsetOf[field], static_cast<std::size_t>(fields_[field].maxLen));
  };
  const int category = FindField("CATEGORY");
  std::size_t title = n - 1;
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (util::WildcardMatch(fields_[i].name, "TITLE*")) {
      title = i;
      break;
    }
  // Two letters or digits, a NUL, anything (the literal's own terminator is not part of the pattern).
  static const std::string kCategoryShape("[0-9A-Z][0-9A-Z]\0*", 18);
  auto accepted = [&](std::size_t start) {
    if (category > 0) {
      std::string_view raw = rawAt(static_cast<std::size_t>(category - 1), start);
      if (util::WildcardMatch(raw, kCategoryShape)) return true;
      if (!raw.empty()) return false;
    }
    std::string_view raw = rawAt(title, start);
    return raw.empty() || raw[0] != '\0';
  };
  // A header whose data table starts right after the keys padded to 4 bytes is a standard image and says
  // where the values are; the judgement below would take a wrong position when CATEGORY has another shape
  // or an empty TITLE comes first. Any other header is not trusted and the start is searched.
  const std::size_t aligned = K + (4 - K % 4) % 4;
  std::size_t start = K + 32;  // taken as it is when no earlier position passes
  bool settled = true;
  if (U32At(img, 12) == aligned) {
    start = aligned;
  } else {
    settled = false;
    for (std::size_t shift = 0; shift < 32; ++shift)
      if (accepted(K + shift)) {
        start = K + shift;
        settled = true;
        break;
      }
  }
  // A file that ends among its keys is cut short: its tables cannot be judged.
  if (K < img.size()) indexFault_ = IndexFaultOf(img, n, start);
  for (std::size_t i = 0; i < n; ++i) {
    fields_[i].dataPos = static_cast<std::int64_t>(start + offsetOf[i]) + 1;
    fields_[i].raw = std::string(rawAt(i, start));
  }
  // A file cut short, keys that end early, or values placed by a guess: what was read may be shown or saved
  // elsewhere, but writing it over the file would lose what was not read.
  loadedWhole_ = indexFault_.empty() && k == n && settled && start + run <= img.size();
}

void clsPARAMSFO::LoadXml(const std::string& path) {
  double length = FileLengthEx(path);
  if (!(length > 0)) return;
  const std::string content = ReadRange(path, 0, static_cast<std::uint64_t>(length));
  static const std::string kShape = "<param key=\"*\" fmt=\"*\" max_len=\"*\">*</param>";
  static const std::string kOpen = "<param key=\"*\" fmt=\"*\" max_len=\"*\">*";
  // The text between the next pair of double quotes; rest moves past the closing one.
  auto takeQuoted = [](std::string_view& rest) -> std::string {
    std::size_t open = rest.find('"');
    std::size_t close = open == std::string_view::npos ? open : rest.find('"', open + 1);
    if (close == std::string_view::npos) {
      rest = {};
      return {};
    }
    std::string piece(rest.substr(open + 1, close - open - 1));
    rest.remove_prefix(close + 1);
    return piece;
  };
  // Tabs as blanks, leading and trailing blanks off.
  auto tidy = [](std::string_view raw) {
    std::string line(raw);
    std::replace(line.begin(), line.end(), '\t', ' ');
    std::size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    return line.substr(b, line.find_last_not_of(' ') - b + 1);
  };
  // A param element starts here ("<paramsfo" does not).
  auto startsParam = [](std::string_view lower) {
    return lower.substr(0, 6) == "<param" &&
           (lower.size() == 6 || lower[6] == ' ' || lower[6] == '>' || lower[6] == '/');
  };
  static const std::string kMdash = util::EncodeUtf8(u"\u2014");
  static const std::string kNdash = util::EncodeUtf8(u"\u2013");

  // Lines end at LF or CR LF alike.
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < content.size();) {
    std::size_t lf = content.find('\n', pos);
    std::size_t end = lf == std::string::npos ? content.size() : lf;
    std::string_view line = std::string_view(content).substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = lf == std::string::npos ? content.size() : lf + 1;
  }

  int matching = 0;
  bool whole = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = tidy(lines[i]);
    std::string lower = util::LowerAscii(line);
    if (!startsParam(lower)) continue;
    // A value that holds line feeds runs on over the next lines up to its end tag.
    if (lower.find("</param>") == std::string::npos && util::WildcardMatch(lower, kOpen)) {
      std::string joined(lines[i]);
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        std::string next = util::LowerAscii(tidy(lines[j]));
        if (startsParam(next)) break;
        joined += '\n';
        joined += lines[j];
        if (next.find("</param>") != std::string::npos) {
          line = tidy(joined);
          lower = util::LowerAscii(line);
          i = j;
          break;
        }
      }
    }
    if (!util::WildcardMatch(lower, kShape)) {
      whole = false;  // a field in a form this reader does not know, or broken
      continue;
    }
    // The object holds 255 fields; later lines are neither stored nor counted.
    if (matching >= kMaxFields) {
      whole = false;
      break;
    }
    Field& f = fields_[static_cast<std::size_t>(matching++)];
    std::string_view rest = line;
    f.name = takeQuoted(rest);
    const std::string format = util::LowerAscii(takeQuoted(rest));
    f.type = format == "int32" ? kInt32 : format == "utf8-s" ? kUtf8S : kUtf8;
    // Within what an image can carry; a larger number would only ask for megabytes of padding.
    f.maxLen = static_cast<std::int32_t>(std::clamp<std::int64_t>(LeadingInteger(takeQuoted(rest)), 0, kLargestMaxLen));
    std::size_t gt = rest.find('>');
    std::string v;
    if (gt != std::string_view::npos) {
      std::size_t lt = rest.find('<', gt + 1);
      v = std::string(rest.substr(gt + 1, lt == std::string_view::npos ? std::string_view::npos : lt - gt - 1));
    }
    v = util::ReplaceText(v, "&gt;", ">", util::TextCompare);
    v = util::ReplaceText(v, "&lt;", "<", util::TextCompare);
    v = util::ReplaceText(v, "&quot;", "\"", util::TextCompare);
    v = util::ReplaceText(v, "&circ;", "^", util::TextCompare);
    v = util::ReplaceText(v, "&tilde;", "~", util::TextCompare);
    v = util::ReplaceText(v, "&mdash;", kMdash, util::TextCompare);
    v = util::ReplaceText(v, "&ndash;", kNdash, util::TextCompare);
    v = DecodeAmpersands(v);
    // utf8 text keeps its lines as CR LF; a utf8-S value is bytes and stays as it was written.
    f.raw = f.type == kUtf8 ? util::ReplaceText(v, "\n", "\r\n") : v;
  }
  count_ = matching;
  IsSFX = true;
  loadedWhole_ = whole && matching > 0;
}

// ---- editing ----

std::string clsPARAMSFO::LongToBytes(std::int64_t number) {
  auto u = static_cast<std::uint64_t>(number);
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return out;
}

std::string clsPARAMSFO::WordToBytes(std::int64_t number) {
  auto u = static_cast<std::uint64_t>(number);
  return std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF)};
}

void clsPARAMSFO::RefreshRawValues() {
  for (int i = 0; i < count_; ++i) {
    Field& f = fields_[static_cast<std::size_t>(i)];
    f.raw = f.dataPos >= 1 ? std::string(Slice(image_, static_cast<std::size_t>(f.dataPos - 1),
                                               static_cast<std::size_t>(f.maxLen)))
                           : std::string();
  }
}

bool clsPARAMSFO::value(const SfoItem& item, const std::u16string& newvalue) {
  int index = Resolve(item);
  if (!item.IsIndex() && item.Text() == "CONTENT_ID" && FindField("CONTENT_ID") == 0) {
    if (util::EncodeUtf8(ReplaceU16(newvalue, u"\r\n", u"\n")).size() + 1 > 48) return false;
    if (!AddField("CONTENT_ID", newvalue, 48, kUtf8)) return false;
    index = count_;
  }
  if (index < 1 || index > count_) return false;
  Field& f = fields_[static_cast<std::size_t>(index - 1)];
  // The caller's text stays as it is; only the stored bytes are UTF-8.
  const std::string bytes =
      f.type == kUtf8 ? util::EncodeUtf8(ReplaceU16(newvalue, u"\r\n", u"\n")) : Narrow(newvalue);
  // A text that does not fit is refused rather than cut: a cut title or id is a wrong one.
  const std::size_t used = bytes.size() + (f.type == kUtf8 ? 1 : 0);
  if (f.type != kInt32 && used > static_cast<std::size_t>(f.maxLen)) return false;
  Modified = true;
  if (IsSFX) {
    f.raw = bytes;
    return true;
  }
  std::string raw;
  if (f.type == kInt32 && f.maxLen == 4) {
    raw = LongToBytes(LeadingInteger(bytes));
  } else if (f.type == kInt32 && f.maxLen == 2) {
    raw = WordToBytes(LeadingInteger(bytes));
  } else {
    raw = bytes.substr(0, static_cast<std::size_t>(f.maxLen));
    raw.resize(static_cast<std::size_t>(f.maxLen), '\0');
  }
  // The value area only, never beyond the end of the image.
  if (f.dataPos >= 1 && static_cast<std::size_t>(f.dataPos - 1) < image_.size()) {
    std::size_t at = static_cast<std::size_t>(f.dataPos - 1);
    std::size_t n = std::min({raw.size(), static_cast<std::size_t>(f.maxLen), image_.size() - at});
    image_.replace(at, n, raw, 0, n);
  }
  f.raw = std::string(Slice(image_, f.dataPos >= 1 ? static_cast<std::size_t>(f.dataPos - 1) : image_.size(),
                            static_cast<std::size_t>(f.maxLen)));
  // The used length follows the text, so readers that honour it (the console does) read all of it.
  const std::size_t entryUsed = kHeaderSize + kEntrySize * static_cast<std::size_t>(index - 1) + 4;
  if (f.type != kInt32 && entryUsed + 4 <= image_.size())
    image_.replace(entryUsed, 4, LongToBytes(static_cast<std::int64_t>(used)));
  return true;
}

bool clsPARAMSFO::AddField(const std::string& FieldName, const std::u16string& FieldValue, std::int32_t FieldMaxLen,
                           std::int32_t FieldDataType) {
  if (count_ >= kMaxFields) return false;
  if (IsSFX) {
    // An XML object has no image to extend: build one from all its fields and the new one.
    const bool modified = Modified;
    std::vector<Pending> all = Snapshot(0);
    all.push_back(Pending{FieldName, FieldValue, FieldMaxLen, FieldDataType, false, {}});
    Rebuild(all);
    Modified = modified;
    return true;
  }
  AppendFields({Pending{FieldName, FieldValue, FieldMaxLen, FieldDataType, false, {}}});
  return true;
}

// Adds fields after the present ones in the layout AddField describes: the present index entries are kept
// as they are, keys and values are laid out afresh. Adding several at once gives the same bytes as adding
// them one by one, in one pass.
void clsPARAMSFO::AppendFields(const std::vector<Pending>& added) {
  const std::size_t n = static_cast<std::size_t>(count_);
  const std::size_t total = n + added.size();
  struct Prepared {
    std::string value;
    std::int32_t maxLen;
  };
  std::vector<Prepared> prepared;
  prepared.reserve(added.size());
  std::size_t keyBytes = 0, dataBytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    keyBytes += fields_[i].name.size() + 1;
    dataBytes += static_cast<std::size_t>(fields_[i].maxLen);
  }
  for (const Pending& p : added) {
    std::string value = p.useRaw ? p.raw : p.type == kUtf8 ? util::EncodeUtf8(p.text) : Narrow(p.text);
    if (value.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      value.resize(static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()));
    std::int32_t maxLen = p.maxLen;
    if (p.type == kInt32)
      maxLen = 4;
    else if (maxLen < static_cast<std::int64_t>(value.size()))
      maxLen = static_cast<std::int32_t>(value.size());
    keyBytes += p.name.size() + 1;
    dataBytes += static_cast<std::size_t>(maxLen);
    prepared.push_back(Prepared{std::move(value), maxLen});
  }

  std::string img;
  img.reserve(kHeaderSize + kEntrySize * total + keyBytes + 3 + dataBytes);
  img += magicPSF_;
  img += std::string("\x01\x01\0\0", 4);
  img.append(8, '\0');
  img += LongToBytes(static_cast<std::int64_t>(total));
  std::string entries(Slice(image_, kHeaderSize, kEntrySize * n));
  entries.resize(kEntrySize * n, '\0');
  img += entries;
  std::int64_t keyOffset = 0, valueOffset = 0;
  for (std::size_t i = 0; i < n; ++i) {
    keyOffset += static_cast<std::int64_t>(fields_[i].name.size()) + 1;
    valueOffset += fields_[i].maxLen;
  }
  for (std::size_t j = 0; j < added.size(); ++j) {
    const Pending& p = added[j];
    const Prepared& q = prepared[j];
    // A utf8-S text has no NUL to count.
    const std::int64_t text = static_cast<std::int64_t>(q.value.size()) + (p.type == kUtf8S ? 0 : 1);
    const std::int64_t used = p.type == kInt32 ? q.maxLen : std::min<std::int64_t>(text, q.maxLen);
    img += WordToBytes(keyOffset);
    img += '\x04';
    img += static_cast<char>(p.type & 0xFF);
    img += LongToBytes(used);
    img += LongToBytes(q.maxLen);
    img += LongToBytes(valueOffset);
    keyOffset += static_cast<std::int64_t>(p.name.size()) + 1;
    valueOffset += q.maxLen;
  }
  img.replace(8, 4, LongToBytes(static_cast<std::int64_t>(img.size())));
  for (std::size_t i = 0; i < n; ++i) {
    img += fields_[i].name;
    img += '\0';
  }
  for (const Pending& p : added) {
    img += p.name;
    img += '\0';
  }
  while (img.size() % 4 != 0) img += '\0';
  img.replace(12, 4, LongToBytes(static_cast<std::int64_t>(img.size())));
  for (std::size_t i = 0; i < n; ++i) {
    Field& f = fields_[i];
    const std::size_t length = static_cast<std::size_t>(f.maxLen);
    const std::size_t at = img.size();
    if (f.dataPos >= 1) img += Slice(image_, static_cast<std::size_t>(f.dataPos - 1), length);
    img.resize(at + length, '\0');
    f.dataPos = static_cast<std::int64_t>(at) + 1;
  }
  for (std::size_t j = 0; j < added.size(); ++j) {
    const Pending& p = added[j];
    const Prepared& q = prepared[j];
    Field& f = fields_[n + j];
    f = Field{};
    f.name = p.name;
    f.type = p.type;
    f.maxLen = q.maxLen;
    f.dataPos = static_cast<std::int64_t>(img.size()) + 1;
    const std::size_t at = img.size();
    if (p.type == kInt32)
      img += LongToBytes(LeadingInteger(q.value));
    else
      img.append(q.value, 0, static_cast<std::size_t>(q.maxLen));
    img.resize(at + static_cast<std::size_t>(q.maxLen), '\0');
  }
  image_ = std::move(img);
  count_ = static_cast<int>(total);
  RefreshRawValues();
}

std::vector<clsPARAMSFO::Pending> clsPARAMSFO::Snapshot(int skip) const {
  std::vector<Pending> out;
  for (int i = 1; i <= count_; ++i) {
    if (i == skip) continue;
    const Field& f = fields_[static_cast<std::size_t>(i - 1)];
    // An int32 field goes over as its number, whatever its width (its raw bytes read as text would give 0);
    // any other field as its bytes (a utf8 text with its lines as LF), so nothing passes through a decoding
    // that could change it.
    if (f.type == kInt32) {
      out.push_back(Pending{f.name, Widen(std::to_string(ValueNumber(i))), f.maxLen, f.type, false, {}});
    } else {
      std::string raw = f.type == kUtf8 ? util::ReplaceText(f.raw, "\r\n", "\n") : f.raw;
      out.push_back(Pending{f.name, {}, f.maxLen, f.type, true, std::move(raw)});
    }
  }
  return out;
}

void clsPARAMSFO::Rebuild(const std::vector<Pending>& fields) {
  std::string keep = filename_;
  const bool whole = loadedWhole_;
  Clear();
  if (!fields.empty()) AppendFields(fields);
  if (fields.empty()) {
    // No fields: the header of an empty image.
    image_ = magicPSF_ + std::string("\x01\x01\0\0", 4) + LongToBytes(20) + LongToBytes(20) + LongToBytes(0);
  }
  filename_ = keep;
  loadedWhole_ = whole;
}

void clsPARAMSFO::DeleteField(const SfoItem& item) {
  int index = Resolve(item);
  if (index < 1 || index > count_) return;
  std::vector<Pending> rest = Snapshot(index);
  std::string keep = filename_;
  const bool whole = loadedWhole_;
  Clear();
  if (!rest.empty()) AppendFields(rest);
  filename_ = keep;
  loadedWhole_ = whole;
  Modified = true;
}

void clsPARAMSFO::RebuildImage() {
  const bool modified = Modified;
  Rebuild(Snapshot(0));
  Modified = modified;
}

// ---- saving ----

bool clsPARAMSFO::IsLoadedFile(const std::string& path) const {
  if (filename_.empty()) return false;
  if (path == filename_) return true;
  std::error_code ec;
  return fs::equivalent(fs::path(path), fs::path(filename_), ec) && !ec;
}

bool clsPARAMSFO::Save(const std::string& filename) {
  saveError_.clear();
  const std::string target = filename.empty() ? filename_ : filename;
  if (target.empty()) return false;
  // A pipe, a device or a folder is never opened, neither to look at it nor to write: a pipe would hold
  // the program for good, a device would take the bytes or lose its node.
  if (const std::string kind = platform::fs::NonRegularKind(target); !kind.empty()) {
    saveError_ = "not a regular file (" + kind + ")";
    return false;
  }
  // No fields: nothing worth a file, and never in the place of one.
  if (count_ == 0) return false;
  // What was not read would be lost.
  if (!loadedWhole_ && IsLoadedFile(target)) return false;
  bool written = IsSfxName(target) ? SaveXml(target) : SaveBinary(target);
  if (written) Modified = false;
  return written;
}

std::string clsPARAMSFO::XmlRefusal() const {
  for (int i = 1; i <= count_; ++i) {
    const Field& f = fields_[static_cast<std::size_t>(i - 1)];
    const bool plainName = f.name.find_first_of("\"<&\t\r\n") == std::string::npos && XmlText(f.name, false);
    const std::string shown = plainName ? "\"" + f.name + "\"" : "number " + std::to_string(i);
    const std::string notText = "field " + shown +
                                " holds control characters or bytes that are not UTF-8 text, which the XML form "
                                "cannot carry";
    if (!plainName) return "the name of field " + shown + " holds characters the XML form cannot carry in a key";
    if (f.type == kInt32) {
      if (f.maxLen != 4)
        return "field " + shown + " is an int32 of " + std::to_string(f.maxLen) +
               " bytes; the XML form carries 4-byte numbers only";
    } else if (f.type == kUtf8) {
      const std::string text = util::ReplaceText(TrimNull(f.raw), "\r\n", "\n");
      if (!XmlText(text, false)) return notText;
      if (!XmlText(text, true))
        return "field " + shown + " holds a character beyond U+FFFF, which a utf8 text here cannot carry";
    } else if (f.type == kUtf8S) {
      std::string_view bytes(f.raw);
      while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
      if (bytes.find('\0') != std::string_view::npos)
        return "field " + shown + " holds binary data (NUL bytes inside its value), which the XML form cannot carry";
      if (!XmlText(bytes, false)) return notText;
    } else {
      return "field " + shown + " has the format code " + std::to_string(f.type) +
             ", which the XML form has no name for";
    }
  }
  return {};
}

bool clsPARAMSFO::SaveXml(const std::string& path) {
  if (!XmlRefusal().empty()) return false;
  static const std::string kMdash = util::EncodeUtf8(u"\u2014");
  static const std::string kNdash = util::EncodeUtf8(u"\u2013");
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n";
  out += "<paramsfo add_hidden=\"false\">\r\n";
  for (int i = 1; i <= count_; ++i) {
    const Field& f = fields_[static_cast<std::size_t>(i - 1)];
    std::string text;
    const char* format = "utf8";
    if (f.type == kInt32) {
      format = "int32";
      text = std::to_string(ValueNumber(i));
    } else if (f.type == kUtf8) {
      // The text as the field holds it, up to its NUL, blanks included; on the UTF-8 bytes, which gives the
      // same result as on the text: every pattern is ASCII or one whole character's bytes.
      text = util::ReplaceText(TrimNull(f.raw), "\r\n", "\n");
      text = util::ReplaceText(text, "&amp;", "&", util::TextCompare);
      text = util::ReplaceText(text, "&", "&amp;");
      text = util::ReplaceText(text, ">", "&gt;");
      text = util::ReplaceText(text, "<", "&lt;");
      text = util::ReplaceText(text, "\"", "&quot;");
      text = util::ReplaceText(text, "^", "&circ;");
      text = util::ReplaceText(text, "~", "&tilde;");
      text = util::ReplaceText(text, kMdash, "&mdash;");
      text = util::ReplaceText(text, kNdash, "&ndash;");
      text = EscapeControls(std::move(text));
    } else {
      // utf8-S: the bytes without the NUL padding, markup escaped and nothing else changed.
      format = "utf8-S";
      std::string_view bytes(f.raw);
      while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
      text = util::ReplaceText(bytes, "&", "&amp;");
      text = util::ReplaceText(text, ">", "&gt;");
      text = util::ReplaceText(text, "<", "&lt;");
      text = util::ReplaceText(text, "\"", "&quot;");
      text = EscapeControls(std::move(text));
    }
    out += "  <param key=\"";
    out += f.name;
    out += "\" fmt=\"";
    out += format;
    out += "\" max_len=\"";
    out += std::to_string(f.maxLen);
    out += "\">";
    out += text;
    out += "</param>\r\n";
  }
  out += "</paramsfo>\r\n";
  out += "\r\n";
  saveError_ = ReplaceFile(path, out);
  return saveError_.empty();
}

bool clsPARAMSFO::SaveBinary(const std::string& path) {
  if (image_.empty()) return false;
  // A bare image never takes the place of a whole container.
  if (ReadRange(path, 0, 4) == magicPBP_) return false;
  saveError_ = ReplaceFile(path, image_);
  return saveError_.empty();
}

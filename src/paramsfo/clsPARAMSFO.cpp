#include "paramsfo/clsPARAMSFO.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <system_error>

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

// Replaces the file only once the new content is complete: a failed write leaves the old file as it was.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  fs::path target(path);
  std::random_device rd;
  fs::path temp = target;
  temp += ".tmp-" + std::to_string(rd()) + std::to_string(rd());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  return true;
}

}  // namespace

clsPARAMSFO::clsPARAMSFO() : magicPSF_(std::string("\0PSF", 4)), magicPBP_(std::string("\0PBP", 4)) {}

void clsPARAMSFO::Clear() {
  filename_.clear();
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
  std::size_t k = 0;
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
  static const std::string kCategoryShape("[0-9A-Z][0-9A-Z]\0*", 19);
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
  if (U32At(img, 12) == aligned) {
    start = aligned;
  } else {
    for (std::size_t shift = 0; shift < 32; ++shift)
      if (accepted(K + shift)) {
        start = K + shift;
        break;
      }
  }
  for (std::size_t i = 0; i < n; ++i) {
    fields_[i].dataPos = static_cast<std::int64_t>(start + offsetOf[i]) + 1;
    fields_[i].raw = std::string(rawAt(i, start));
  }
}

void clsPARAMSFO::LoadXml(const std::string& path) {
  double length = FileLengthEx(path);
  if (!(length > 0)) return;
  const std::string content = ReadRange(path, 0, static_cast<std::uint64_t>(length));
  static const std::string kShape = "<param key=\"*\" fmt=\"*\" max_len=\"*\">*</param>";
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
  static const std::string kMdash = util::EncodeUtf8(u"\u2014");
  static const std::string kNdash = util::EncodeUtf8(u"\u2013");

  int matching = 0;
  for (std::string& line : util::SplitText(content, "\r\n")) {
    std::replace(line.begin(), line.end(), '\t', ' ');
    std::size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    std::size_t e = line.find_last_not_of(' ');
    std::string_view trimmed = std::string_view(line).substr(b, e - b + 1);
    if (!util::WildcardMatch(util::LowerAscii(trimmed), kShape)) continue;
    // The object holds 255 fields; later lines are neither stored nor counted.
    if (matching >= kMaxFields) break;
    Field& f = fields_[static_cast<std::size_t>(matching++)];
    std::string_view rest = trimmed;
    f.name = takeQuoted(rest);
    f.type = util::LowerAscii(takeQuoted(rest)) == "int32" ? kInt32 : kUtf8;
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
    v = util::ReplaceText(v, "&amp;", "&", util::TextCompare);
    f.raw = util::ReplaceText(v, "\n", "\r\n");
  }
  count_ = matching;
  IsSFX = true;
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

void clsPARAMSFO::value(const SfoItem& item, const std::u16string& newvalue) {
  int index = Resolve(item);
  if (!item.IsIndex() && item.Text() == "CONTENT_ID" && FindField("CONTENT_ID") == 0) {
    if (!AddField("CONTENT_ID", newvalue, 48, kUtf8)) return;
    index = count_;
  }
  if (index < 1 || index > count_) return;
  Modified = true;
  Field& f = fields_[static_cast<std::size_t>(index - 1)];
  // The caller's text stays as it is; only the stored bytes are UTF-8.
  const std::string bytes =
      f.type == kUtf8 ? util::EncodeUtf8(ReplaceU16(newvalue, u"\r\n", u"\n")) : Narrow(newvalue);
  if (IsSFX) {
    f.raw = bytes;
    return;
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
  // The value area only, never beyond the end of the image; the index entry stays as it was.
  if (f.dataPos >= 1 && static_cast<std::size_t>(f.dataPos - 1) < image_.size()) {
    std::size_t at = static_cast<std::size_t>(f.dataPos - 1);
    std::size_t n = std::min({raw.size(), static_cast<std::size_t>(f.maxLen), image_.size() - at});
    image_.replace(at, n, raw, 0, n);
  }
  f.raw = std::string(Slice(image_, f.dataPos >= 1 ? static_cast<std::size_t>(f.dataPos - 1) : image_.size(),
                            static_cast<std::size_t>(f.maxLen)));
}

bool clsPARAMSFO::AddField(const std::string& FieldName, const std::u16string& FieldValue, std::int32_t FieldMaxLen,
                           std::int32_t FieldDataType) {
  if (count_ >= kMaxFields) return false;
  if (IsSFX) {
    // An XML object has no image to extend: build one from all its fields and the new one.
    const bool modified = Modified;
    std::vector<Pending> all = Snapshot(0);
    all.push_back(Pending{FieldName, FieldValue, FieldMaxLen, FieldDataType});
    Rebuild(all);
    Modified = modified;
    return true;
  }
  AppendFields({Pending{FieldName, FieldValue, FieldMaxLen, FieldDataType}});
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
    std::string value = p.type == kUtf8 ? util::EncodeUtf8(p.text) : Narrow(p.text);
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
    const std::int64_t used =
        p.type == kInt32 ? q.maxLen : std::min<std::int64_t>(static_cast<std::int64_t>(q.value.size()) + 1, q.maxLen);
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
    // An int32 field goes over as its number, whatever its width (its raw bytes read as text would give 0).
    std::u16string text = f.type == kInt32 ? Widen(std::to_string(ValueNumber(i))) : value(i);
    out.push_back(Pending{f.name, std::move(text), f.maxLen, f.type});
  }
  return out;
}

void clsPARAMSFO::Rebuild(const std::vector<Pending>& fields) {
  std::string keep = filename_;
  Clear();
  if (!fields.empty()) AppendFields(fields);
  if (fields.empty()) {
    // No fields: the header of an empty image.
    image_ = magicPSF_ + std::string("\x01\x01\0\0", 4) + LongToBytes(20) + LongToBytes(20) + LongToBytes(0);
  }
  filename_ = keep;
}

void clsPARAMSFO::DeleteField(const SfoItem& item) {
  int index = Resolve(item);
  if (index < 1 || index > count_) return;
  std::vector<Pending> rest = Snapshot(index);
  std::string keep = filename_;
  Clear();
  if (!rest.empty()) AppendFields(rest);
  filename_ = keep;
  Modified = true;
}

void clsPARAMSFO::RebuildImage() {
  const bool modified = Modified;
  Rebuild(Snapshot(0));
  Modified = modified;
}

// ---- saving ----

bool clsPARAMSFO::Save(const std::string& filename) {
  const std::string target = filename.empty() ? filename_ : filename;
  if (target.empty()) return false;
  bool written = IsSfxName(target) ? SaveXml(target) : SaveBinary(target);
  if (written) Modified = false;
  return written;
}

bool clsPARAMSFO::SaveXml(const std::string& path) {
  static const std::string kMdash = util::EncodeUtf8(u"\u2014");
  static const std::string kNdash = util::EncodeUtf8(u"\u2013");
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n";
  out += "<paramsfo add_hidden=\"false\">\r\n";
  for (int i = 1; i <= count_; ++i) {
    const Field& f = fields_[static_cast<std::size_t>(i - 1)];
    std::string text;
    if (f.type != kUtf8) {
      text = Narrow(ValueTrim(i));
    } else {
      // On the UTF-8 bytes, which gives the same result as on the text: every pattern is ASCII or one whole
      // character's bytes.
      text = util::EncodeUtf8(ValueTrim(i));
      text = util::ReplaceText(text, "&amp;", "&", util::TextCompare);
      text = util::ReplaceText(text, "&", "&amp;");
      text = util::ReplaceText(text, ">", "&gt;");
      text = util::ReplaceText(text, "<", "&lt;");
      text = util::ReplaceText(text, "\"", "&quot;");
      text = util::ReplaceText(text, "^", "&circ;");
      text = util::ReplaceText(text, "~", "&tilde;");
      text = util::ReplaceText(text, kMdash, "&mdash;");
      text = util::ReplaceText(text, kNdash, "&ndash;");
    }
    out += "  <param key=\"";
    out += f.name;
    out += "\" fmt=\"";
    out += f.type == kInt32 ? "int32" : "utf8";
    out += "\" max_len=\"";
    out += std::to_string(f.maxLen);
    out += "\">";
    out += text;
    out += "</param>\r\n";
  }
  out += "</paramsfo>\r\n";
  out += "\r\n";
  return ReplaceFile(path, out);
}

bool clsPARAMSFO::SaveBinary(const std::string& path) {
  if (image_.empty()) return false;
  // A bare image never takes the place of a whole container.
  if (ReadRange(path, 0, 4) == magicPBP_) return false;
  return ReplaceFile(path, image_);
}

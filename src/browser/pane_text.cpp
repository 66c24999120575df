/*
 * Turns sizes, dates and paths into the texts the file pane shows, and works out whether a path
 * lies in or above the backup's state folder. The two folder tests bring both paths to one native
 * spelling through Plain and then compare them as strings, so callers may pass either kind of
 * separator. An empty path on either side makes both tests false. Nothing is kept between calls.
 */
#include "browser/pane_text.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "ftp/clsFTP.h"
#include "platform/filesystem.h"
#include "util/text.h"
#include "util/wildcard.h"

namespace browser {
namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string FormatSize(std::int64_t bytes) {
  const bool negative = bytes < 0;
  // Adding 1 before the negation and again after it keeps the smallest int64 in range; negating
  // that value directly would overflow.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(-(bytes + 1)) + 1 : static_cast<std::uint64_t>(bytes);
  const std::string digits = std::to_string(magnitude);
  std::string out = negative ? "-" : "";
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A comma goes in where a multiple of three digits is left: 1234567 has n = 7, so commas come
    // before i = 1 and i = 4.
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::int64_t SizeFromText(std::string_view text) {
  std::int64_t value = 0;
  bool negative = false;
  for (char c : text) {
    if (c == '-' && value == 0) negative = true;
    if (c < '0' || c > '9') continue;
    // Stops before another digit could overflow, so an overlong number keeps only its leading
    // digits.
    if (value > (INT64_MAX - 9) / 10) break;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::string FormatDate(const util::DateTime& when) {
  const util::DateTime::Fields f = when.Civil();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", f.year, f.month, f.day, f.hour, f.minute);
  return text;
}

int IconFor(std::string_view name, bool isFolder) {
  if (isFolder) return 1;
  if (util::WildcardMatch(name, "*.pkg")) return 5;
  static const std::vector<std::string> kVideo = {"*.avi", "*.mkv", "*.divx", "*.xvid", "*.mp4", "*.mpg"};
  if (util::MatchesAny(util::LowerAscii(name), kVideo)) return 6;
  return 4;
}

std::string WithoutDoubledBackslashes(const std::string& localPath) {
  // The two leading backslashes of a share are set aside and put back, because the loop below
  // would fold them into one.
  if (util::StartsWith(localPath, "\\\\")) return "\\\\" + WithoutDoubledBackslashes(localPath.substr(2));
  std::string out;
  out.reserve(localPath.size());
  for (char c : localPath) {
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out += c;
  }
  return out;
}

std::string Shown(const std::string& path) {
  if (!clsFTP::IsLocalPath(path)) return path;
  return platform::fs::ForDisplay(WithoutDoubledBackslashes(path));
}

namespace {

// The native spelling without doubled or trailing separators, for comparing local paths.
std::string Plain(const std::string& localPath) {
  std::string native = platform::fs::ToNative(WithoutDoubledBackslashes(localPath));
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

std::string StateFolderOf(const std::string& backupFolder) {
  std::string base = Plain(backupFolder);
  if (base.empty()) return base;
  // Plain leaves a closing slash only on the root, so "/" gives "/.tessaly" and "/data" gives
  // "/data/.tessaly".
  if (base.back() != '/') base += '/';
  return base + kStateFolderName;
}

}  // namespace

bool InStateFolder(const std::string& backupFolder, const std::string& localPath) {
  const std::string state = StateFolderOf(backupFolder);
  const std::string path = Plain(localPath);
  if (state.empty() || path.empty()) return false;
  // The slash after the state folder keeps a neighbour such as "/data/.tessaly2" from matching.
  return path == state || util::StartsWith(path, state + "/");
}

bool HoldsStateFolder(const std::string& backupFolder, const std::string& localPath) {
  const std::string state = StateFolderOf(backupFolder);
  std::string path = Plain(localPath);
  if (state.empty() || path.empty()) return false;
  // Without the closing slash "/data/back" would count as a parent of "/data/backup/.tessaly".
  if (path.back() != '/') path += '/';
  return util::StartsWith(state, path);
}

std::string CleanFileName(const std::string& text) {
  std::string s = Trim(text);
  static const char* const kUnwanted[] = {"/", "\\", ":", "*", "?", "\"", ">", "<", "|",
                                          "\xE2\x84\xA2", "\xC2\xAE", "\xC2\xA9"};
  for (const char* c : kUnwanted) s = util::ReplaceText(s, c, " ");
  // Each pass halves a run of blanks: four become two here and one in the next pass.
  s = util::ReplaceText(s, "  ", " ");
  s = util::ReplaceText(s, "  ", " ");
  return Trim(s);
}

}  // namespace browser

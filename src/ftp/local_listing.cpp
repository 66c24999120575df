// clsFTP: the local branch of the listing engine, with the content search of text files.
#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/clsFTP.h"
#include "ftp/detail.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "util/text.h"
#include "util/wildcard.h"

namespace fs = platform::fs;

namespace {

// Extensions whose files the content search reads (an empty extension counts as text too).
constexpr std::array<std::string_view, 74> kTextExtensions = {
    "txt",  "ini",   "prn",   "log",  "md5",  "sha1", "sfv",    "nfo",  "json", "sql",  "bas",  "cls",
    "frm",  "nsi",   "vbp",   "c",    "d",    "h",    "mak",    "mk",   "cpp",  "cg",   "sln",  "xml",
    "htm",  "html",  "sfx",   "asp",  "aspx", "php",  "shtml",  "shtm", "css",  "mht",  "mhtm", "mhtml",
    "inc",  "dlc",   "vcproj", "xsd", "doc",  "docx", "docm",   "wri",  "rtf",  "wps",  "dot",  "xls",
    "xlsx", "xlsm",  "xltm",  "xlsb", "csv",  "xlam", "slk",    "dif",  "xla",  "xlt",  "ppt",  "pps",
    "pptx", "ppsx",  "ppa",   "pptm", "potm", "potx", "ppam",   "pdf",  "sfo",  "did",  "sc",   "bat",
    "cmd",  "btm"};

// The comparison is exact, so the caller passes the extension in lower case and without its dot,
// as the table holds it.
bool IsTextExtension(const std::string& ext) {
  if (ext.empty()) return true;
  for (std::string_view e : kTextExtensions)
    if (e == ext) return true;
  return false;
}

// The enumeration pattern is the caller's pattern followed by ".*", read the way the host's file
// enumeration reads it: letter case ignored, and a trailing ".*" also matching a name without that dot.
bool NameFits(const std::string& name, const std::string& pattern) {
  // These two accept names without a dot as well; matched as a plain wildcard, "*.*" would reject
  // "Makefile".
  if (pattern == "*" || pattern == "*.*") return true;
  const std::string n = util::LowerAscii(name);
  const std::string p = util::LowerAscii(pattern);
  // With the pattern "readme", the first test accepts "readme.md" and the second accepts "readme"
  // itself.
  return util::WildcardMatch(n, p + ".*") || util::WildcardMatch(n, p);
}

// The first `limit` bytes of a file as text: 8-bit as they are, or UTF-16 LE (with its mark) as UTF-8.
bool ReadTextStart(const std::string& path, std::int64_t limit, std::string& text) {
  text.clear();
  if (!fs::Stat(path).special.empty()) return false;  // a pipe (or a link to one) is never opened
  std::ifstream file(fs::ToNative(path), std::ios::binary);
  if (!file.is_open()) return false;
  if (limit > 0) {
    text.resize(static_cast<std::size_t>(limit));
    file.read(text.data(), static_cast<std::streamsize>(limit));
    if (file.bad()) return false;
    text.resize(static_cast<std::size_t>(file.gcount()));
  }
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
    std::u16string wide;
    wide.reserve(text.size() / 2);
    for (std::size_t i = 2; i + 1 < text.size(); i += 2)
      wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i]) |
                                           (static_cast<unsigned char>(text[i + 1]) << 8)));
    text = util::EncodeUtf8(wide);
  }
  return true;
}

}  // namespace

void clsFTP::ListLocalDirectory(const std::string& path, const ListingOptions& how) {
  // The subfolders are collected in full first: the host's enumeration cannot nest.
  std::vector<std::string> subfolders;
  for (const fs::DirEntry& e : fs::Enumerate(path, "*.*"))
    if (e.info.isFolder) subfolders.push_back(NormalizeFTPPath(path + e.name, "/"));

  auto recurse = [&]() {
    for (const std::string& sub : subfolders) {
      if (window_) window_->AnimateGUI();
      platform::events::PumpEvents(400);
      if (CancelOperation) return false;
      ListDirectory(sub, how);
    }
    return true;
  };

  if (how.Recursive && how.Find.empty() && !recurse()) return;
  if (!how.Recursive && window_) window_->AddTreeNode(path);

  const std::string forward = util::ReplaceText(path, "\\", "/");
  bool cancelEntry = false;  // one for the whole call: a window that sets it ends this folder's files

  if (how.IncludeFolders && how.FireEvents && window_) {
    for (const std::string& sub : subfolders) {
      std::string name = sub.size() > forward.size() ? sub.substr(forward.size()) : std::string();
      if (!name.empty() && name.back() == '\\') name.pop_back();
      util::DateTime date = fs::Stat(sub + ".").modified;
      std::string entry = forward + name + "/";
      std::int64_t size = 0;
      bool isFind = false;
      if (how.Find.empty()) {
        window_->DirEntryAdded(entry, size, date, isFind, cancelEntry);
      } else if (how.FindIsExpression ? MatchFilter(name, how.Find, 0, date, true)
                                      : util::WildcardMatch(util::LowerAscii(name), how.Find)) {
        isFind = true;
        window_->DirEntryAdded(entry, size, date, isFind, cancelEntry);
      }
    }
  }

  const bool contentSearch = how.FindIsExpression && util::WildcardMatch(how.Find, "[*]\"*\"[*]");
  std::string phrase;
  if (contentSearch) phrase = util::LowerAscii(how.Find).substr(2, how.Find.size() - 4);

  for (const fs::DirEntry& e : fs::Enumerate(path, "*")) {
    if (!NameFits(e.name, how.pattern)) continue;
    const std::string& name = e.name;
    if (!e.info.special.empty()) {
      // Only files and folders are listed; a pipe, a socket or a device is named once and left alone.
      if (window_) window_->EntrySkipped(path + name, ftp::detail::NotRead(e.info.special), false);
      continue;
    }
    const bool skip = how.IncludeFoldersOnly || (e.info.isFolder && how.IncludeFolders);
    if (!skip) {
      ftpfiles.Add(name);
      std::int64_t size = FileLengthEx(path + name);
      if (how.FireEvents && window_) {
        util::DateTime date = fs::Stat(path + name).modified;
        std::string entry = forward + name;
        bool isFind = false;
        if (how.Find.empty()) {
          window_->DirEntryAdded(entry, size, date, isFind, cancelEntry);
        } else if (!how.FindIsExpression) {
          if (util::WildcardMatch(util::LowerAscii(name), how.Find)) {
            isFind = true;
            window_->DirEntryAdded(entry, size, date, isFind, cancelEntry);
          }
        } else if (MatchFilter(name, how.Find, size, date, false)) {
          isFind = true;
          window_->DirEntryAdded(entry, size, date, isFind, cancelEntry);
        } else if (contentSearch && IsTextExtension(util::LowerAscii(ExtractExt(name)))) {
          // Only text-like files are opened; an image or an archive (.iso, .pkg ...) never is.
          if (platform::events::KeyDown(platform::events::Key::Escape)) {
            CancelOperation = true;
          } else {
            std::string text;
            const std::int64_t limit = std::min<std::int64_t>(size, SearchMaxFileSize);
            if (ReadTextStart(path + name, limit, text)) {
              if (platform::events::KeyDown(platform::events::Key::Escape)) {
                CancelOperation = true;
              } else if (util::LowerAscii(text).find(phrase) != std::string::npos) {
                text = std::string();
                util::DateTime modified = fs::Stat(path + name).modified;
                isFind = true;
                window_->DirEntryAdded(entry, size, modified, isFind, cancelEntry);
              }
            }
          }
        }
      }
      ftpsizes.Remove(name);
      ftpsizes.Add(size, name);
    }
    if (cancelEntry) break;
    if (CancelOperation) return;
    if (window_) window_->AnimateGUI();
    if (!how.Find.empty() && window_) window_->ShowProgress(ftp::detail::SearchProgress(ftpfiles.Count()));
  }

  if (how.Recursive && !how.Find.empty()) recurse();
}

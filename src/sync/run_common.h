#pragma once
// What the parts of a sync share: the tags of their pool jobs, the parts of their messages, and the console
// path's folder and name.
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_set>

#include "ftp/detail.h"
#include "platform/filesystem.h"
#include "util/messages.h"

namespace tsync::run {

// Tags of the pool's jobs, by who submitted them (results are handed back by tag).
constexpr std::uint64_t kWalkTags = 1;
constexpr std::uint64_t kExactTags = 1ULL << 48;
constexpr std::uint64_t kTaskTags = 1ULL << 50;
constexpr std::uint64_t kRelistTags = 1ULL << 52;
constexpr std::uint64_t kFolderTags = 1ULL << 54;
constexpr std::uint64_t kSlotBits = 4;  // up to 16 files at once

// The connection slot a file's job moves in.
inline int SlotOf(std::uint64_t tag) { return static_cast<int>((tag - kTaskTags) & ((1u << kSlotBits) - 1)); }
// A job of a file in flight (not a walk's, an MDTM's, a relisting's or a folder's).
inline bool TaskTag(std::uint64_t tag) { return tag >= kTaskTags && tag < kRelistTags; }

using util::Message;
// Parts of a message: a value as it stands; a console path, a local path as a person reads them; text another
// layer composed; a count in words.
inline Message V(std::string value) { return Message::Value(std::move(value)); }
inline Message PathV(const std::string& consolePath) { return V(ftp::detail::Printable(consolePath)); }
inline Message ShownV(const std::string& programPath) {
  return V(ftp::detail::Printable(platform::fs::ForDisplay(programPath)));
}
inline Message C(std::string english) { return Message::Composed(std::move(english)); }
inline Message Counted(std::int64_t n, const char* one, const char* many) {
  return Message::OfN(n == 1 ? one : many, n);
}

inline std::string FolderOf(const std::string& consolePath) {
  return consolePath.substr(0, consolePath.rfind('/') + 1);
}
inline std::string NameOf(const std::string& consolePath) { return consolePath.substr(consolePath.rfind('/') + 1); }
inline bool Under(const std::string& path, const std::string& folder) {
  return path.compare(0, folder.size(), folder) == 0;
}

inline std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The temporary name beside a local file (program notation) that its bytes go to first.
std::string PartBeside(const std::string& localFile);

// Two local files with the same bytes.
bool SameBytes(const std::string& a, const std::string& b);

// The backup's folders a run has made (or found there), so that each is made once per sync, not again for
// every file that goes into it.
class MadeFolders {
 public:
  // The folders on the way to `localPath` (program notation; up to its last separator) made unless made
  // already; false when they cannot be.
  bool For(const std::string& localPath);

 private:
  std::unordered_set<std::string> made_;  // each with its trailing separator
};

}  // namespace tsync::run

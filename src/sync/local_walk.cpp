/*
 * Records what the backup holds under each root, keyed by console path, with a verdict for each
 * folder visited: Complete, Partial when an entry could not be identified, Failed when the folder
 * could not be read. Folder() reads a folder, sorts its entries through Take(), stores the verdict
 * and then descends into the subfolders found. The results gather in one LocalSide, and what is
 * left out or fails goes to the caller as a WalkNote. On the way, leftover part files are deleted
 * unless the caller keeps them.
 */
#include "sync/local_walk.h"

#include <cstring>

#include "ftp/detail.h"
#include "ftp/error_reasons.h"
#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "util/console_path.h"
#include "util/messages.h"

namespace tsync {
namespace fs = platform::fs;

namespace {

// Roots are depth 0, so a folder at depth 64 is still read and one at 65 fails.
constexpr int kMaxDepth = 64;

std::string Shown(const std::string& programPath) { return ftp::detail::Printable(fs::ForDisplay(programPath)); }

// Holds references to WalkLocal()'s arguments, so it must not outlive that call.
struct Walker {
  const std::string& backup;
  LocalSide& out;
  const std::function<void(const WalkNote&)>& note;
  const std::function<void()>& pump;
  bool removeLeftovers = true;
  const std::unordered_set<std::string>& keepParts;

  void Folder(const std::string& consoleFolder, int depth) {
    // Called once per folder, before it is read; an empty function is allowed.
    if (pump) pump();
    const std::string local = MirrorOf(backup, consoleFolder);
    std::vector<fs::ExactEntry> entries;
    if (!Read(consoleFolder, local, depth, entries)) return;
    Listed listed = Listed::Complete;
    std::vector<std::string> subfolders;
    // One unknown entry makes the folder Partial, yet the remaining entries are still taken.
    for (const fs::ExactEntry& e : entries)
      if (!Take(consoleFolder, local, e, subfolders)) listed = Listed::Partial;
    out.folders[consoleFolder] = listed;
    // The verdict above covers this folder's own entries; a subfolder that fails gets its own and
    // leaves the parent's unchanged.
    for (const std::string& sub : subfolders) Folder(sub, depth + 1);
  }

  // The folder's entries; false when there are none to take (a folder that is not there is complete: every
  // file of it is missing here; one that cannot be read has failed, and says why).
  bool Read(const std::string& consoleFolder, const std::string& local, int depth, std::vector<fs::ExactEntry>& entries) {
    const fs::ExactInfo self = fs::StatExact(local);
    // Only a clean "not there" counts as complete. Missing with an error falls through to the
    // failure below, so an unreadable folder is not mistaken for one whose files are gone.
    if (self.type == fs::EntryType::Missing && self.error == 0) {
      out.folders[consoleFolder] = Listed::Complete;
      return false;
    }
    util::Message why;
    int error = 0;
    // The order matters: a link is turned away before anything is listed through it, and the depth
    // is checked before the listing is made.
    if (self.type != fs::EntryType::Folder)
      why = self.type == fs::EntryType::Link ? util::Message(TS_NOOP("Messages", "a symbolic link, not followed"))
            : self.error                     ? util::Message::Composed(ftp::ReasonForSystemError(self.error, false))
                                             : util::Message(TS_NOOP("Messages", "not a folder"));
    else if (depth > kMaxDepth)
      why = TS_NOOP("Messages", "folders nested too deep");
    else if (!fs::ListExact(local, entries, &error))
      why = util::Message::Of(TS_NOOP("Messages", "cannot read the folder (%1)"),
                              {util::Message::Composed(ftp::ReasonForSystemError(error, false))});
    if (why.empty()) return true;
    out.folders[consoleFolder] = Listed::Failed;
    note(WalkNote::Failed(consoleFolder, Shown(local), why));
    return false;
  }

  // One entry of the folder: a file, a folder to walk, or one left out (with a line); false when what it is
  // cannot be known.
  bool Take(const std::string& consoleFolder, const std::string& local, const fs::ExactEntry& e,
            std::vector<std::string>& subfolders) {
    // keepParts is searched with this exact string, so its paths must be built the same way, with
    // a backslash before the name.
    const std::string path = local + "\\" + e.name;
    // Tested before the name check, so a part file never causes a note. A folder with such a name
    // is treated like any other.
    if (ftp::detail::IsPartName(e.name) && e.info.type == fs::EntryType::File) {
      // Left by a download that never finished: never data.
      if (removeLeftovers && !keepParts.count(path)) fs::RemoveFile(path);
      return true;
    }
    if (!util::IsLocalName(e.name)) {
      note(WalkNote::Skipping(consoleFolder + e.name, ftp::detail::Printable(fs::ToNative(local) + "/" + e.name),
                              TS_NOOP("Messages", "the name cannot be a console file name"), true));
      // Noted as a failure, but the entry is known, so the folder's listing does not become
      // Partial.
      return true;
    }
    switch (e.info.type) {
      case fs::EntryType::File:
        out.files[consoleFolder + e.name] = LocalFile{e.info.size, e.info.mtimeNs};
        return true;
      case fs::EntryType::Folder:
        // The trailing slash is needed because names are simply appended: "/a/" and "b" give
        // "/a/b/", and a file "c" in it "/a/b/c".
        subfolders.push_back(consoleFolder + e.name + "/");
        return true;
      case fs::EntryType::Link:
        note(WalkNote::Skipping(consoleFolder + e.name, Shown(path), TS_NOOP("Messages", "a symbolic link is not followed")));
        return true;
      case fs::EntryType::Other:
        note(WalkNote::Skipping(consoleFolder + e.name, Shown(path), TS_NOOP("Messages", "not a plain file")));
        return true;
      case fs::EntryType::Missing:
        // Gone between the listing and its stat, or unreadable: what it was is unknown.
        note(WalkNote::Failed(consoleFolder + e.name, Shown(path),
                              util::Message::Composed(ftp::ReasonForSystemError(e.info.error ? e.info.error : ENOENT, false))));
        // The one case that makes the folder Partial: a file of this name may exist, so its
        // absence from `files` proves nothing.
        return false;
    }
    return true;
  }
};

}  // namespace

// The line is composed first, while `why` is still whole; the return then moves it into the note.
WalkNote WalkNote::Failed(std::string path, std::string shown, util::Message why, bool failure) {
  util::Message line =
      util::Message::Of(TS_NOOP("Messages", "Failed %1: %2"), {util::Message::Value(std::move(shown)), why});
  return WalkNote{std::move(line), failure, std::move(path), std::move(why)};
}

WalkNote WalkNote::Skipping(std::string path, std::string shown, util::Message why, bool failure) {
  util::Message line =
      util::Message::Of(TS_NOOP("Messages", "Skipping %1: %2"), {util::Message::Value(std::move(shown)), why});
  return WalkNote{std::move(line), failure, std::move(path), std::move(why)};
}

// Trailing separators go from both sides before joining: a backup ending in two backslashes loses
// both, and "/data/x/" becomes "/data/x". A lone "/" is kept, so the console's root still has a
// path.
std::string MirrorOf(const std::string& backupFolder, const std::string& consolePath) {
  std::string local = backupFolder;
  while (!local.empty() && local.back() == '\\') local.pop_back();
  std::string_view rest = consolePath;
  if (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  return util::LocalMirror(local, rest);
}

// Each root must end in "/", since entry names are appended to it directly. `out` is added to, not
// cleared, and a root reached twice overwrites its earlier entries under the same keys.
void WalkLocal(const std::string& backupFolder, const std::vector<std::string>& roots, LocalSide& out,
               const std::function<void(const WalkNote&)>& note, const std::function<void()>& pump,
               bool removeLeftovers, const std::unordered_set<std::string>& keepParts) {
  Walker walker{backupFolder, out, note, pump, removeLeftovers, keepParts};
  for (const std::string& root : roots) walker.Folder(root, 0);
}

}  // namespace tsync

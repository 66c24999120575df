#pragma once
// The backup's side of the folders being synced: every file below the mirror of each folder, as lstat sees
// it. Linked folders are never entered and linked files never sent; names that cannot be console names are
// left out (and count as failures); unfinished downloads of an earlier run are removed.
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "sync/model.h"
#include "util/messages.h"

namespace tsync {

// What a walk says of an entry it could not take: its log line and, for a failure of the run, what failed
// and why.
struct WalkNote {
  util::Message line;
  bool failure = false;  // counts as a failure of the run
  std::string path;      // the console path it is about (a folder with its trailing "/")
  util::Message reason;

  // "Failed <shown>: <why>" and "Skipping <shown>: <why>", where shown is how the line writes the entry (the
  // console path, or the backup's own path).
  static WalkNote Failed(std::string path, std::string shown, util::Message why, bool failure = true);
  static WalkNote Skipping(std::string path, std::string shown, util::Message why, bool failure = false);
};

// backupFolder in program notation without a trailing separator; roots are console folders ("/dev_hdd0/x/").
// pump runs between folders (the window's events). removeLeftovers false leaves unfinished downloads in
// place (a preview); they are never taken for data either way. keepParts: the ones (program notation) a
// cut-off fetch goes on from, left in place too.
void WalkLocal(const std::string& backupFolder, const std::vector<std::string>& roots, LocalSide& out,
               const std::function<void(const WalkNote&)>& note, const std::function<void()>& pump = {},
               bool removeLeftovers = true, const std::unordered_set<std::string>& keepParts = {});

// The local mirror of a console path (program notation), one separator between the backup folder and the
// console path and none at the end.
std::string MirrorOf(const std::string& backupFolder, const std::string& consolePath);

}  // namespace tsync

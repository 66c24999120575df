#pragma once
// The backup folder's side of a run: its lock, the state of the last sync (open for writing, or read all at
// once by a preview), and the versions folder the copies a sync replaces go to.
#include <memory>
#include <string>

#include "platform/disk_checks.h"
#include "sync/run_common.h"
#include "sync/run_facts.h"
#include "sync/state_db.h"
#include "sync/versions.h"

namespace tsync {

class RunBook;

class RunStore {
 public:
  RunBook& book;
  LastSync& last;
  ConsoleKnown& known;
  std::unique_ptr<platform::fs::ExclusiveLock> folderLock;
  std::unique_ptr<StateDb> db;
  std::unique_ptr<Versions> versions;  // a sync's (not a preview's), once the state is open
  run::MadeFolders folders;            // the backup's folders made by this run (the versions' included)

  RunStore(RunBook& book, LastSync& last, ConsoleKnown& known) : book(book), last(last), known(known) {}

  // The lock of the backup folder, its state open for writing and its versions folder writable, or the one
  // line that says why the sync cannot begin (false). A preview only reads the state.
  bool Open();

 private:
  // A preview reads the last sync's record as a sync would, all at once, and writes nothing (not even the
  // file). It keeps no connection open while it lists: the window may write the database meanwhile.
  void OpenToRead();
  void Read(StateDb& state);
  // The lock in `folder`; false when another Tessaly holds it (said). lockError: why none was taken.
  bool Lock(const std::string& folder, int& lockError, bool& lockUnsupported);
  // "Cannot write the sync's state in <where>: <why>; nothing was copied" (false).
  bool Cannot(const std::string& where, const util::Message& why, bool space);
  // The versions folder is a folder that takes writes (or is not there yet).
  bool VersionsWritable();
};

}  // namespace tsync

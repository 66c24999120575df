/*
 * Saves the console's copy of a file as a local version in two steps around a transfer. Fetch
 * chooses the final place and a temporary name in the InFlight record and starts the download;
 * Place, given that job's result, relies on both names to move the file in and note it.
 */
#include "sync/console_copies.h"

#include "platform/filesystem.h"
#include "sync/console_walk.h"
#include "sync/run_book.h"
#include "sync/run_common.h"
#include "sync/run_store.h"

namespace tsync {
namespace fs = platform::fs;
using namespace run;

void ConsoleCopies::Fetch(InFlight& t) {
  t.versionPlace = store.versions->PlaceFor(t.e->path);
  store.folders.For(t.versionPlace);
  t.temp = PartBeside(t.versionPlace);
  runner.Get(t, t.e->path, t.temp);
}

// (The copy of a conflict left unsettled comes back at every sync.)
bool ConsoleCopies::Place(InFlight& t, const platform::inet::JobResult& r) {
  if (!r.ok) {
    runner.TaskFailed(t, Message::Of(TS_NOOP("Messages", "cannot keep the console's copy as a version: %1"),
                                     {C(ConsoleWalk::ErrorText("FtpGetFile", r))}));
    return false;
  }
  if (!fs::RenameFile(t.temp, t.versionPlace)) {
    runner.TaskFailed(t, Message::Of(TS_NOOP("Messages", "cannot keep the console's copy as a version in %1"),
                                     {ShownV(t.versionPlace)}));
    return false;
  }
  // The temporary name is gone after the rename. Both failure returns above come before this, with
  // t.temp still set.
  t.temp.clear();
  Versions& versions = *store.versions;
  std::string hash = r.hash;
  if (const std::string same = versions.SameAsKept(t.e->path, t.versionPlace, r.bytes, &hash); !same.empty()) {
    // The rename has already made a second file, so the duplicate is removed and t.versionPlace
    // points at the one kept earlier.
    fs::RemoveFile(t.versionPlace);
    t.versionPlace = same;
    runner.book.host.Log(Message::Of(TS_NOOP("Messages", "The console's copy is kept already as %1"), {ShownV(same)}));
    return true;
  }
  versions.Note(t.e->path, t.versionPlace,
                t.conflict ? TS_NOOP("Messages", "conflict") : TS_NOOP("Messages", "replaced by an upload"), r.bytes,
                hash);
  runner.book.host.Log(Message::Of(TS_NOOP("Messages", "Kept the console's copy as %1"), {ShownV(t.versionPlace)}));
  return true;
}

}  // namespace tsync

/*
 * Loads what earlier syncs stored about files and console, and stores what this run learns of the
 * console. The Read methods fill memory from the state database, and the Forget methods empty it
 * again for a different console. MDTM answers for a named path end up in exact, where one with no
 * usable time keeps an empty entry. The findings on clock, time basis and renaming go to the
 * database under the keys that ConsoleKnown::Read looks up in a later run.
 */
#include "sync/run_facts.h"

#include <algorithm>
#include <cstdlib>

#include "ftp/detail.h"
#include "sync/run_book.h"
#include "sync/run_common.h"

namespace tsync {
namespace inet = platform::inet;
using namespace run;

bool Sides::ListedThere(const std::string& folder, Listed listed) const {
  return listed != Listed::Failed && std::find(missingRoots.begin(), missingRoots.end(), folder) == missingRoots.end();
}

void LastSync::Read(StateDb& state, const std::vector<std::string>& roots) {
  records = state.LoadRecords(roots);
  syncedFolders = state.SyncedFolders(roots);
  previewPending = state.PendingRows();
  knownConsole = state.Meta("console");
}

const Record* LastSync::RecordOf(const std::string& path) const {
  auto old = records.find(path);
  return old == records.end() ? nullptr : &old->second;
}

void LastSync::Forget() {
  records.clear();
  previewPending.clear();
  syncedFolders.clear();
}

void ConsoleKnown::Read(StateDb& state) {
  if (const auto b = TimeBasis::FromText(state.Meta("basis"))) {
    clock.basis = *b;
    clock.basisKnown = true;
  }
  const std::string off = state.Meta("clock");
  clock.off = off.empty() ? 0 : std::strtoll(off.c_str(), nullptr, 10);
  if (clock.off != 0) book.host.Log(clock.OffLine());
  // A stored "no" only raises a doubt: canRename stays as it is, so this run does not give up
  // renaming on the old finding alone.
  renameDoubted = state.Meta("rename") == "no";
}

void ConsoleKnown::Forget() {
  clock.basisKnown = false;
  clock.basis = TimeBasis::Local;
  clock.off = 0;
  canRename = true;
  renameDoubted = false;
}

std::optional<ConsoleTime> ConsoleKnown::TookMdtm(const std::string& path, const MdtmAnswer& a) {
  const std::int64_t now = NowSeconds();
  if (!path.empty()) {
    exact[path] = a.time;
    exactAt[path] = now;
  }
  if (!a.time && !a.unusable.empty() && !mdtmSaid) {
    mdtmSaid = true;
    book.host.Log(Message::Of(TS_NOOP("Messages",
                                      "The console's MDTM answers give no usable time (\"%1\"); files whose listed "
                                      "minute cannot settle it are judged by the last sync's record and their contents"),
                              {V(ftp::detail::Printable(a.unusable))}));
  }
  return a.time;
}

void ConsoleKnown::AskExact(const std::vector<std::string>& paths) {
  std::size_t running = 0;
  std::vector<std::string> asked;
  for (const std::string& path : paths) {
    if (exact.count(path)) continue;
    inet::Job job;
    job.kind = inet::JobKind::Commands;
    // The offset from kExactTags is the path's index in asked: the third path gets kExactTags + 2,
    // and a result finds its path again in whatever order it arrives.
    job.tag = kExactTags + asked.size();
    job.commands = {"MDTM " + path};
    job.accept = {""};
    asked.push_back(path);
    book.pool->Submit(std::move(job));
    ++running;
  }
  book.Drain(running, [&](inet::JobResult& r) {
    const std::size_t i = static_cast<std::size_t>(r.tag - kExactTags);
    if (r.tag < kExactTags || i >= asked.size()) return;
    // A failed job that still brought replies is an answer too; one without gets an empty entry in
    // exact and no time in exactAt.
    if (r.ok || !r.replies.empty()) TookMdtm(asked[i], MdtmReply(r));
    else exact[asked[i]] = std::nullopt;
    if (r.connectionLost) book.connectionLost = true;
  });
}

void ConsoleKnown::DetectBasis(const ConsoleTime& written, std::int64_t from, std::int64_t to) {
  const ConsoleClock::Measured m = clock.Measure(written, from, to);
  if (m.sayOff) book.host.Log(clock.OffLine());
  if (m.storeOff && book.db) book.db->SetMeta("clock", std::to_string(clock.off));
  if (m.rightAgain) {
    // Empty text reads back in Read as an offset of 0.
    if (book.db) book.db->SetMeta("clock", "");
    book.host.Log(TS_NOOP("Messages", "The console's clock is right again; its times count again."));
  }
  if (m.learntBasis && book.db) book.db->SetMeta("basis", clock.basis.Text());
}

void ConsoleKnown::CannotRename() {
  // Later calls stop here, so the key is written and the line logged once, unless Forget sets
  // canRename again.
  if (!canRename) return;
  canRename = false;
  if (book.db) book.db->SetMeta("rename", "no");
  book.host.Log(
      TS_NOOP("Messages", "The console cannot rename files; files are sent under their own names from now on"));
}

}  // namespace tsync

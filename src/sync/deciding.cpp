#include "sync/deciding.h"

#include <algorithm>

#include "ftp/detail.h"
#include "sync/console_walk.h"
#include "sync/local_walk.h"
#include "sync/partial.h"
#include "sync/run_book.h"
#include "sync/run_common.h"

namespace tsync {
namespace inet = platform::inet;
using namespace run;

void Deciding::ListConsole() {
  ConsoleWalk walk(*book.pool, [this](const WalkNote& n) { book.Note(n); }, kWalkTags);
  // A preview writes nothing, and a mode without an upload leg writes nothing on the console.
  if (book.req.preview || !HasUpload(book.req.mode)) walk.LeaveLeftovers();
  // The parts cut-off sends go on from stay (those of PC copies still as they were).
  if (book.db && !book.req.preview) walk.KeepParts(SendPartsToKeep(*book.db, book.req.backupFolder));
  ConsoleWalkResult listed = walk.Run(
      book.req.roots, [this] { return book.Stop(); },
      [this](const std::string& root) {
        book.host.Log(Message::Of(TS_NOOP("Messages", "Retrieving %1"), {PathV(root)}));
        book.host.FolderStarted(root, true);
      });
  sides.console = std::move(listed.side);
  sides.lastListingReply = std::move(listed.lastReply);
  sides.walkEnd = NowSeconds();
  sides.consoleEntries = std::move(listed.entries);
  sides.missingRoots = std::move(listed.missing);
  sides.facts = listed.facts;
  // A machine listing's time of a file is as good as the answer to an MDTM asked at that moment.
  for (auto& [path, time] : listed.exact) known.exact[path] = time;
  for (const auto& [path, at] : listed.exactAt) known.exactAt[path] = at;
  if (listed.unreachable || listed.connectionLost)
    ListingCut(listed.unreachable.has_value(), listed.loginRefused,
               listed.unreachable ? &*listed.unreachable : nullptr);
}

void Deciding::ListingCut(bool unreachable, bool loginRefused, const inet::JobResult* failed) {
  book.connectionLost = true;
  if (unreachable) {
    const std::string why = ConsoleWalk::ErrorText("FtpFindFirstFile", *failed, book.req.pool.host, book.req.pool.port);
    book.RunFailed(Message::Of(loginRefused ? TS_NOOP("Messages", "Cannot log in to the console: %1; nothing was listed")
                                            : TS_NOOP("Messages", "Cannot reach the console: %1; nothing was listed"),
                               {C(why)}));
    return;
  }
  // Each folder whose listing was under way said so; what was never reached is said per checked folder.
  for (const std::string& root : book.req.roots) {
    bool reached = false;
    for (const auto& [folder, state] : sides.console.folders)
      if (Under(folder, root) && state != Listed::Failed) reached = true;
    if (!reached)
      book.Fail(root, loginRefused ? TS_NOOP("Messages", "the console refused the login; it was not listed")
                                   : TS_NOOP("Messages", "the console stopped answering; it was not listed"));
  }
}

bool Deciding::ListedAny() const {
  for (const auto& [folder, state] : sides.console.folders)
    if (state != Listed::Failed) return true;
  return false;
}

// Most of the recorded files there as they were: the same console (DHCP, a name instead of an address), and
// its records hold. Otherwise another console: its records say nothing of this one, and the sync decides as
// on a first sync. A run that listed nothing changes nothing.
void Deciding::JudgeConsole() {
  const std::string here = book.req.pool.host + ":" + std::to_string(book.req.pool.port);
  if (last.knownConsole == here) return;
  // A restore lists one folder, whose files it puts back for being other than the console's: no ground to
  // judge the console on; the next whole sync does.
  if (!book.req.putBack.empty()) return;
  std::int64_t seen = 0, same = 0;
  for (const auto& [path, record] : last.records) {
    const Presence presence = PresenceOf(sides.console, path);
    if (presence == Presence::Unknown) continue;
    ++seen;
    const auto file = sides.console.files.find(path);
    if (file != sides.console.files.end() && file->second.size == record.consoleSize &&
        file->second.listedText == record.consoleText)
      ++same;
  }
  const std::string& before = last.knownConsole;
  if (!before.empty() && seen == 0) return;  // nothing to judge by: judged at the next sync
  const bool stranger = !before.empty() && seen > 0 && same * 2 <= seen;
  if (!before.empty() && seen > 0) {
    book.host.Log(Message::Of(
        stranger ? TS_NOOP("Messages",
                           "%1 lists %2 of the %3 files of the last sync (with %4) as they were: another console, "
                           "so this sync decides as on a first sync.")
                 : TS_NOOP("Messages",
                           "%1 lists %2 of the %3 files of the last sync (with %4) as they were: the same console; "
                           "its records are kept."),
        {V(here), V(std::to_string(same)), V(std::to_string(seen)), V(before)}));
  }
  if (stranger) {
    last.Forget();
    known.Forget();
  }
  if (!book.db) return;
  if (stranger) book.db->ForgetConsole();
  book.db->SetMeta("console", here);
}

std::size_t Deciding::RecordsUnder(const std::string& folder) const {
  std::size_t had = 0;
  for (const auto& [path, record] : last.records)
    if (Under(path, folder)) ++had;
  return had;
}

// (Some servers answer an empty list for a folder they cannot read.)
void Deciding::EmptyListingGate() {
  std::vector<std::string> suspicious;
  const std::vector<std::string>& missing = sides.missingRoots;
  for (const auto& [folder, listed] : sides.console.folders) {
    if (listed != Listed::Complete) continue;
    // Copies put back go into a checked folder its parent's listing lacks (a save deleted on the console).
    if (!book.req.putBack.empty() && std::find(missing.begin(), missing.end(), folder) != missing.end()) continue;
    auto n = sides.consoleEntries.find(folder);
    if (n == sides.consoleEntries.end() || n->second != 0) continue;
    bool pcHas = false;
    for (const auto& [path, file] : sides.local.files)
      if (Under(path, folder)) pcHas = true;
    if (RecordsUnder(folder) > 0 && pcHas) suspicious.push_back(folder);
  }
  std::sort(suspicious.begin(), suspicious.end());
  for (const std::string& folder : suspicious) {
    sides.console.folders[folder] = Listed::Failed;
    const std::int64_t n = static_cast<std::int64_t>(RecordsUnder(folder));
    const char* why = n == 1 ? TS_NOOP("Messages",
                                       "the console lists it empty, but it held %n file at the last sync; "
                                       "nothing there is copied until this is settled")
                             : TS_N_NOOP("Messages",
                                         "the console lists it empty, but it held %n files at the last sync; "
                                         "nothing there is copied until this is settled");
    book.Note(WalkNote::Skipping(folder, ftp::detail::Printable(folder), Message::OfN(why, n), true));
  }
}

PlanInput Deciding::Input() const {
  PlanInput in;
  in.mode = book.req.mode;
  in.basis = known.clock.basis;
  in.basisKnown = known.clock.basisKnown;
  in.clockUsable = known.clock.Usable();
  in.clockNow = known.clock.now;
  in.console = &sides.console;
  in.local = &sides.local;
  in.records = &last.records;
  in.exact = &known.exact;
  in.uploadAllowed = book.req.uploadAllowed;
  in.roots = book.req.roots;
  in.only = book.req.only;
  in.putBack = book.req.putBack;
  in.exactAt = &known.exactAt;
  in.listedAt = sides.walkEnd;
  in.floor = known.clock.floor;
  return in;
}

void Deciding::MakePlanNow() {
  PlanInput in = Input();
  // What the records were made under, before this sync learns anything new of the console's clock.
  if (known.clock.basisKnown && known.clock.Usable()) in.recordedBasis = known.clock.basis;
  plan = MakePlan(in);
  if (!plan.needExact.empty() && !book.Halted()) {
    known.AskExact(plan.needExact);
    for (const std::string& path : plan.needExact)
      if (!known.exact.count(path)) known.exact[path] = std::nullopt;
    plan = MakePlan(in);
  }
  AskConsole(in);
}

// A decision that compared the two clocks without knowing how the console states times (or while its clock
// was off), or files to fetch that take the console's time: the console is asked, once. Also whether it can
// rename, where an earlier sync found it could not and files are to be sent. A file whose time moved by whole
// hours is the recorded one only when the console's clock moved so.
void Deciding::AskConsole(PlanInput& in) {
  const ConsoleClock& clock = known.clock;
  const bool downloads = std::any_of(plan.fetches.begin(), plan.fetches.end(),
                                     [](const FetchWork& f) { return f.kind != FetchWork::Kind::KeepConsole; });
  const bool uploads = !plan.sends.empty();
  const bool askClock = (!clock.basisKnown && (plan.basisMatters || downloads)) ||
                        (!clock.Usable() && plan.clockMatters) || (plan.shiftMatters && !clock.now);
  const ConsoleClock was = clock;
  probe.Run(askClock, known.renameDoubted && uploads);
  if (known.renameDoubted && !known.canRename)
    book.host.Log(TS_NOOP("Messages", "The console still cannot rename files; files are sent under their own names"));
  // What the probe taught may change decisions, and how the records are pinned.
  if (clock.basis != was.basis || clock.basisKnown != was.basisKnown || clock.off != was.off ||
      clock.now != was.now || clock.floor.exact != was.floor.exact || clock.floor.listed != was.floor.listed) {
    const std::optional<TimeBasis> recorded = in.recordedBasis;
    in = Input();
    in.recordedBasis = recorded;
    plan = MakePlan(in);
  }
}

void Deciding::Decide() {
  // The parts cut-off fetches go on from stay (those of console copies still listed as they were).
  const std::unordered_set<std::string> parts =
      book.db && !book.req.preview ? FetchPartsToKeep(*book.db, sides.console) : std::unordered_set<std::string>();
  WalkLocal(book.req.backupFolder, book.req.roots, sides.local, [this](const WalkNote& n) { book.Note(n); },
            [this] { book.host.Pump(); }, !book.req.preview, parts);
  pending.Resolve();
  EmptyListingGate();
  MakePlanNow();
  book.host.PlanMade(PlanTotals());
  book.Count(plan.tally);
  if (book.req.preview) {
    book.Count(plan.ifLeft);
    return;
  }
  SayNotes();
  for (std::size_t i : plan.failures) book.host.Failed({plan.entries[i].path, Message::Text(plan.entries[i].reason)});
}

PlanEvent Deciding::PlanTotals() const {
  PlanEvent totals;
  for (const FetchWork& f : plan.fetches) {
    if (f.kind == FetchWork::Kind::KeepConsole) continue;
    ++totals.fetchFiles;
    totals.fetchBytes += plan.entries[f.entry].consoleFile.size;
  }
  for (const SendWork& send : plan.sends) {
    ++totals.sendFiles;
    totals.sendBytes += plan.entries[send.entry].localFile.size;
  }
  return totals;
}

void Deciding::SayNotes() {
  for (const PlanNote& note : plan.notes) {
    const PlanEntry& e = plan.entries[note.entry];
    switch (note.kind) {
      case PlanNote::Kind::KeptInBackup:
        book.host.Log(Message::Of(
            TS_NOOP("Messages", "Kept %1 in the backup: deleted on the console since the last sync"), {PathV(e.path)}));
        break;
      case PlanNote::Kind::Skipped:
        book.host.Log(Message::Of(TS_NOOP("Messages", "Skipping %1: %2"), {PathV(e.path), Message::Text(e.reason)}));
        break;
      case PlanNote::Kind::ConflictLeft:
        book.host.Log(Message::Of(TS_NOOP("Messages", "Conflict %1: %2; both copies were left as they are"),
                                  {PathV(e.path), Message::Text(e.reason)}));
        break;
    }
  }
}

void Deciding::WriteVerdicts() {
  if (!book.db) return;
  for (const std::string& path : plan.forget) book.db->Drop(path);
  book.db->PutMany(plan.records, "up to date");
}

}  // namespace tsync

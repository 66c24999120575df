#include "sync/engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "sync/console_copies.h"
#include "sync/deciding.h"
#include "sync/fetch_leg.h"
#include "sync/leg_runner.h"
#include "sync/local_walk.h"
#include "sync/run_book.h"
#include "sync/run_common.h"
#include "sync/run_facts.h"
#include "sync/run_store.h"
#include "sync/send_leg.h"
#include "util/messages.h"
#include "util/text.h"

namespace tsync {
namespace inet = platform::inet;
namespace fs = platform::fs;
using namespace run;

namespace {

// A count in words: `one` for 1, `many` for every other count (both with %n for the count).
std::string Plural(std::int64_t n, const char* one, const char* many) { return util::FillN(n == 1 ? one : many, n); }

}  // namespace

std::string SizeText(std::int64_t bytes) {
  if (bytes < 1024) return Plural(bytes, TS_NOOP("Messages", "%n byte"), TS_N_NOOP("Messages", "%n bytes"));
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  int u = 0;
  while (v >= 1024.0 && u < 3) {
    v /= 1024.0;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

std::string SyncCounts::Summary() const {
  char secondsText[32];
  std::snprintf(secondsText, sizeof secondsText, "%.1f s", seconds);
  const char* file = TS_NOOP("Messages", "%n file");
  const char* files = TS_N_NOOP("Messages", "%n files");
  const std::string conflictText =
      Plural(conflicts, TS_NOOP("Messages", "%n conflict"), TS_N_NOOP("Messages", "%n conflicts"));
  if (keptInBackup > 0)
    //: The summary of a sync: files fetched (%1, %2 their size), sent (%3, %4), up to date (%5), kept in the
    //: backup although deleted on the console (%9), conflicts (%6), failed (%7), and the seconds it took (%8).
    return util::Fill(
        TS_NOOP("Messages", "Fetched %1 (%2), sent %3 (%4), %5 up to date, %9 kept in the backup, %6, %7 failed, %8."),
        {Plural(fetched, file, files), SizeText(fetchedBytes), Plural(sent, file, files), SizeText(sentBytes),
         std::to_string(upToDate), conflictText, std::to_string(failed), secondsText, std::to_string(keptInBackup)});
  //: The summary of a sync: files fetched (%1, %2 their size), sent (%3, %4), up to date (%5), conflicts (%6),
  //: failed (%7), and the seconds it took (%8).
  return util::Fill(TS_NOOP("Messages", "Fetched %1 (%2), sent %3 (%4), %5 up to date, %6, %7 failed, %8."),
                    {Plural(fetched, file, files), SizeText(fetchedBytes), Plural(sent, file, files),
                     SizeText(sentBytes), std::to_string(upToDate), conflictText, std::to_string(failed),
                     secondsText});
}

// One sync's parts, each with what it owns: the bookkeeping, what is known (both sides as listed, the last
// sync's record, the console), the backup's store, the deciding, and the legs that carry the plan out.
struct SyncRun::Impl {
  SyncRequest req;
  RunBook book;
  Sides sides;
  LastSync last;
  ConsoleKnown known;
  RunStore store;
  Deciding deciding;
  LegRunner runner;
  ConsoleCopies copies;
  FetchLeg fetch;
  SendLeg send;

  static SyncRequest Trimmed(SyncRequest r) {
    while (!r.backupFolder.empty() && r.backupFolder.back() == '\\') r.backupFolder.pop_back();
    return r;
  }

  Impl(SyncHost& h, SyncRequest r)
      : req(Trimmed(std::move(r))), book(h, req), known(book), store(book, last, known),
        deciding(book, sides, last, known), runner(book), copies(runner, store),
        fetch(book, deciding.plan, sides, last, known, store, runner, copies),
        send(book, deciding.plan, sides, last, known, store, runner, copies) {}

  SyncCounts Run() {
    const auto started = std::chrono::steady_clock::now();
    if (!store.Open()) {
      book.SayWhatVersionsHold();
      return Finish(started);
    }
    book.pool = std::make_unique<inet::FtpPool>(req.pool);
    book.pool->SetIdleHook([this] { book.host.Pump(); });
    book.pool->SetProgressHook([this](std::uint64_t tag, std::int64_t bytes) { runner.Progress(tag, bytes); });
    deciding.ListConsole();
    std::int64_t run = 0;
    if (!book.Halted() && deciding.ListedAny()) {
      deciding.JudgeConsole();
      if (book.db) run = book.db->BeginRun(static_cast<int>(req.mode));
    }
    if (!book.Halted()) deciding.Decide();
    if (!req.preview && !book.Halted()) CarryOut();
    book.counts.cancelled = book.cancelled && !book.stateLost;
    if (book.db && run != 0 && !book.stateLost)
      book.db->EndRun(run, book.cancelled         ? Outcome::Cancelled
                           : book.counts.failed > 0 ? Outcome::Failed
                                                    : Outcome::Completed);
    book.pool.reset();
    return Finish(started);
  }

  SyncCounts Finish(std::chrono::steady_clock::time_point started) {
    book.counts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    book.host.Finished(book.counts);
    return book.counts;
  }

  // The plan carried out, leg by leg in the mode's order.
  void CarryOut() {
    deciding.WriteVerdicts();
    if (req.mode == Mode::UpThenDown || req.mode == Mode::UpOnly) {
      Leg(false);
      if (HasDownload(req.mode)) Leg(true);
    } else {
      Leg(true);
      if (HasUpload(req.mode)) Leg(false);
    }
    if (!book.Halted()) NoteFolders();
    if (store.versions && !book.cancelled) store.versions->Prune(req.keepVersionsDays);
    book.SayWhatVersionsHold();
  }

  void Leg(bool download) {
    if (book.connectionLost && !book.cancelled) return LegLost(download);
    if (book.cancelled || book.Stop()) return;
    if (!book.host.LegWanted(download)) return;
    if (download) return fetch.RunAll();
    book.host.Log(Message::Of(TS_NOOP("Messages", "Retrieving %1"), {ShownV(req.backupFolder)}));
    book.host.FolderStarted(req.backupFolder, false);
    if (!HasDownload(req.mode)) fetch.RunCompares();
    if (book.Halted()) return;
    send.Run();
  }

  // A leg that cannot start says per folder what it leaves undone, not file by file.
  void LegLost(bool download) {
    const Plan& plan = deciding.plan;
    std::vector<std::string> paths;
    if (download) {
      for (const FetchWork& f : plan.fetches)
        if (f.kind == FetchWork::Kind::Copy) paths.push_back(plan.entries[f.entry].path);
    } else {
      for (const SendWork& s : plan.sends) paths.push_back(plan.entries[s.entry].path);
    }
    book.NotCopied(paths);
  }

  // The folders on both sides now, for the next sync's mirroring of empty folders; those gone from both
  // are forgotten.
  void NoteFolders() {
    if (!book.db) return;
    std::vector<std::string> present, gone;
    std::set<std::string> candidates(sides.consoleFolders.begin(), sides.consoleFolders.end());
    for (const auto& [folder, listed] : sides.console.folders)
      if (listed != Listed::Failed) candidates.insert(folder);
    for (const std::string& root : sides.missingRoots) candidates.erase(root);
    for (const std::string& folder : candidates) {
      bool below = false;
      for (const std::string& root : req.roots) below = below || Under(folder, root);
      if (!below) continue;
      if (fs::StatExact(MirrorOf(req.backupFolder, folder)).type == fs::EntryType::Folder) present.push_back(folder);
    }
    for (const std::string& folder : last.syncedFolders) {
      if (candidates.count(folder)) continue;
      const bool offConsole = PresenceOf(sides.console, folder.substr(0, folder.size() - 1)) == Presence::Absent;
      const fs::ExactInfo here = fs::StatExact(MirrorOf(req.backupFolder, folder));
      if (offConsole && here.type == fs::EntryType::Missing && here.error == 0) gone.push_back(folder);
    }
    book.db->NoteSyncedFolders(present, gone);
  }
};

SyncRun::SyncRun(SyncHost& host, SyncRequest request) : impl_(std::make_unique<Impl>(host, std::move(request))) {}
SyncRun::~SyncRun() = default;
SyncCounts SyncRun::Run() { return impl_->Run(); }
void SyncRun::Cancel() { impl_->book.Cancel(); }
const Plan& SyncRun::LastPlan() const { return impl_->deciding.plan; }
const ConsoleSide& SyncRun::ConsoleListed() const { return impl_->sides.console; }
const std::string& SyncRun::LastListingReply() const { return impl_->sides.lastListingReply; }

}  // namespace tsync

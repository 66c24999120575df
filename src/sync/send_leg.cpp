#include "sync/send_leg.h"

#include <algorithm>
#include <unordered_map>

#include "ftp/detail.h"
#include "platform/filesystem.h"
#include "platform/listparse.h"
#include "sync/console_replies.h"
#include "sync/console_walk.h"
#include "sync/copy_record.h"
#include "sync/local_walk.h"
#include "sync/partial.h"
#include "sync/planner.h"
#include "sync/run_book.h"
#include "sync/run_common.h"
#include "sync/run_store.h"
#include "util/text.h"

namespace tsync {
namespace inet = platform::inet;
namespace fs = platform::fs;
using namespace run;

namespace {

// Every folder on the way to one of the paths.
template <typename Map>
void AddFoldersOf(const Map& byPath, std::unordered_set<std::string>& out) {
  for (const auto& [path, value] : byPath)
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
      out.insert(path.substr(0, slash + 1));
}

}  // namespace

void SendLeg::Run() {
  for (const auto& [folder, listed] : sides.console.folders)
    if (listed != Listed::Failed) sides.consoleFolders.insert(folder);
  for (const std::string& root : sides.missingRoots) sides.consoleFolders.erase(root);
  MakeConsoleFolders();
  if (plan.sends.empty()) return;
  std::int64_t bytes = 0;
  for (const SendWork& send : plan.sends) bytes += plan.entries[send.entry].localFile.size;
  runner.Start(false, bytes);
  const std::vector<std::vector<const SendWork*>> folders = ByFolder();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (book.Halted()) {
      for (std::size_t j = i; book.connectionLost && !book.cancelled && j < folders.size(); ++j)
        for (const SendWork* w : folders[j]) runner.notCopied.push_back(plan.entries[w->entry].path);
      break;
    }
    SendFolder(folders[i]);
  }
  // What did not go is named by checked folder, once.
  book.NotCopied(runner.notCopied);
  runner.notCopied.clear();
  if (!book.Halted()) Relist();
}

std::vector<std::vector<const SendWork*>> SendLeg::ByFolder() const {
  std::vector<std::vector<const SendWork*>> folders;
  std::unordered_map<std::string, std::size_t> index;
  for (const SendWork& send : plan.sends) {
    const std::string folder = FolderOf(plan.entries[send.entry].path);
    const auto [it, added] = index.emplace(folder, folders.size());
    if (added) folders.emplace_back();
    folders[it->second].push_back(&send);
  }
  return folders;
}

void SendLeg::SendFolder(const std::vector<const SendWork*>& files) {
  work = files;
  runner.Run(*this);
  work.clear();
  std::vector<std::unique_ptr<InFlight>> waiting = std::move(runner.parked);
  runner.parked.clear();
  if (waiting.empty()) return;
  if (book.Halted()) return EndWaiting(waiting);
  if (!check.List(FolderOf(waiting.front()->e->path))) check.byName.clear();
  if (book.Halted()) return EndWaiting(waiting);
  RenameChecked(std::move(waiting));
}

namespace {

// The files of a folder whose temporary copies were checked, each carried on from there in a slot again.
class Checked : public Leg {
 public:
  Checked(SendLeg& leg, std::vector<std::unique_ptr<InFlight>>& waiting) : leg_(leg), waiting_(waiting) {}
  std::size_t Files() const override { return waiting_.size(); }
  const PlanEntry& Entry(std::size_t i) const override { return *waiting_[i]->e; }
  std::unique_ptr<InFlight> Begin(std::size_t i, std::uint64_t tag, int slot) override {
    std::unique_ptr<InFlight> t = std::move(waiting_[i]);
    t->parked = false;
    t->tag = tag;
    t->slot = slot;
    leg_.Resume(static_cast<Send&>(*t));
    return t;
  }
  void OnResult(InFlight& t, const platform::inet::JobResult& r) override { leg_.OnResult(t, r); }

 private:
  SendLeg& leg_;
  std::vector<std::unique_ptr<InFlight>>& waiting_;
};

}  // namespace

void SendLeg::Resume(Send& t) { SendNext(t, t.protocol->TakeCheck(check.Of(t.protocol->TempName()))); }

void SendLeg::RenameChecked(std::vector<std::unique_ptr<InFlight>> waiting) {
  Checked checked(*this, waiting);
  runner.Run(checked);
  std::erase(waiting, nullptr);
  EndWaiting(waiting);  // those the run stopped before
}

void SendLeg::EndWaiting(std::vector<std::unique_ptr<InFlight>>& waiting) {
  if (waiting.empty()) return;
  if (book.connectionLost && !book.cancelled)
    for (const auto& t : waiting) runner.notCopied.push_back(t->e->path);
  for (auto& t : waiting) {
    if (t->pendingId && book.db) book.db->EndPending(t->pendingId);
    t->end = book.cancelled ? FileEnd::Cancelled : FileEnd::Failed;
    runner.Finished(*t);
  }
  waiting.clear();
}

std::set<std::string> SendLeg::WantedFolders() const {
  std::set<std::string> wanted;
  auto want = [&](std::string folder) {
    while (folder.size() > 1 && !sides.consoleFolders.count(folder)) {
      wanted.insert(folder);
      folder = FolderOf(folder.substr(0, folder.size() - 1));
    }
  };
  for (const SendWork& send : plan.sends) want(FolderOf(plan.entries[send.entry].path));
  // The backup's empty folders too, where the console's listings show them missing: only those new since
  // the last sync. One that held synced files then, or was on both sides then, the console has deleted.
  std::unordered_set<std::string> occupied;
  AddFoldersOf(sides.local.files, occupied);
  AddFoldersOf(last.records, occupied);
  for (const auto& [folder, listed] : sides.local.folders) {
    if (listed == Listed::Failed || sides.consoleFolders.count(folder) || folder.size() < 2) continue;
    const bool missingThere = PresenceOf(sides.console, folder.substr(0, folder.size() - 1)) == Presence::Absent;
    if (!missingThere || !InPaths(book.req.only, folder) || (book.req.uploadAllowed && !book.req.uploadAllowed(folder)))
      continue;
    if (last.syncedFolders.count(folder) || occupied.count(folder)) continue;
    want(folder);
  }
  return wanted;
}

void SendLeg::MakeConsoleFolders() {
  for (const std::string& folder : WantedFolders()) {  // a set: parents sort before their children
    if (book.Halted()) return;
    book.One(CommandsJob({"MKD " + folder.substr(0, folder.size() - 1)}, {""}), kFolderTags);
    sides.consoleFolders.insert(folder);
  }
}

std::unique_ptr<InFlight> SendLeg::Begin(std::size_t i, std::uint64_t tag, int slot) {
  const SendWork& w = *work[i];
  const PlanEntry& e = plan.entries[w.entry];
  auto send = std::make_unique<Send>();
  runner.Started(*send, e, tag, slot, e.console == Presence::Present ? FileAction::UpdateConsole : FileAction::Upload,
                 e.localFile.size);
  send->w = &w;
  send->conflict = w.conflict;
  StartUpload(*send);
  return send;
}

SendProtocol::File SendLeg::FileOf(const Send& t) const {
  const PlanEntry& e = *t.e;
  SendProtocol::File file;
  file.path = e.path;
  file.local = t.local;
  file.size = e.localFile.size;
  file.targetPresent = e.console == Presence::Present;
  // A copy on the console that this send replaces unseen is kept first (not what is left of a send of
  // ours that broke off); so is one the plan keeps in any case.
  file.keepTarget = file.targetPresent && store.versions && !t.w->consoleCopyIsOurs;
  file.keepFirst = t.w->keepConsoleFirst;
  file.checkByListing = true;
  return file;
}

void SendLeg::StartUpload(Send& t) {
  const PlanEntry& e = *t.e;
  t.local = MirrorOf(book.req.backupFolder, e.path);
  if (!LegRunner::LocalAsPlanned(t)) return runner.Skipped(t, PathV(e.path));
  if (e.console == Presence::Present)
    runner.Caption(TS_NOOP("Messages", "Updating"),
                   Message::Of(TS_NOOP("Messages", "Updating %1 from the PC"), {PathV(e.path)}));
  else
    runner.Caption(TS_NOOP("Messages", "Uploading"), Message::Of(TS_NOOP("Messages", "Uploading %1"), {PathV(e.path)}));
  if (t.conflict)
    book.host.Log(Message::Of(TS_NOOP("Messages", "Conflict %1: %2"), {PathV(e.path), Message::Text(e.reason)}));
  if (book.db) t.pendingId = book.db->BeginPending(e.path, "upload", e.localFile.size, e.localFile.mtimeNs);
  SendProtocol::File file = FileOf(t);
  RecordPart(t, file);
  t.protocol.emplace(
      std::move(file), !known.canRename,
      [this](const char* op, const inet::JobResult& r) {
        return ConsoleWalk::ErrorText(op, r, book.req.pool.host, book.req.pool.port);
      },
      NowSeconds);
  SendNext(t, t.protocol->Start());
}

// A big file's send under its temporary name: its part there is recorded (before the first byte), and one left
// by a send of this very PC copy is gone on from, unless this console was found not to write at the offset.
void SendLeg::RecordPart(Send& t, SendProtocol::File& file) {
  const PlanEntry& e = *t.e;
  if (!book.db || !known.canRename || e.localFile.size < ResumeFrom()) return;
  const std::string part = FolderOf(e.path) + ftp::detail::PartNameFor(NameOf(e.path));
  if (book.db->Meta("resume_sends") != "no")
    file.mayResume = SendMayResume(book.db->Partial(e.path, PartialRow::Way::Send), part, e.localFile.size,
                                   e.localFile.mtimeNs);
  if (!file.mayResume) {
    PartialRow row;
    row.path = e.path;
    row.way = PartialRow::Way::Send;
    row.part = part;
    row.localSize = e.localFile.size;
    row.localMtimeNs = e.localFile.mtimeNs;
    if (!book.db->PutPartial(row)) return;
  }
  t.partRecorded = true;
}

// What a send from a part came to: said, and a console that did not write at the offset is remembered.
void SendLeg::PartDone(Send& t, bool sent) {
  SendProtocol& p = *t.protocol;
  if (!t.partRecorded || !book.db) return;
  if (p.ResumeWentWrong() && book.db->Meta("resume_sends") != "no") {
    book.db->SetMeta("resume_sends", "no");
    book.host.Log(Message::Of(TS_NOOP("Messages", "The console did not write the rest of %1 after its part; it was "
                                                  "sent again whole, and sends to this console start over from now on"),
                              {PathV(t.e->path)}));
  } else if (sent && p.ResumedFrom() > 0) {
    book.host.Log(Message::Of(TS_NOOP("Messages", "Resumed %1 from %2 of %3 bytes"),
                              {PathV(t.e->path), V(std::to_string(p.ResumedFrom())),
                               V(std::to_string(t.e->localFile.size))}));
  }
  // A part left on the console (a send cut off) keeps its record for the next sync.
  if (sent || p.Tidy()) book.db->DropPartial(t.e->path, PartialRow::Way::Send);
}

void SendLeg::SendNext(Send& t, SendProtocol::Next next) {
  SendProtocol& p = *t.protocol;
  if (p.FoundNoRename()) known.CannotRename();
  using Next = SendProtocol::Next;
  if (next == Next::Sent || next == Next::Failed) PartDone(t, next == Next::Sent);
  switch (next) {
    case Next::Job:
      return runner.Submit(t, p.Job());
    case Next::KeepTarget:
      t.keeping = true;
      return copies.Fetch(t);
    case Next::Sent: {
      if (p.Tidy()) runner.Submit(t, *p.Tidy());
      const std::optional<ConsoleTime> time = known.TookMdtm(t.e->path, *p.Mdtm());
      return FinishUpload(t, time, known.exactAt[t.e->path]);
    }
    case Next::Failed:
      runner.TaskFailed(t, C(p.Why()));
      if (p.Tidy()) runner.Submit(t, *p.Tidy());
      return;
    case Next::Incomplete: {
      const std::optional<ConsoleTime> at = p.Mdtm() ? known.TookMdtm(t.e->path, *p.Mdtm()) : std::nullopt;
      return IncompleteLeft(t, p.Holds(), at);
    }
    case Next::Check:
      return runner.Park(t);
  }
}

void SendLeg::OnResult(InFlight& flight, const inet::JobResult& r) {
  Send& t = static_cast<Send&>(flight);
  SendProtocol& p = *t.protocol;
  if (book.cancelled && !r.ok) return Stopped(t);
  if (t.keeping) {
    t.keeping = false;
    if (copies.Place(t, r)) SendNext(t, p.TargetKept());
    return;
  }
  SendNext(t, p.Take(r));
}

void SendLeg::Stopped(Send& t) {
  SendProtocol& p = *t.protocol;
  if (p.SendingDirect()) return IncompleteLeft(t, -1, std::nullopt);
  if (!t.temp.empty()) fs::RemoveFile(t.temp);
  // A send stopped once its copy may have taken the file's own name stays pending, as after a kill: the
  // next sync looks at what the console holds before it decides.
  if (t.pendingId && book.db && !p.MayHaveLanded()) book.db->EndPending(t.pendingId);
  t.end = FileEnd::Cancelled;
  runner.Finished(t);
}

void SendLeg::FinishUpload(Send& t, const std::optional<ConsoleTime>& time, std::int64_t at) {
  const PlanEntry& e = *t.e;
  const std::int64_t size = e.localFile.size;
  // The time the console gave the file it just wrote measures its clock.
  known.clock.Wrote(time, at);
  if (time && (!known.clock.basisKnown || !known.clock.Usable()))
    known.DetectBasis(*time, t.protocol->PutDone() - 2, at);
  Record r = RecordOfCopy({size, nullptr, time, e.localFile.size, e.localFile.mtimeNs, at, nullptr, t.protocol->Hash()},
                          known.clock.floor);
  // The folder's listing showed the copy's date before its rename (which keeps it): no listing again.
  const std::string& listed = t.protocol->ListedDate();
  const auto date = check.dates.find(ftp::detail::PartNameFor(NameOf(e.path)));
  if (!listed.empty() && date != check.dates.end()) {
    r.consoleText = listed;
    known.clock.WroteListed(date->second, check.at);
  }
  if (book.db) book.db->Finish(t.pendingId, e.path, r, "upload");
  t.pendingId = 0;
  last.records[e.path] = r;
  if (r.consoleText.empty()) uploaded.push_back(e.path);
  ++book.counts.sent;
  book.counts.sentBytes += size;
  runner.Moved(t, size);
  runner.Finished(t);
}

void SendLeg::SayIncomplete(const Send& t, std::int64_t size) {
  const PlanEntry& e = *t.e;
  const std::string held = size >= 0 ? std::to_string(size) : std::string("?");
  const std::string expected = std::to_string(e.localFile.size);
  if (t.versionPlace.empty())
    book.host.Log(Message::Of(
        TS_NOOP("Messages", "%1 on the console is now incomplete (%2 of %3 bytes); the next sync sends it again"),
        {PathV(e.path), V(held), V(expected)}));
  else
    book.host.Log(Message::Of(TS_NOOP("Messages", "%1 on the console is now incomplete (%2 of %3 bytes); the previous "
                                                  "copy is kept in %4; the next sync sends it again"),
                              {PathV(e.path), V(held), V(expected), ShownV(t.versionPlace)}));
}

void SendLeg::IncompleteLeft(Send& t, std::int64_t size, const std::optional<ConsoleTime>& at) {
  const PlanEntry& e = *t.e;
  t.end = FileEnd::Incomplete;
  t.moved = std::max<std::int64_t>(size, 0);
  if (!book.cancelled) book.Fail(e.path, C(t.protocol->Why()));
  SayIncomplete(t, size);
  Record r;
  r.consoleSize = size;
  if (at && at->toSecond) r.consoleExact = at->civil;
  r.incomplete = true;
  // The PC's half stays as the last sync left it (or none): the PC's copy is still to be sent.
  const Record* old = last.RecordOf(e.path);
  r.localSize = old && !old->incomplete ? old->localSize : -1;
  r.localMtimeNs = old && !old->incomplete ? old->localMtimeNs : 0;
  if (book.db) {
    book.db->Finish(t.pendingId, e.path, r, "incomplete upload");
    t.pendingId = 0;
  }
  last.records[e.path] = r;
  if (!t.temp.empty()) fs::RemoveFile(t.temp);
  runner.Finished(t);
}

void SendLeg::Relist() {
  std::set<std::string> folders;
  for (const std::string& path : uploaded) folders.insert(FolderOf(path));
  std::vector<std::string> order(folders.begin(), folders.end());
  std::size_t running = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    inet::Job job;
    // As the next sync's walk will list it, so that the dates recorded are the ones it will see.
    job.kind = sides.facts == FactsTrust::Trusted ? inet::JobKind::ListFacts : inet::JobKind::List;
    job.tag = kRelistTags + i;
    job.path = order[i];
    book.pool->Submit(std::move(job));
    ++running;
  }
  std::vector<std::pair<std::string, Record>> refreshed;
  book.Drain(running, [&](inet::JobResult& r) {
    if (!r.ok || r.tag < kRelistTags || r.tag - kRelistTags >= order.size()) return;
    const std::string& folder = order[static_cast<std::size_t>(r.tag - kRelistTags)];
    for (const auto& entry : EntriesOf(r)) {
      const std::string path = folder + entry.name;
      auto it = last.records.find(path);
      if (it == last.records.end() || std::find(uploaded.begin(), uploaded.end(), path) == uploaded.end()) continue;
      if (entry.size != it->second.consoleSize) {
        book.Fail(path, Message::Of(TS_NOOP("Messages", "the console lists %1 bytes after sending %2"),
                                    {V(std::to_string(entry.size)), V(std::to_string(it->second.consoleSize))}));
        if (book.db) book.db->Drop(path);
        continue;
      }
      it->second.consoleText = entry.dateText;
      known.clock.WroteListed(entry.modified, NowSeconds());
      refreshed.emplace_back(path, it->second);
    }
  });
  if (book.db) book.db->PutMany(refreshed, "upload");
  uploaded.clear();
}

}  // namespace tsync

#include "sync/fetch_leg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "sync/console_replies.h"
#include "sync/console_walk.h"
#include "sync/copy_record.h"
#include "sync/local_walk.h"
#include "sync/partial.h"
#include "sync/run_book.h"
#include "sync/run_common.h"
#include "sync/run_store.h"
#include "sync/times.h"

namespace tsync {
namespace inet = platform::inet;
namespace fs = platform::fs;
using namespace run;

namespace {
// The bytes before a part's end that a fetch going on from it asks for again.
constexpr std::int64_t kJoinBytes = 256 * 1024;
}  // namespace

template <typename Wanted>
void FetchLeg::RunWork(const Wanted& wanted) {
  std::int64_t bytes = 0;
  for (const FetchWork& f : plan.fetches) {
    if (!wanted(f)) continue;
    work.push_back(&f);
    if (f.kind != FetchWork::Kind::KeepConsole) bytes += plan.entries[f.entry].consoleFile.size;
  }
  if (!work.empty()) {
    runner.Start(true, bytes);
    runner.Run(*this);
    book.NotCopied(runner.notCopied);
    runner.notCopied.clear();
  }
  work.clear();
}

void FetchLeg::SayQueued() {
  for (const RootWork& root : plan.roots) {
    for (std::size_t i : root.queued)
      book.host.Log(Message::Of(TS_NOOP("Messages", "Queuing %1"), {PathV(plan.entries[i].path)}));
    if (root.upToDate > 0)
      book.host.Log(Counted(root.upToDate, TS_NOOP("Messages", "%n file already updated"),
                            TS_N_NOOP("Messages", "%n files already updated")));
  }
}

// The backup mirrors the console's folders too, the empty ones included.
void FetchLeg::MirrorFolders() {
  std::vector<std::string> folders;
  for (const auto& [folder, listed] : sides.console.folders)
    if (sides.ListedThere(folder, listed)) folders.push_back(folder);
  std::sort(folders.begin(), folders.end());
  for (const std::string& folder : folders)
    store.folders.For(MirrorOf(book.req.backupFolder, folder) + "\\");
}

void FetchLeg::RunAll() {
  SayQueued();
  if (book.Stop()) return;
  MirrorFolders();
  book.host.Log(TS_NOOP("Messages", "Syncing...."));
  RunWork([](const FetchWork&) { return true; });
}

void FetchLeg::RunCompares() {
  RunWork([](const FetchWork& f) { return f.kind == FetchWork::Kind::Compare; });
}

std::unique_ptr<InFlight> FetchLeg::Begin(std::size_t i, std::uint64_t tag, int slot) {
  const FetchWork& w = *work[i];
  const PlanEntry& e = plan.entries[w.entry];
  auto fetch = std::make_unique<Fetch>();
  using Kind = FetchWork::Kind;
  const FileAction action = w.kind == Kind::Compare       ? FileAction::Compare
                            : w.kind == Kind::KeepConsole ? FileAction::KeepConsole
                            : e.local == Presence::Present ? FileAction::Update
                                                           : FileAction::Download;
  runner.Started(*fetch, e, tag, slot, action, w.kind == Kind::KeepConsole ? 0 : e.consoleFile.size);
  fetch->w = &w;
  fetch->kind = w.kind;
  fetch->conflict = w.conflict;
  if (fetch->kind == Kind::KeepConsole) StartKeepConsole(*fetch);
  else StartDownload(*fetch);
  return fetch;
}

void FetchLeg::SayStart(Fetch& t) {
  const PlanEntry& e = *t.e;
  if (t.kind == Fetch::Kind::Compare)
    runner.Caption(TS_NOOP("Messages", "Comparing"),
                   Message::Of(TS_NOOP("Messages", "Comparing %1 with the PC's copy"), {PathV(e.path)}));
  else if (e.local == Presence::Present)
    runner.Caption(TS_NOOP("Messages", "Updating"),
                   Message::Of(TS_NOOP("Messages", "Updating %1 from the PS3"), {ShownV(t.local)}));
  else
    runner.Caption(TS_NOOP("Messages", "Downloading"),
                   Message::Of(TS_NOOP("Messages", "Downloading %1"), {PathV(e.path)}));
  if (t.conflict && t.kind == Fetch::Kind::Copy)
    book.host.Log(Message::Of(TS_NOOP("Messages", "Conflict %1: %2"), {PathV(e.path), Message::Text(e.reason)}));
}

void FetchLeg::StartDownload(Fetch& t) {
  const PlanEntry& e = *t.e;
  t.local = MirrorOf(book.req.backupFolder, e.path);
  if (!LegRunner::LocalAsPlanned(t)) return runner.Skipped(t, ShownV(t.local));
  SayStart(t);
  store.folders.For(t.local);
  t.temp = PartBeside(t.local);
  t.expected = e.consoleFile.size;
  t.exactTime = e.exact;
  if (t.exactTime) t.exactAt = known.exactAt.count(e.path) ? known.exactAt.at(e.path) : 0;
  const bool listedExact = e.consoleFile.yearGiven && e.consoleFile.secondsGiven;
  if (!t.exactTime && !listedExact && !known.exact.count(e.path)) {
    t.step = Fetch::Step::Mdtm;
    runner.Submit(t, CommandsJob({"MDTM " + e.path}, {""}));
  } else {
    if (!t.exactTime && listedExact) t.exactTime = e.consoleFile.listed.seconds;
    StartGet(t);
  }
}

void FetchLeg::StartGet(Fetch& t) {
  t.step = Fetch::Step::Get;
  t.getFrom = NowSeconds();
  PreparePart(t);
  runner.Get(t, t.e->path, t.temp, t.from, t.keepPart);
}

void FetchLeg::PreparePart(Fetch& t) {
  const PlanEntry& e = *t.e;
  t.from = 0;
  t.keepPart = false;
  t.checked = 0;
  t.check = platform::hash::Blake2b();
  t.join.clear();
  // Only a copy known to the second (or minute) can be told again at the next sync.
  const bool big = t.kind == Fetch::Kind::Copy && t.expected >= ResumeFrom() && t.exactTime && book.db;
  if (big && !t.afresh) {
    const std::optional<PartialRow> row = book.db->Partial(e.path, PartialRow::Way::Fetch);
    const fs::ExactInfo part = fs::StatExact(t.temp);
    t.from = FetchResumeAt(row, t.temp, part.type == fs::EntryType::File ? part.size : 0, t.expected,
                           t.exactTime->civil, t.exactTime->toSecond);
    // (A part no longer than the bytes asked for again is fetched afresh.)
    if (t.from > 0 && (t.from <= kJoinBytes || !PartHolds(t, row->checkedHash))) t.from = 0;
  }
  if (t.from == 0) {
    fs::RemoveFile(t.temp);
    t.checked = 0;
    t.check = platform::hash::Blake2b();
    t.join.clear();
  }
  if (!big) return;
  if (t.from > 0) {
    book.host.Log(Message::Of(TS_NOOP("Messages", "Resuming %1 from %2 of %3 bytes"),
                              {PathV(e.path), V(std::to_string(t.from)), V(std::to_string(t.expected))}));
  } else {
    PartialRow row;
    row.path = e.path;
    row.way = PartialRow::Way::Fetch;
    row.part = t.temp;
    row.consoleSize = t.expected;
    row.consoleExact = t.exactTime->civil;
    row.exactToSecond = t.exactTime->toSecond;
    // Recorded before the first byte, so that a kill leaves no part nobody knows the copy of.
    if (!book.db->PutPartial(row)) return;
  }
  t.keepPart = true;
}

namespace {
// Feeds the file's bytes from..to into `hash` (false: they could not all be read).
bool HashRange(int fd, std::int64_t from, std::int64_t to, platform::hash::Blake2b& hash) {
  constexpr std::int64_t kBlock = 1 << 20;
  std::string block(static_cast<std::size_t>(kBlock), '\0');
  while (from < to) {
    const auto want = static_cast<std::size_t>(std::min(to - from, kBlock));
    const ssize_t n = ::pread(fd, block.data(), want, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hash.Update(block.data(), static_cast<std::size_t>(n));
    from += n;
  }
  return true;
}
}  // namespace

// The bytes the part held when last checked may have been lost or damaged since (a power cut losing pages
// never written, a disk error): they are read again and compared by their hash. Bytes after them were never
// checked and go. The join's last bytes are then cut off too: the fetch goes on from before them, and what
// comes there must be the same bytes (a part of another copy after all is found so).
bool FetchLeg::PartHolds(Fetch& t, const std::string& hash) {
  const std::int64_t checked = t.from;
  const std::int64_t joinAt = checked - kJoinBytes;
  const int fd = ::open(fs::ToNative(t.temp).c_str(), O_RDWR | O_CLOEXEC);
  bool read = fd >= 0 && ::ftruncate(fd, checked) == 0 && HashRange(fd, 0, joinAt, t.check);
  platform::hash::Blake2b whole = t.check;
  t.join.assign(static_cast<std::size_t>(kJoinBytes), '\0');
  read = read && ::pread(fd, t.join.data(), t.join.size(), joinAt) == kJoinBytes;
  if (read) whole.Update(t.join.data(), t.join.size());
  const bool same = read && whole.Final() == hash;
  const bool cut = same && ::ftruncate(fd, joinAt) == 0;
  if (fd >= 0) ::close(fd);
  if (cut) {
    t.from = joinAt;
    t.checked = joinAt;
    return true;
  }
  SayStartOver(t, Message::Of(read ? TS_NOOP("Messages", "its first %1 bytes are no longer those it held")
                                   : TS_NOOP("Messages", "its first %1 bytes cannot be read"),
                              {V(std::to_string(checked))}));
  return false;
}

void FetchLeg::Moving(InFlight& flight, std::int64_t bytes) {
  Fetch& t = static_cast<Fetch&>(flight);
  if (t.keepPart && t.step == Fetch::Step::Get && bytes - t.checked >= CheckpointEvery()) Checkpoint(t);
}

// A row is moved on only once its bytes are on the disk: a kill or a power cut then leaves a part that holds
// at least what its row says. (The pool writes the part on this thread, unbuffered: what is in it is there.)
bool FetchLeg::Checkpoint(Fetch& t) {
  if (!t.keepPart || !book.db || t.temp.empty()) return false;
  const int fd = ::open(fs::ToNative(t.temp).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const std::int64_t size = ::fstat(fd, &info) == 0 ? info.st_size : -1;
  bool ok = size > t.checked && ::fdatasync(fd) == 0;
  // Bytes fetched again at the join count only once they are found the same as the part held there.
  const std::int64_t joinEnd = t.from + static_cast<std::int64_t>(t.join.size());
  if (ok && !t.join.empty() && t.checked < joinEnd) {
    std::string again(t.join.size(), '\0');
    ok = size >= joinEnd && ::pread(fd, again.data(), again.size(), t.from) == static_cast<ssize_t>(again.size()) &&
         again == t.join;
  }
  if (ok) {
    ok = HashRange(fd, t.checked, size, t.check);
    if (ok) {
      t.checked = size;
    } else {  // (the hash took some of the bytes: the next checkpoint hashes the part from its start)
      t.check = platform::hash::Blake2b();
      t.checked = 0;
    }
  }
  ::close(fd);
  if (!ok) return false;
  platform::hash::Blake2b upTo = t.check;
  return book.db->CheckedPartial(t.e->path, t.checked, upTo.Final());
}

bool FetchLeg::WholeChecked(Fetch& t) {
  // The whole file's size; the bytes fetched again at the join the same as the part held there. (Its hash,
  // of the part's bytes as read back and of the rest as it came, is the whole file's.)
  bool joined = false;
  if (t.bytes == t.expected && !t.hash.empty()) {
    std::string again(t.join.size(), '\0');
    const int fd = ::open(fs::ToNative(t.temp).c_str(), O_RDONLY | O_CLOEXEC);
    joined = fd >= 0 && ::pread(fd, again.data(), again.size(), t.from) == static_cast<ssize_t>(again.size()) &&
             again == t.join;
    if (fd >= 0) ::close(fd);
  }
  if (joined) return true;
  // What the part held is not what it should have been: it goes, and the file comes afresh.
  StartOver(t, Message::Of(TS_NOOP("Messages", "the copy put together from it does not hold the bytes that came "
                                               "(%1 of %2 bytes)"),
                           {V(std::to_string(t.bytes)), V(std::to_string(t.expected))}));
  return false;
}

void FetchLeg::SayStartOver(Fetch& t, Message why) {
  book.host.Log(Message::Of(TS_NOOP("Messages", "Cannot go on from the part of %1: %2; it is fetched from its start"),
                            {PathV(t.e->path), std::move(why)}));
}

void FetchLeg::StartOver(Fetch& t, Message why) {
  SayStartOver(t, std::move(why));
  t.afresh = true;
  t.join.clear();
  t.hash.clear();
  t.bytes = 0;
  StartGet(t);
}

void FetchLeg::KeepPart(Fetch& t) {
  Checkpoint(t);
  const fs::ExactInfo part = fs::StatExact(t.temp);
  if (part.type != fs::EntryType::File || part.size <= 0) return;
  book.host.Log(Message::Of(TS_NOOP("Messages", "Kept %1 of %2 bytes of %3; the next sync goes on from there"),
                            {V(std::to_string(part.size)), V(std::to_string(t.expected)), PathV(t.e->path)}));
  t.temp.clear();  // (not removed as a leftover)
}

std::int64_t FetchLeg::MtimeFor(const Fetch& t) const {
  const std::int64_t civil = t.exactTime ? t.exactTime->civil : t.e->consoleFile.listed.seconds;
  return ConsoleToEpoch(civil, known.clock.basis) * 1000000000LL;
}

Record FetchLeg::RecordAfterDownload(const Fetch& t) const {
  const fs::ExactInfo now = fs::StatExact(t.local);
  return RecordOfCopy(
      {t.bytes, &t.e->consoleFile, t.exactTime, now.size, now.mtimeNs, t.getFrom, last.RecordOf(t.e->path), t.hash},
      known.clock.floor);
}

// The copy it replaces is kept first, as a second name, so the replacement itself is one rename.
bool FetchLeg::KeepReplaced(Fetch& t) {
  const PlanEntry& e = *t.e;
  Versions* versions = store.versions.get();
  if (e.local != Presence::Present || !versions) return true;
  if (!LegRunner::LocalAsPlanned(t)) {
    runner.TaskFailed(
        t, TS_NOOP("Messages", "the PC's copy changed while the console's was fetched; both are kept for the next sync"));
    return false;
  }
  int error = 0;
  bool already = false;
  const std::string kept = versions->KeepLocalOrCopy(
      e.path, t.local, t.conflict ? TS_NOOP("Messages", "conflict") : TS_NOOP("Messages", "replaced by a download"),
      &error, &already);
  if (kept.empty()) {
    book.NoteDiskError(error);
    runner.TaskFailed(t, Message::Of(TS_NOOP("Messages", "cannot keep the PC's copy as a version in %1: %2"),
                                     {ShownV(versions->RunFolder()), C(WriteReason(error != 0 ? error : EIO, false))}));
    return false;
  }
  book.host.Log(Message::Of(already ? TS_NOOP("Messages", "The replaced copy is kept already as %1")
                                    : TS_NOOP("Messages", "Kept the replaced copy as %1"),
                            {ShownV(kept)}));
  return true;
}

void FetchLeg::FinishDownload(Fetch& t) {
  if (t.kind == Fetch::Kind::Compare && !Compared(t)) return;
  fs::SetModifiedNs(t.temp, MtimeFor(t));
  if (!KeepReplaced(t)) return;
  if (!fs::RenameFile(t.temp, t.local)) {
    runner.TaskFailed(t, Message::Of(TS_NOOP("Messages", "cannot replace %1"), {ShownV(t.local)}));
    return;
  }
  t.temp.clear();
  if (book.db) book.db->Put(t.e->path, RecordAfterDownload(t), "download");
  if (book.db && t.keepPart) book.db->DropPartial(t.e->path, PartialRow::Way::Fetch);
  ++book.counts.fetched;
  book.counts.fetchedBytes += t.bytes;
  runner.Moved(t, t.bytes);
  runner.Finished(t);
}

bool FetchLeg::Compared(Fetch& t) {
  const PlanEntry& e = *t.e;
  if (!LegRunner::LocalAsPlanned(t)) {
    runner.TaskFailed(
        t, TS_NOOP("Messages", "the PC's copy changed while the console's was fetched; both are kept for the next sync"));
    return false;
  }
  if (SameBytes(t.temp, t.local)) {
    fs::RemoveFile(t.temp);
    t.temp.clear();
    if (book.db) book.db->Put(e.path, RecordAfterDownload(t), "compared");
    ++book.counts.upToDate;
    t.moved = t.bytes;
    t.end = FileEnd::Same;
    runner.Finished(t);
    return false;
  }
  if (t.w->ifDifferent == FetchWork::IfDifferent::Fetch) {
    runner.Caption(TS_NOOP("Messages", "Updating"),
                   Message::Of(TS_NOOP("Messages", "Updating %1 from the PS3"), {ShownV(t.local)}));
    return true;
  }
  LeftBoth(t);
  return false;
}

void FetchLeg::LeftBoth(Fetch& t) {
  const PlanEntry& e = *t.e;
  using IfDifferent = FetchWork::IfDifferent;
  book.Count(t.w->ifLeft);
  if (t.w->ifLeft.failed > 0) book.host.Failed({e.path, Message::Text(e.reason)});
  t.moved = t.bytes;
  t.end = FileEnd::Left;
  if (t.w->ifDifferent == IfDifferent::KeepConsoleCopy && store.versions) {
    book.host.Log(Message::Of(TS_NOOP("Messages", "Conflict %1: %2"), {PathV(e.path), Message::Text(e.reason)}));
    t.versionPlace = store.versions->PlaceFor(e.path);
    store.folders.For(t.versionPlace);
    inet::JobResult fetched;
    fetched.ok = true;
    fetched.bytes = t.bytes;
    fetched.hash = t.hash;
    if (copies.Place(t, fetched)) runner.Finished(t);
    return;
  }
  fs::RemoveFile(t.temp);
  t.temp.clear();
  if (t.w->ifDifferent != IfDifferent::LeaveBoth)
    book.host.Log(Message::Of(TS_NOOP("Messages", "Conflict %1: %2; both copies were left as they are"),
                              {PathV(e.path), TS_NOOP("Messages", "the copies differ, and their times cannot tell "
                                                                  "which is newer")}));
  runner.Finished(t);
}

void FetchLeg::StartKeepConsole(Fetch& t) {
  if (!store.versions) return runner.Finished(t);
  book.host.Log(Message::Of(TS_NOOP("Messages", "Conflict %1: %2"), {PathV(t.e->path), Message::Text(t.e->reason)}));
  t.step = Fetch::Step::VersionGet;
  copies.Fetch(t);
}

void FetchLeg::OnResult(InFlight& flight, const inet::JobResult& r) {
  Fetch& t = static_cast<Fetch&>(flight);
  if (book.cancelled && !r.ok) {
    if (t.keepPart && t.step == Fetch::Step::Get) KeepPart(t);
    if (!t.temp.empty()) fs::RemoveFile(t.temp);
    t.end = FileEnd::Cancelled;
    return runner.Finished(t);
  }
  OnStep(t, r);
}

void FetchLeg::OnStep(Fetch& t, const inet::JobResult& r) {
  const PlanEntry& e = *t.e;
  switch (t.step) {
    case Fetch::Step::Mdtm:
      t.exactTime = known.TookMdtm(e.path, MdtmReply(r));
      t.exactAt = known.exactAt[e.path];
      return StartGet(t);
    case Fetch::Step::Get:
      if (!r.ok) {
        // A console that will not start a download at an offset gets the whole file.
        if (t.from > 0 && r.failedCommand == "REST" && !r.connectionLost)
          return StartOver(t, C(ConsoleWalk::ErrorText("FtpGetFile", r, book.req.pool.host, book.req.pool.port)));
        if (t.keepPart) KeepPart(t);
        return runner.TaskFailed(t, C(ConsoleWalk::ErrorText("FtpGetFile", r, book.req.pool.host, book.req.pool.port)));
      }
      t.bytes = fs::StatExact(t.temp).size;
      t.hash = r.hash;
      if (t.from > 0 && !WholeChecked(t)) return;
      if (t.bytes == t.expected) return FinishDownload(t);
      // Changed between the listing and the fetch? Then the console's size now says so.
      t.step = Fetch::Step::Size;
      return runner.Submit(t, CommandsJob({"SIZE " + e.path}, {""}));
    case Fetch::Step::Size: {
      const std::int64_t size = SizeReply(r);
      if (size == t.bytes) return FinishDownload(t);
      return runner.TaskFailed(
          t, Message::Of(TS_NOOP("Messages", "FtpGetFile: Incomplete transfer, received %1 of %2 bytes"),
                         {V(std::to_string(t.bytes)), V(std::to_string(size >= 0 ? size : t.expected))}));
    }
    case Fetch::Step::VersionGet:
      if (!copies.Place(t, r)) return;
      t.moved = r.bytes;
      t.end = FileEnd::Left;
      return runner.Finished(t);
  }
}

}  // namespace tsync

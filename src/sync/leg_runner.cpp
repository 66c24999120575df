/*
 * Drives a leg in a loop: fill the free slots, take the pool's results, hand each to the leg, show
 * the progress. Submit() raises `outstanding` and TakeResults() lowers it, while `inFlight` counts
 * occupied slots; the two differ because a file can be done while a job of its is still running. A
 * tag ties each result and progress report to the file that asked for it. Start() sets the totals
 * that the progress is measured against, and a leg reports a file's end through Finished(),
 * TaskFailed() or Skipped().
 */
#include "sync/leg_runner.h"

#include <algorithm>

#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "sync/run_book.h"
#include "sync/run_common.h"
#include "sync/state_db.h"

namespace tsync {
namespace inet = platform::inet;
namespace fs = platform::fs;
using namespace run;

void LegRunner::Start(bool down, std::int64_t bytes) {
  download = down;
  legBytes = bytes;
  legDone = 0;
}

void LegRunner::Run(Leg& leg) {
  std::size_t next = 0;
  std::size_t inFlight = 0;
  outstanding = 0;
  running = &leg;
  slots.clear();
  slots.resize(std::size_t{1} << kSlotBits);
  for (;;) {
    Fill(leg, next, inFlight);
    // Halting stops new starts, but the loop still waits for the results of jobs already
    // submitted.
    if (outstanding == 0 && (next >= leg.Files() || book.Halted())) break;
    book.Stop();
    inFlight -= TakeResults(leg);
    ShowProgress();
  }
  // `next` is the first file never begun, so files that had started are not listed here.
  if (book.connectionLost && !book.cancelled)
    for (std::size_t i = next; i < leg.Files(); ++i) notCopied.push_back(leg.Entry(i).path);
  // Files still in a slot never reached their end, so their temporary files go; parked ones are
  // left for their leg.
  for (auto& t : slots)
    if (t && !t->temp.empty()) fs::RemoveFile(t->temp);
  slots.clear();
  moving.clear();
  running = nullptr;
}

void LegRunner::Fill(Leg& leg, std::size_t& next, std::size_t& inFlight) {
  // At least 1, so a file can start even when the pool reports no connections; at most the number
  // of slots, so the search below finds a free one.
  const auto most = static_cast<std::size_t>(std::clamp(book.pool->Connections(), 1, 1 << kSlotBits));
  while (!book.Halted() && !book.Stop() && next < leg.Files() && inFlight < most) {
    std::size_t slot = 0;
    while (slots[slot]) ++slot;
    // The generation sits above the slot bits, so a reused slot gets a new tag. Were kSlotBits 3,
    // generation 5 in slot 2 would add 40 + 2 to kTaskTags.
    const std::uint64_t tag = kTaskTags + ((++generation) << kSlotBits) + slot;
    std::unique_ptr<InFlight> t = leg.Begin(next++, tag, static_cast<int>(slot));
    // A file parked or done within Begin() takes no slot, and the loop goes straight on to the
    // next.
    if (t->parked) {
      parked.push_back(std::move(t));
    } else if (!t->done) {
      slots[slot] = std::move(t);
      ++inFlight;
    }
  }
}

std::size_t LegRunner::TakeResults(Leg& leg) {
  std::size_t finished = 0;
  for (inet::JobResult& r : book.pool->Run(100)) {
    if (!TaskTag(r.tag)) continue;
    // Lowered before the slot is looked at: a job whose file has already left was counted by
    // Submit() too.
    --outstanding;
    const auto slot = static_cast<std::size_t>(SlotOf(r.tag));
    if (!slots[slot] || slots[slot]->tag != r.tag) continue;  // a job that only tidied up
    InFlight& t = *slots[slot];
    // Noted before OnResult(), so the leg already sees the lost connection when it handles this
    // result.
    if (r.connectionLost) book.connectionLost = true;
    if (!r.ok && r.kind == inet::JobKind::Get) book.NoteDiskError(r.systemError);
    leg.OnResult(t, r);
    // `t` stays valid after the move: the object itself does not move, only its owner changes.
    if (t.parked) parked.push_back(std::move(slots[slot]));
    if (t.done || t.parked) {
      slots[slot].reset();
      ++finished;
    }
  }
  return finished;
}

void LegRunner::Progress(std::uint64_t tag, std::int64_t bytes) {
  if (!TaskTag(tag)) return;
  // `bytes` is the transfer's total so far, so it replaces the last figure instead of adding to
  // it.
  moving[tag] = bytes;
  const auto slot = static_cast<std::size_t>(SlotOf(tag));
  if (running && slot < slots.size() && slots[slot] && slots[slot]->tag == tag) running->Moving(*slots[slot], bytes);
  book.host.FileMoved(SlotOf(tag), bytes);
  ShowProgress();
}

void LegRunner::ShowProgress() {
  SyncHost::Moving m;
  m.download = download;
  m.prefix = prefix;
  m.suffix = suffix.English();
  m.done = legDone;
  // With 300 bytes in legDone and two transfers at 50 and 20, 370 is shown.
  for (const auto& [tag, bytes] : moving) m.done += bytes;
  m.total = legBytes;
  book.host.Progress(m);
}

void LegRunner::Submit(InFlight& t, inet::Job job) {
  job.tag = t.tag;
  if (job.offset > 0 && (job.kind == inet::JobKind::Get || job.kind == inet::JobKind::Put))
    book.host.FileResumed(t.slot, job.offset);
  book.pool->Submit(std::move(job));
  ++outstanding;
}

void LegRunner::Get(InFlight& t, const std::string& remote, const std::string& localFile, std::int64_t from,
                    bool keepPart) {
  inet::Job job;
  job.kind = inet::JobKind::Get;
  job.path = remote;
  job.local = localFile;
  job.hash = true;
  job.offset = from;
  job.keepPartial = keepPart;
  Submit(t, std::move(job));
}

void LegRunner::Started(InFlight& t, const PlanEntry& e, std::uint64_t tag, int slot, FileAction action,
                        std::int64_t bytes) {
  t.e = &e;
  t.tag = tag;
  t.slot = slot;
  t.action = action;
  book.host.FileStarted({e.path, action, slot, bytes, FileEnd::Done});
}

void LegRunner::Caption(const char* word, util::Message line) {
  prefix = word;
  suffix = std::move(line);
  book.host.Log(suffix);
}

// From here the bytes count in legDone, so the tag must leave `moving` (Finished() or Park() sees
// to it) before progress is next shown, or they count twice.
void LegRunner::Moved(InFlight& t, std::int64_t bytes) {
  t.moved = bytes;
  legDone += bytes;
}

void LegRunner::Park(InFlight& t) {
  t.parked = true;
  moving.erase(t.tag);
}

// The slot is not freed here: TakeResults() does that once OnResult() has returned, so the leg may
// still use `t` after this call.
void LegRunner::Finished(InFlight& t) {
  t.done = true;
  moving.erase(t.tag);
  book.host.FileFinished({t.e->path, t.action, t.slot, t.moved, t.end});
}

// `end` is set before Finished(), which passes it to the host. After a cancel the file still ends
// as Failed, but no failure is recorded for it.
void LegRunner::TaskFailed(InFlight& t, const Message& why) {
  if (!t.temp.empty()) fs::RemoveFile(t.temp);
  t.end = FileEnd::Failed;
  if (!book.cancelled) book.Fail(t.e->path, why);
  if (t.pendingId != 0 && book.db) book.db->EndPending(t.pendingId);
  Finished(t);
}

void LegRunner::Skipped(InFlight& t, const Message& shown) {
  book.host.Log(Message::Of(TS_NOOP("Messages", "Skipping %1: %2"), {shown, NotAsPlanned(t)}));
  t.end = FileEnd::Skipped;
  Finished(t);
}

bool LegRunner::LocalAsPlanned(const InFlight& t) {
  const fs::ExactInfo now = fs::StatExact(t.local);
  // Missing with an error means the file could not be looked at, which does not count as absent.
  if (t.e->local != Presence::Present) return now.type == fs::EntryType::Missing && now.error == 0;
  return now.type == fs::EntryType::File && now.size == t.e->localFile.size && now.mtimeNs == t.e->localFile.mtimeNs;
}

const char* LegRunner::NotAsPlanned(const InFlight& t) {
  if (fs::StatExact(t.local).type == fs::EntryType::Folder)
    return TS_NOOP("Messages", "the backup has a folder of this name; left for the next sync");
  return TS_NOOP("Messages", "it changed on the PC since it was listed; left for the next sync");
}

}  // namespace tsync

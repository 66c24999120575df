#include "sync/pending_sends.h"

#include "ftp/detail.h"
#include "platform/filesystem.h"
#include "sync/copy_record.h"
#include "sync/run_book.h"
#include "sync/run_common.h"
#include "sync/times.h"

namespace tsync {
namespace inet = platform::inet;
namespace fs = platform::fs;
using namespace run;

bool PendingSends::Candidate(const StateDb::Pending& p) const {
  if (book.RootOf(p.path) == p.path) return false;  // not below what this sync lists
  auto c = sides.console.files.find(p.path);
  auto l = sides.local.files.find(p.path);
  return c != sides.console.files.end() && l != sides.local.files.end() && c->second.size == p.localSize &&
         l->second.size == p.localSize && l->second.mtimeNs == p.localMtimeNs;
}

// With the basis not known yet, both bases consoles use must say so; a clock far off says nothing.
bool PendingSends::SentByTime(const StateDb::Pending& p) const {
  const auto e = known.exact.find(p.path);
  if (e == known.exact.end() || !e->second || !known.clock.Usable()) return false;
  auto after = [&](TimeBasis b) {
    return CivilSpan(e->second->civil, e->second->civil, b).first >= p.startedAt - kTolerance;
  };
  return known.clock.basisKnown ? after(known.clock.basis) : after(TimeBasis::Local) && after(TimeBasis::Utc);
}

// The console lists the copy the last sync recorded there (its size and exact time), recorded seconds before
// the send began: not one this send wrote (that would carry a later second), however late a console clock
// ahead of the PC's stamped it.
bool PendingSends::StillRecorded(const StateDb::Pending& p) const {
  const auto e = known.exact.find(p.path);
  const auto was = last.records.find(p.path);
  return e != known.exact.end() && e->second && e->second->toSecond && was != last.records.end() &&
         was->second.recordedAt > 0 && p.startedAt > was->second.recordedAt + kTolerance &&
         was->second.consoleExact == e->second->civil &&
         was->second.consoleSize == sides.console.files.at(p.path).size;
}

void PendingSends::Resolve() {
  if (!book.db && last.previewPending.empty()) return;
  const std::vector<StateDb::Pending> rows = book.db ? book.db->PendingRows() : last.previewPending;
  // Sent, but perhaps not renamed into place: the console's copy is the one sent only when it was written
  // after the send began (a copy of the same size may well be the old one).
  std::vector<std::string> ask;
  for (const StateDb::Pending& p : rows)
    if (Candidate(p)) ask.push_back(p.path);
  if (!ask.empty()) known.AskExact(ask);
  const bool preview = book.req.preview;
  for (const StateDb::Pending& p : rows) {
    const bool candidate = Candidate(p) && !StillRecorded(p);
    if (candidate && SentByTime(p)) {
      Adopt(p, known.exactAt[p.path]);
    } else if (candidate && !preview && book.db && !book.Halted()) {
      unsettled.push_back(p);  // a console clock behind the PC's says nothing either way: the bytes do
    } else if (!preview && book.db && book.RootOf(p.path) != p.path &&
               PresenceOf(sides.console, p.path) != Presence::Unknown) {
      book.db->EndPending(p.id);  // the plan sends it again
    }
  }
  if (!unsettled.empty()) CompareSent(unsettled);
}

void PendingSends::Adopt(const StateDb::Pending& p, std::int64_t at) {
  const ConsoleFile& c = sides.console.files.at(p.path);
  const auto e = known.exact.find(p.path);
  const std::optional<ConsoleTime> stated = e != known.exact.end() ? e->second : std::nullopt;
  Record r;
  r.consoleSize = c.size;
  r.consoleText = c.listedText;
  if (stated && stated->toSecond) r.consoleExact = stated->civil;
  r.localSize = p.localSize;
  r.localMtimeNs = p.localMtimeNs;
  Pin(r, at, 0, &c, stated, known.clock.floor);
  if (!book.req.preview) book.db->Finish(p.id, p.path, r, "upload");
  last.records[p.path] = r;
}

void PendingSends::CompareSent(const std::vector<StateDb::Pending>& rows) {
  std::vector<std::string> temps(rows.size());
  std::size_t running = 0;
  const std::int64_t from = NowSeconds();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    temps[i] = PartBeside(MirrorOf(book.req.backupFolder, rows[i].path));
    inet::Job job;
    job.kind = inet::JobKind::Get;
    job.tag = kFolderTags + 16 + i;
    job.path = rows[i].path;
    job.local = temps[i];
    book.pool->Submit(std::move(job));
    ++running;
  }
  std::vector<bool> same(rows.size(), false);
  book.Drain(running, [&](inet::JobResult& r) {
    if (r.connectionLost) book.connectionLost = true;
    if (r.tag < kFolderTags + 16 || r.tag - kFolderTags - 16 >= rows.size()) return;
    const std::size_t i = static_cast<std::size_t>(r.tag - kFolderTags - 16);
    same[i] = r.ok && SameBytes(temps[i], MirrorOf(book.req.backupFolder, rows[i].path));
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    fs::RemoveFile(temps[i]);
    if (same[i] && !book.cancelled) Adopt(rows[i], from);
    else book.db->EndPending(rows[i].id);
  }
}

}  // namespace tsync

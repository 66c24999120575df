/*
 * Turns what happens during a sync into counts, host messages and one stop flag. Walk notes and
 * failures pass through Note, which logs the line and, for a failure, also counts it and tells the
 * host. Stop polls the host and the state's writes, and either can lead to Cancel, which ends the
 * pool's work too. Drain calls Stop before each round of the pool, so a long wait still notices
 * both.
 */
#include "sync/run_book.h"

#include <cerrno>
#include <map>

#include "ftp/detail.h"
#include "sync/run_common.h"
#include "sync/state_db.h"
#include "sync/versions.h"

namespace tsync {
namespace inet = platform::inet;
using namespace run;

bool RunBook::Stop() {
  if (!cancelled && host.StopRequested()) Cancel();
  // Testing cancelled first means a lost state is reported once: StateLost ends in Cancel, which
  // sets it.
  if (!cancelled && db && db->WriteFailed()) StateLost();
  return cancelled;
}

// The file is kept as it is (what it holds is sound, it only lacks the latest record).
void RunBook::StateLost() {
  stateLost = true;
  ++counts.failed;
  const Message line =
      db->WriteFailedForSpace()
          ? Message::Of(TS_NOOP("Messages",
                                "The backup disk is full: cannot write the sync's state in %1; the sync stopped here"),
                        {ShownV(db->File())})
          : Message::Of(TS_NOOP("Messages", "Cannot write the sync's state in %1: %2; the sync stopped here"),
                        {ShownV(db->File()), C(db->WriteFailure())});
  host.Log(line);
  host.Failed({"", line});
  Cancel();
}

void RunBook::Cancel() {
  if (cancelled) return;
  cancelled = true;
  if (pool) pool->Cancel();
}

void RunBook::Count(const Tally& t) {
  counts.upToDate += t.upToDate;
  counts.conflicts += t.conflicts;
  counts.failed += t.failed;
  counts.keptInBackup += t.keptInBackup;
}

void RunBook::Note(const WalkNote& n) {
  host.Log(n.line);
  if (!n.failure) return;
  ++counts.failed;
  host.Failed({n.path, n.reason});
}

void RunBook::Fail(const std::string& path, const Message& why) {
  Note(WalkNote::Failed(path, ftp::detail::Printable(path), why));
}

void RunBook::RunFailed(const Message& line) { Note({line, true, "", line}); }

void RunBook::NotCopied(const std::vector<std::string>& paths) {
  std::map<std::string, std::int64_t> left;
  // Three files under one root and two under another give two failures, not five; a path under no
  // root counts as its own.
  for (const std::string& path : paths) ++left[RootOf(path)];
  for (const auto& [root, n] : left)
    Fail(root, Counted(n, TS_NOOP("Messages", "the console stopped answering; %n file was not copied"),
                       TS_N_NOOP("Messages", "the console stopped answering; %n files were not copied")));
}

void RunBook::NoteDiskError(int error) {
  if (error == ENOSPC || error == EDQUOT) diskFull = true;
}

void RunBook::SayWhatVersionsHold() {
  if (!diskFull && !(db && db->WriteFailedForSpace())) return;
  host.Log(Message::Of(TS_NOOP("Messages",
                               "The backup disk is full; the versions kept in %1 hold %2 of it (setting "
                               "KeepVersionsDays: %3 days)."),
                       {ShownV(Versions::FolderOf(req.backupFolder)),
                        C(SizeText(Versions::HeldBytes(req.backupFolder))), V(std::to_string(req.keepVersionsDays))}));
}

std::string RunBook::RootOf(const std::string& path) const {
  for (const std::string& root : req.roots)
    if (Under(path, root)) return root;
  return path;
}

void RunBook::Drain(std::size_t& running, const std::function<void(inet::JobResult&)>& take) {
  while (running > 0) {
    // The answer is ignored on purpose: after a cancel the loop still waits until each running job
    // has handed back its result.
    Stop();
    for (inet::JobResult& r : pool->Run(100)) {
      // Counted down before take, which may submit another job and raise the caller's count to
      // keep the loop going.
      --running;
      take(r);
    }
  }
}

// Needs an idle pool: another job's result would be counted and taken as this one's.
inet::JobResult RunBook::One(inet::Job job, std::uint64_t tag) {
  job.tag = tag;
  pool->Submit(std::move(job));
  std::size_t running = 1;
  inet::JobResult out;
  Drain(running, [&](inet::JobResult& r) { out = std::move(r); });
  if (out.connectionLost) connectionLost = true;
  return out;
}

}  // namespace tsync

#pragma once
// Console -> PC: the download leg (each file fetched under a temporary name, its size checked, the PC's copy
// it replaces kept as a version first, then renamed into place and recorded), the comparisons of both
// copies' bytes, and the console copies kept as versions.
#include <cstdint>
#include <memory>
#include <vector>

#include "sync/console_copies.h"
#include "sync/leg_runner.h"
#include "sync/run_facts.h"

namespace tsync {

class RunBook;
class RunStore;

class FetchLeg : public Leg {
 public:
  RunBook& book;
  const Plan& plan;
  const Sides& sides;
  const LastSync& last;
  ConsoleKnown& known;
  RunStore& store;
  LegRunner& runner;
  ConsoleCopies& copies;
  std::vector<const FetchWork*> work;  // the leg's, while it runs

  FetchLeg(RunBook& book, const Plan& plan, const Sides& sides, const LastSync& last, ConsoleKnown& known,
           RunStore& store, LegRunner& runner, ConsoleCopies& copies)
      : book(book), plan(plan), sides(sides), last(last), known(known), store(store), runner(runner),
        copies(copies) {}

  // The download leg: the plan's fetches, after the backup's folders are made.
  void RunAll();
  // Pairs whose bytes decide, in a mode without a download leg: compared before anything is sent.
  void RunCompares();

  std::size_t Files() const override { return work.size(); }
  const PlanEntry& Entry(std::size_t i) const override { return plan.entries[work[i]->entry]; }
  std::unique_ptr<InFlight> Begin(std::size_t i, std::uint64_t tag, int slot) override;
  void OnResult(InFlight& t, const platform::inet::JobResult& r) override;
  // A big fetch's part is checked (synced, its hash so far recorded) every CheckpointEvery() bytes.
  void Moving(InFlight& t, std::int64_t bytes) override;

 private:
  // The leg's work: the plan's fetches that `wanted` takes, carried out.
  template <typename Wanted>
  void RunWork(const Wanted& wanted);
  // Per folder: what is queued, what was found up to date; the backup's folders mirrored.
  void SayQueued();
  void MirrorFolders();
  void OnStep(Fetch& t, const platform::inet::JobResult& r);
  void StartDownload(Fetch& t);
  void SayStart(Fetch& t);
  void StartGet(Fetch& t);
  // A big file's part: gone on from when it is of this very console copy, else started afresh and recorded.
  void PreparePart(Fetch& t);
  // The part still holds the bytes last checked (their hash): it is cut back to them, less the join's bytes
  // which are set aside to be fetched again (false: it does not, said).
  bool PartHolds(Fetch& t, const std::string& hash);
  // What the part holds now is synced to the disk and its hash recorded (false: nothing recorded).
  bool Checkpoint(Fetch& t);
  void SayStartOver(Fetch& t, util::Message why);
  // A fetch that went on from a part: the whole file's size, and the bytes at the join those the part held
  // (false: failed, said).
  bool WholeChecked(Fetch& t);
  // A fetch from a part the console would not go on from (REST refused) or whose join did not match: the
  // part goes and the file comes again from its first byte, in this sync (said).
  void StartOver(Fetch& t, util::Message why);
  // A big file's fetch cut off: its part stays for the next sync (said).
  void KeepPart(Fetch& t);
  void FinishDownload(Fetch& t);
  // The PC's copy the download replaces, kept first as a version (false: failed, said).
  bool KeepReplaced(Fetch& t);
  // The console's copy of a Compare is in t.temp: the same bytes as the PC's make the pair up to date (and
  // recorded); other bytes lead to what the plan said. False when nothing is left to do.
  bool Compared(Fetch& t);
  // Different bytes, and no telling which copy is newer: both stay.
  void LeftBoth(Fetch& t);
  void StartKeepConsole(Fetch& t);
  std::int64_t MtimeFor(const Fetch& t) const;
  // The record of the console's copy as fetched (or compared) from t.getFrom on.
  Record RecordAfterDownload(const Fetch& t) const;
};

}  // namespace tsync

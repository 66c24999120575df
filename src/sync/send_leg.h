#pragma once
// PC -> console: the upload leg. The console folders its files need are made first; then folder by folder,
// each file goes by the send protocol (the console's copy it replaces kept first where the plan says so)
// under a temporary name; one listing of the folder checks all their sizes (and where it states times as
// MDTM does, gives their times), then each is renamed into place and recorded. The files whose times no
// listing gave are listed again at the end, for their listed dates.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "sync/console_copies.h"
#include "sync/folder_check.h"
#include "sync/leg_runner.h"
#include "sync/run_facts.h"

namespace tsync {

class RunBook;
class RunStore;

class SendLeg : public Leg {
 public:
  RunBook& book;
  const Plan& plan;
  Sides& sides;
  LastSync& last;
  ConsoleKnown& known;
  RunStore& store;
  LegRunner& runner;
  ConsoleCopies& copies;
  std::vector<const SendWork*> work;  // the leg's, while it runs
  std::vector<std::string> uploaded;  // sent by this leg without a listed date, to be listed again
  FolderCheck check;                  // the listing of the folder whose copies are being checked

  SendLeg(RunBook& book, const Plan& plan, Sides& sides, LastSync& last, ConsoleKnown& known, RunStore& store,
          LegRunner& runner, ConsoleCopies& copies)
      : book(book), plan(plan), sides(sides), last(last), known(known), store(store), runner(runner),
        copies(copies), check(book, sides) {}

  // The console's folders made, the plan's sends carried out, their folders listed again.
  void Run();

  std::size_t Files() const override { return work.size(); }
  const PlanEntry& Entry(std::size_t i) const override { return plan.entries[work[i]->entry]; }
  std::unique_ptr<InFlight> Begin(std::size_t i, std::uint64_t tag, int slot) override;
  void OnResult(InFlight& t, const platform::inet::JobResult& r) override;
  // A file whose temporary copy the folder's listing checked, carried on from there.
  void Resume(Send& t);

 private:
  // The plan's sends by folder, each folder's in path order, the folders in the order of their first file.
  std::vector<std::vector<const SendWork*>> ByFolder() const;
  // One folder's files: sent under temporary names, checked in one listing, renamed into place.
  void SendFolder(const std::vector<const SendWork*>& files);
  // The files sent and waiting for the check, after it: each renamed into place (or failed).
  void RenameChecked(std::vector<std::unique_ptr<InFlight>> waiting);
  // Files that cannot go on (the run stopped): their pending sends end, the console keeps the temporary
  // copies (the next listing removes them).
  void EndWaiting(std::vector<std::unique_ptr<InFlight>>& waiting);
  // Console folders an upload needs, made before the first file goes into them.
  void MakeConsoleFolders();
  // The folders to make: those of the files to send, and the backup's empty folders new since the last sync.
  std::set<std::string> WantedFolders() const;
  void StartUpload(Send& t);
  void RecordPart(Send& t, SendProtocol::File& file);
  void PartDone(Send& t, bool sent);
  SendProtocol::File FileOf(const Send& t) const;
  // Carries out what the send protocol says comes next.
  void SendNext(Send& t, SendProtocol::Next next);
  void Stopped(Send& t);
  void FinishUpload(Send& t, const std::optional<ConsoleTime>& time, std::int64_t at);
  // A direct send broke off: the console now holds `size` bytes of it (-1: not known). The record says so,
  // with what the console shows now, so that the next sync sends the file again instead of seeing a conflict.
  void IncompleteLeft(Send& t, std::int64_t size, const std::optional<ConsoleTime>& at);
  void SayIncomplete(const Send& t, std::int64_t size);
  // After a leg that sent files: their folders listed again, so the records hold the dates as listed and
  // the next sync needs no MDTM to see them unchanged.
  void Relist();
};

}  // namespace tsync

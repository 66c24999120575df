#pragma once
// The run's first half: the console's folders listed, the backup's walked, what a killed run left settled,
// and the plan made from both and the last sync's record (asking the console what a decision needs: exact
// times, its clock, whether it renames).
#include <optional>

#include "sync/console_probe.h"
#include "sync/engine.h"
#include "sync/pending_sends.h"
#include "sync/planner.h"
#include "sync/run_facts.h"

namespace tsync {

class RunBook;

class Deciding {
 public:
  RunBook& book;
  Sides& sides;
  LastSync& last;
  ConsoleKnown& known;
  PendingSends pending;
  ConsoleProbe probe;
  Plan plan;

  Deciding(RunBook& book, Sides& sides, LastSync& last, ConsoleKnown& known)
      : book(book), sides(sides), last(last), known(known), pending(book, sides, last, known),
        probe(book, sides, known) {}

  // The console's side as it is now; what could not be listed is said.
  void ListConsole();
  // Whether anything on the console was listed.
  bool ListedAny() const;
  // After the listings: a console that answers at another address than the last sync's is judged by what it
  // lists, and its records dropped when it is another console.
  void JudgeConsole();
  // The backup's side, what a killed run left, and the plan from both; what stays as it is is counted (and
  // said, except by a preview, where the plan itself tells it and nothing was left or kept yet).
  void Decide();
  // Up-to-date verdicts that taught something (an adopted pair, a refreshed listed date), and records of
  // files gone from both sides.
  void WriteVerdicts();

 private:
  void ListingCut(bool unreachable, bool loginRefused, const platform::inet::JobResult* failed);
  // A folder the console lists empty although it held synced files, while the backup still has files there:
  // more likely a listing that lies than a console emptied on purpose. Nothing there is acted on.
  void EmptyListingGate();
  std::size_t RecordsUnder(const std::string& folder) const;
  // What the plan is made from; the console's clock as it is known now.
  PlanInput Input() const;
  void MakePlanNow();
  // The console asked once what the first plan's decisions rest on; the plan made again when it taught
  // something.
  void AskConsole(PlanInput& in);
  PlanEvent PlanTotals() const;
  // What stays as it is, said before the legs.
  void SayNotes();
};

}  // namespace tsync

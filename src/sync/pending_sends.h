#pragma once
// Uploads a killed run sent but did not record: adopted as sent when the console now holds what was sent,
// sent again by the plan otherwise.
#include <cstdint>
#include <string>
#include <vector>

#include "sync/run_facts.h"
#include "sync/state_db.h"

namespace tsync {

class RunBook;

class PendingSends {
 public:
  RunBook& book;
  const Sides& sides;
  LastSync& last;
  ConsoleKnown& known;
  std::vector<StateDb::Pending> unsettled;  // pending sends the console's times cannot settle

  PendingSends(RunBook& book, const Sides& sides, LastSync& last, ConsoleKnown& known)
      : book(book), sides(sides), last(last), known(known) {}

  // Each pending send adopted, compared by its bytes, or ended (the plan sends it again).
  void Resolve();

 private:
  // The console's copy may be the one sent: of the size sent, the PC's copy unchanged since.
  bool Candidate(const StateDb::Pending& p) const;
  // The console's exact time of the copy shows it was written after the send began.
  bool SentByTime(const StateDb::Pending& p) const;
  // The console's copy is the one the last sync recorded: the send did not land.
  bool StillRecorded(const StateDb::Pending& p) const;
  // The console holds what the interrupted send sent: recorded as sent, as of the PC's time `at`.
  void Adopt(const StateDb::Pending& p, std::int64_t at);
  // Interrupted sends whose console copy has the size sent but a time that cannot show it was written by the
  // send: fetched and compared with the PC's copy, which has not changed since. The same bytes are the send.
  void CompareSent(const std::vector<StateDb::Pending>& rows);
};

}  // namespace tsync

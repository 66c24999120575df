#pragma once
// A tiny file sent under a temporary name asks the console what no listing tells: the basis it states times
// in, how far its clock is off, and whether it can rename. Only in a mode that writes on the console at all.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ftp_pool.h"
#include "sync/run_facts.h"

namespace tsync {

class RunBook;

class ConsoleProbe {
 public:
  RunBook& book;
  const Sides& sides;
  ConsoleKnown& known;

  ConsoleProbe(RunBook& book, const Sides& sides, ConsoleKnown& known) : book(book), sides(sides), known(known) {}

  // clockWanted: the console's clock is to be measured; rename: whether it renames is to be asked again.
  void Run(bool clockWanted, bool rename);

 private:
  // The first checked folder the console lists, where the probe goes ("" none).
  std::string Folder() const;
  // The console's time of the probe just sent to `remote` in `folder`, measured from the PC's `before` on.
  void MeasureClock(const std::string& folder, const std::string& remote, std::int64_t before);
  // The probe renamed within `folder`; the name it has now.
  std::string AskRename(const std::string& folder, const std::string& remote);
  // A file's time as its folder's listing shows it, to the minute (the year as the listing gives or guesses it).
  std::optional<ConsoleTime> ListedTimeOf(const std::string& folder, const std::string& name);
  // A preview sends nothing, not even the probe: copies on both sides that only the basis would tell apart
  // stay undecided here, where the sync itself may find them the same.
  void PreviewWithoutBasis();
  platform::inet::JobResult One(platform::inet::Job job);
};

}  // namespace tsync

#pragma once
// What a sync knows as it runs: the two sides as listed, what the last sync left, and what is known of the
// console (its clock, its exact times, whether it renames).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sync/console_clock.h"
#include "sync/console_replies.h"
#include "sync/console_walk.h"
#include "sync/model.h"
#include "sync/state_db.h"

namespace tsync {

class RunBook;

// Both sides as their listings showed them.
struct Sides {
  ConsoleSide console;
  std::string lastListingReply;  // the reply that ended the console's last listing
  std::unordered_map<std::string, std::size_t> consoleEntries;  // entries listed per console folder
  std::vector<std::string> missingRoots;  // checked folders the console does not have
  std::int64_t walkEnd = 0;               // when the console's listings were all in (the PC's clock)
  LocalSide local;
  std::set<std::string> consoleFolders;  // folders known to exist on the console (as the upload leg makes them)
  FactsTrust facts = FactsTrust::Unknown;  // whether the console's MLSD times are as good as MDTM answers

  // A console folder that was listed, and is not a checked folder the console does not have.
  bool ListedThere(const std::string& folder, Listed listed) const;
};

// What the last sync left in the state.
struct LastSync {
  std::unordered_map<std::string, Record> records;
  std::unordered_set<std::string> syncedFolders;  // folders on both sides when the last sync ended
  std::vector<StateDb::Pending> previewPending;   // a preview's: the pending sends as the state holds them
  std::string knownConsole;                       // the address the last sync reached the console at

  void Read(StateDb& state, const std::vector<std::string>& roots);
  const Record* RecordOf(const std::string& path) const;
  // Another console answers: nothing recorded says anything of it.
  void Forget();
};

// What is known of the console: its clock, the exact times it stated, whether it renames.
struct ConsoleKnown {
  RunBook& book;
  ConsoleClock clock;
  std::unordered_map<std::string, std::optional<ConsoleTime>> exact;
  std::unordered_map<std::string, std::int64_t> exactAt;  // when each answer came (the PC's clock)
  bool canRename = true;
  bool renameDoubted = false;  // an earlier sync found the console cannot rename: this one checks again
  bool mdtmSaid = false;       // the console's MDTM answers were found unusable, and it was said

  explicit ConsoleKnown(RunBook& book) : book(book) {}

  // What earlier syncs learnt of this console: how it states times, whether its clock is far off, whether
  // it can rename.
  void Read(StateDb& state);
  // Another console answers: what was known was of the last one.
  void Forget();
  // An MDTM answer for a file ("" none): kept with the moment it came, and what it tells of the console's clock.
  std::optional<ConsoleTime> TookMdtm(const std::string& path, const MdtmAnswer& a);
  // MDTM of each path not asked yet, over all connections.
  void AskExact(const std::vector<std::string>& paths);
  // What the console's time of a file it wrote (between the PC's `from` and `to`) taught, stored and said.
  void DetectBasis(const ConsoleTime& written, std::int64_t from, std::int64_t to);
  // The server answered RNFR or RNTO of a file just sent as a command it does not have: from now on files
  // go under their own names. (Sends on other connections may learn it at the same time: it is said once.)
  void CannotRename();
};

}  // namespace tsync

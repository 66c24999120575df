#pragma once
// What the sync sees of both sides and remembers of the last sync, and the plan it makes from that.
// Console paths are the key everywhere ("/dev_hdd0/home/00000001/savedata/X/DATA.BIN", folders with a
// trailing "/"); they compare byte for byte (names that differ only in letter case are different files).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/datetime.h"

namespace tsync {

enum class Mode { DownThenUp = 0, UpThenDown = 1, DownOnly = 2, UpOnly = 3 };
inline bool HasDownload(Mode m) { return m != Mode::UpOnly; }
inline bool HasUpload(Mode m) { return m != Mode::DownOnly; }
inline bool TwoWay(Mode m) { return m == Mode::DownThenUp || m == Mode::UpThenDown; }

// How a server states times, in its listings and its MDTM replies alike: this machine's local time, UTC, or
// a fixed offset from UTC (a console set to another zone, or to a wrong clock by whole quarter hours).
struct TimeBasis {
  enum class Kind { Local, Utc, Fixed };
  Kind kind = Kind::Local;
  std::int64_t offset = 0;  // Fixed: the console's civil time is UTC plus this many seconds
  static const TimeBasis Local;
  static const TimeBasis Utc;
  static TimeBasis Fixed(std::int64_t seconds) { return TimeBasis{Kind::Fixed, seconds}; }
  friend bool operator==(const TimeBasis&, const TimeBasis&) = default;
  // "local", "utc", "+3600" (as kept in the state database)
  std::string Text() const {
    if (kind == Kind::Local) return "local";
    if (kind == Kind::Utc) return "utc";
    return (offset >= 0 ? "+" : "") + std::to_string(offset);
  }
  static std::optional<TimeBasis> FromText(const std::string& text) {
    if (text == "local") return Local;
    if (text == "utc") return Utc;
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    std::int64_t v = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return Fixed(text[0] == '-' ? -v : v);
  }
};
inline const TimeBasis TimeBasis::Local{TimeBasis::Kind::Local, 0};
inline const TimeBasis TimeBasis::Utc{TimeBasis::Kind::Utc, 0};

// A console time as MDTM stated it: civil seconds in the server's basis, to the second or, from a server that
// leaves the seconds out, only to the minute (then `civil` is the minute's first second).
struct ConsoleTime {
  std::int64_t civil = 0;
  bool toSecond = true;
  ConsoleTime() = default;
  ConsoleTime(std::int64_t seconds, bool second = true) : civil(seconds), toSecond(second) {}  // NOLINT: a time
  std::int64_t Last() const { return toSecond ? civil : civil + 59; }
  friend bool operator==(const ConsoleTime&, const ConsoleTime&) = default;
};

// A console file as its folder's listing showed it.
struct ConsoleFile {
  std::int64_t size = 0;
  std::string listedText;  // the date as listed ("Dec 11 21:24")
  util::DateTime listed;   // that date read in the server's basis (the year may be a guess)
  bool yearGiven = false;
  bool secondsGiven = false;
};

// A file of the backup as lstat saw it.
struct LocalFile {
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
};

// How far a folder's listing can be trusted.
enum class Listed {
  Complete,  // every entry read: a name it does not hold is absent
  Partial,   // some lines could not be read: what it holds is known, what it lacks is not
  Failed,    // nothing is known of it or below it
};

// One side's view below the folders being synced.
template <typename File>
struct Side {
  std::unordered_map<std::string, File> files;       // by console path
  std::unordered_map<std::string, Listed> folders;   // by console folder path (trailing "/")
  std::unordered_set<std::string> unknown;           // entries seen but not understood (a link, say)
};
using ConsoleSide = Side<ConsoleFile>;
using LocalSide = Side<LocalFile>;

enum class Presence { Unknown, Absent, Present };

// What a side says of a path: present (the file), absent, or unknown (its folder or one above it was not
// listed completely, or lies outside what was listed).
template <typename File>
Presence PresenceOf(const Side<File>& side, const std::string& path) {
  if (side.files.count(path) != 0) return Presence::Present;
  if (side.unknown.count(path) != 0) return Presence::Unknown;
  // The nearest folder on the way that was listed decides: a complete listing that lacks the file (or the
  // folder holding it) says it is absent; a partial or failed one says nothing.
  std::size_t slash = path.rfind('/');
  while (slash != std::string::npos) {
    auto folder = side.folders.find(path.substr(0, slash + 1));
    if (folder != side.folders.end()) return folder->second == Listed::Complete ? Presence::Absent : Presence::Unknown;
    if (slash == 0) break;
    slash = path.rfind('/', slash - 1);
  }
  return Presence::Unknown;
}

// What the last sync left: both sides as they were when they were equal.
struct Record {
  std::int64_t consoleSize = 0;      // -1: not known (an incomplete send whose size could not be asked)
  std::string consoleText;           // the listed date at the time ("" when not listed since)
  std::optional<std::int64_t> consoleExact;  // MDTM to the second, civil seconds in the server's basis
  bool consoleUnsure = false;        // not pinned after its listed minute had passed on the console's clock: a
                                     // rewrite later in that minute would list the same date
  bool incomplete = false;           // the console holds what is left of a send of ours that broke off
  std::int64_t localSize = 0;        // -1: the PC's copy is not yet on the console
  std::int64_t localMtimeNs = 0;
  std::int64_t recordedAt = 0;       // when it was written (seconds since the epoch, the PC's clock)
  std::string hash;                  // content hash of the PC's copy as recorded ("" not known)
};

enum class Action {
  Download,  // console -> PC
  Upload,    // PC -> console
  UpToDate,  // nothing to move (the record may be written or refreshed)
  Compare,   // fetch the console's copy and compare it with the PC's: the same bytes are up to date (and
             // recorded); other bytes lead to `ifDifferent`, with the flags below
  Keep,      // both copies stay as they are, nothing recorded (e.g. keep both after a conflict)
  Skip,      // not decided: something is unknown or the mode has no such leg
  Forget,    // gone on both sides: the record goes
};

struct PlanEntry {
  std::string path;  // console path
  Action action = Action::Skip;
  std::string reason;
  bool conflict = false;        // changed on both sides (or undecidable on a first sync)
  bool failure = false;         // counts as a failure of the run
  bool quiet = false;           // nothing worth a log line (a one-way mode's other direction)
  bool countsUpToDate = false;  // goes into the "already updated" count
  bool record = false;          // UpToDate: write the record (adopted, or its listed date refreshed)
  bool consoleToVersions = false;  // fetch the console's copy into the versions folder first
  bool keptInBackup = false;    // deleted on the console since the last sync; the backup keeps its copy
  bool replacesIncomplete = false;  // the console's copy is what is left of a send that broke off
  Action ifDifferent = Action::Keep;  // Compare: what follows when the bytes differ (Download or Keep)
  Presence console = Presence::Unknown;
  Presence local = Presence::Unknown;
  ConsoleFile consoleFile;
  LocalFile localFile;
  std::optional<ConsoleTime> exact;  // the console's exact time when it was asked
  std::int64_t shift = 0;  // UpToDate: the console's times moved by this many seconds as a whole (its zone
                           // changed); the record's console times move with them
};

// What the sync counts of files as the plan leaves them.
struct Tally {
  std::int64_t upToDate = 0;
  std::int64_t conflicts = 0;
  std::int64_t failed = 0;
  std::int64_t keptInBackup = 0;  // deleted on the console since the last sync, kept in the backup
  Tally& operator+=(const Tally& o) {
    upToDate += o.upToDate;
    conflicts += o.conflicts;
    failed += o.failed;
    keptInBackup += o.keptInBackup;
    return *this;
  }
};

// A file of the download leg's work.
struct FetchWork {
  enum class Kind {
    Copy,         // the console's copy replaces the PC's, or is new there
    Compare,      // the console's copy is fetched beside the PC's and their bytes compared
    KeepConsole,  // the console's copy is kept as a version; nothing else moves
  };
  // Compare: what different bytes lead to (the same bytes make the pair up to date, and recorded).
  enum class IfDifferent {
    Fetch,            // the console's copy replaces the PC's
    LeaveBoth,        // both stay as they are
    LeaveConflict,    // both stay, said as a conflict left as it is
    KeepConsoleCopy,  // both stay, said as a conflict, and the console's copy is kept as a version
  };
  Kind kind = Kind::Copy;
  std::size_t entry = 0;  // in Plan::entries
  bool conflict = false;  // said as a conflict; the PC's copy it replaces is kept as a version of one
  IfDifferent ifDifferent = IfDifferent::LeaveBoth;
  Tally ifLeft;  // Compare: what the file counts as when different bytes leave both copies
};

// A file of the upload leg's work.
struct SendWork {
  std::size_t entry = 0;           // in Plan::entries
  bool conflict = false;           // said as a conflict; the console's copy it replaces is kept as a version of one
  bool keepConsoleFirst = false;   // the console's copy goes to the versions folder before it is replaced
  bool consoleCopyIsOurs = false;  // the console holds what is left of a send of ours: it is never kept
};

// A line about a file that stays as it is, said before the legs.
struct PlanNote {
  enum class Kind {
    KeptInBackup,  // "Kept <path> in the backup: deleted on the console since the last sync"
    Skipped,       // "Skipping <path>: <reason>" (a failure)
    ConflictLeft,  // "Conflict <path>: <reason>; both copies were left as they are"
  };
  Kind kind = Kind::Skipped;
  std::size_t entry = 0;
};

// A checked folder's part of the download leg: the files queued for fetching, and how many are up to date.
struct RootWork {
  std::string root;
  std::vector<std::size_t> queued;  // in Plan::entries
  std::int64_t upToDate = 0;
};

struct Plan {
  std::vector<PlanEntry> entries;  // ordered by path
  std::vector<std::string> needExact;  // console files whose MDTM would settle a decision
  bool basisMatters = false;  // a decision compared the console's time with the PC's while the basis was unknown
  bool clockMatters = false;  // a decision wanted that comparison while the console's clock is known to be off
  bool shiftMatters = false;  // a file's time moved by whole hours: measuring the console's clock would tell why

  // The work, which the legs carry out as it stands (each in path order).
  std::vector<FetchWork> fetches;  // the download leg's
  std::vector<SendWork> sends;     // the upload leg's
  std::vector<RootWork> roots;     // the download leg's, per checked folder (PlanInput::roots)
  // Records to write before the legs (verdicts that taught something: an adopted pair, a refreshed listed
  // date), and records of files gone from both sides, to forget.
  std::vector<std::pair<std::string, Record>> records;
  std::vector<std::string> forget;
  std::vector<PlanNote> notes;  // in path order
  std::vector<std::size_t> failures;  // the files the plan counts as failures, in Plan::entries
  Tally tally;              // what the plan settles; a comparison counts once its bytes are compared
  Tally ifLeft;             // what the comparisons count if their bytes differ and both copies stay
};

}  // namespace tsync

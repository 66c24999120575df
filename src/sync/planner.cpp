#include "sync/planner.h"

#include <algorithm>
#include <map>
#include <set>

#include "sync/times.h"
#include "util/messages.h"

namespace tsync {
namespace {

// A whole number of hours up to a day, either way: how far a console's times move when its zone or summer
// time changes, while the files stay as they were. A file rewritten that much later moves the same way, so
// one file alone never shows which it was.
bool WholeHours(std::int64_t d) { return d != 0 && d % 3600 == 0 && d >= -86400 && d <= 86400; }

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

class Planner {
 public:
  explicit Planner(const PlanInput& in) : in_(in) {}

  Plan Run() {
    FindClashes();
    CountShifts();
    // Every path once, in order; the keys of the maps are not copied for it.
    std::vector<const std::string*> paths;
    paths.reserve(in_.console->files.size() + in_.local->files.size() + (in_.records ? in_.records->size() : 0));
    for (const auto& [path, file] : in_.console->files) paths.push_back(&path);
    for (const auto& [path, file] : in_.local->files)
      if (!in_.console->files.count(path)) paths.push_back(&path);
    if (in_.records)
      for (const auto& [path, record] : *in_.records)
        if (!in_.console->files.count(path) && !in_.local->files.count(path)) paths.push_back(&path);
    std::sort(paths.begin(), paths.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    Plan plan;
    plan.entries.reserve(paths.size());
    // Each entry is decided where it stays: an entry holds both sides' files, and a copy of each would count.
    for (const std::string* path : paths) Decide(*path, plan.entries.emplace_back());
    plan.needExact.assign(need_.begin(), need_.end());
    plan.basisMatters = basisMatters_;
    plan.clockMatters = clockMatters_;
    plan.shiftMatters = shiftMatters_;
    return plan;
  }

 private:
  // The console's exact time: a value, nullopt when the server gave none, and when it was not asked yet,
  // nullopt with the path noted for asking.
  std::optional<ConsoleTime> Exact(const std::string& path, bool& asked) {
    asked = false;
    if (in_.exact) {
      auto it = in_.exact->find(path);
      if (it != in_.exact->end()) {
        asked = true;
        return it->second;
      }
    }
    need_.insert(path);
    return std::nullopt;
  }

  // Cross-side orders; with the basis not known yet, only an order both bases agree on counts; with the
  // console's clock far off, none.
  Order OrderOfExact(const ConsoleTime& time, std::int64_t mtimeNs) {
    if (!in_.clockUsable) {
      clockMatters_ = true;
      return Order::Unknown;
    }
    const Order o = CompareExact(time, in_.basis, mtimeNs);
    if (in_.basisKnown) return o;
    basisMatters_ = true;
    // Not known yet: the two bases consoles use must agree.
    const Order utc = CompareExact(time, TimeBasis::Utc, mtimeNs);
    const Order local = CompareExact(time, TimeBasis::Local, mtimeNs);
    return utc == local ? utc : Order::Unknown;
  }
  Order OrderOfListed(const ConsoleFile& file, std::int64_t mtimeNs) {
    if (!in_.clockUsable) {
      if (file.yearGiven) clockMatters_ = true;
      return Order::Unknown;
    }
    const Order o = CompareListed(file, in_.basis, mtimeNs);
    if (in_.basisKnown) return o;
    basisMatters_ = true;
    const Order utc = CompareListed(file, TimeBasis::Utc, mtimeNs);
    const Order local = CompareListed(file, TimeBasis::Local, mtimeNs);
    return utc == local ? utc : Order::Unknown;
  }

  // What the console as a whole shows of its times moving: of the recorded files it lists at their recorded
  // size whose times say something (an exact time asked, or a listed time of day as recorded), how many moved
  // by each whole number of hours, and in which folders.
  void CountShifts() {
    if (!in_.records) return;
    for (const auto& [path, r] : *in_.records) {
      const auto c = in_.console->files.find(path);
      if (c == in_.console->files.end() || r.incomplete || c->second.size != r.consoleSize) continue;
      if (!r.consoleText.empty() && c->second.listedText == r.consoleText && !r.consoleUnsure) {
        // The same time of day: not moved. A listed day alone may not show an hour's move.
        if (r.consoleText.find(':') != std::string::npos) ++shiftSeen_;
        continue;
      }
      if (!r.consoleExact || !in_.exact) continue;
      const auto x = in_.exact->find(path);
      if (x == in_.exact->end() || !x->second) continue;
      ++shiftSeen_;
      const std::int64_t d = x->second->civil - (x->second->toSecond ? *r.consoleExact : MinuteOf(*r.consoleExact));
      if (!WholeHours(d)) continue;
      Shift& s = shifts_[d];
      ++s.files;
      s.folders.insert(FolderOf(path));
    }
  }

  // Whether the console's times moved by `d` as a whole since the record was made, so that its file is the one
  // recorded. Where this sync measured the console's clock, the clock says (whether it moved by `d` against
  // what it was known to state when the record was made); otherwise most of the files whose times say
  // anything must have moved by `d`, and in more than one folder (a game writes a save's files together).
  bool ShiftBelieved(std::int64_t d, const Record& r) {
    if (in_.clockNow && in_.recordedBasis && r.recordedAt > 0) {
      const std::int64_t then = EpochToConsole(r.recordedAt, *in_.recordedBasis) - r.recordedAt;
      return *in_.clockNow - then == d;
    }
    if (in_.recordedBasis && r.recordedAt > 0) shiftMatters_ = true;  // measuring the clock would tell
    const auto s = shifts_.find(d);
    return s != shifts_.end() && s->second.files >= 2 && s->second.files * 2 > shiftSeen_ &&
           s->second.folders.size() >= 2;
  }

  bool Uploadable(const std::string& path) const { return !in_.uploadAllowed || in_.uploadAllowed(path); }

  static PlanEntry& Set(PlanEntry& e, Action a, std::string reason) {
    e.action = a;
    e.reason = std::move(reason);
    return e;
  }

  PlanEntry& Decide(const std::string& path, PlanEntry& e) {
    e.path = path;
    e.console = PresenceOf(*in_.console, path);
    e.local = PresenceOf(*in_.local, path);
    if (e.console == Presence::Present) e.consoleFile = in_.console->files.at(path);
    if (e.local == Presence::Present) e.localFile = in_.local->files.at(path);
    const Record* record = nullptr;
    if (in_.records) {
      auto it = in_.records->find(path);
      if (it != in_.records->end()) record = &it->second;
    }
    const bool down = HasDownload(in_.mode);
    const bool up = HasUpload(in_.mode) && Uploadable(path);

    if (e.console == Presence::Unknown) {
      // Nothing is known there: no action in either direction (a failed listing is not an empty folder).
      e.quiet = true;
      return Set(e, Action::Skip, TS_NOOP("Messages", "the console's folder was not listed completely"));
    }
    if (e.local == Presence::Unknown) {
      e.quiet = true;
      return Set(e, Action::Skip, TS_NOOP("Messages", "the backup's folder could not be read"));
    }
    if (ClashBelow(path)) {
      e.quiet = true;
      return Set(e, Action::Skip, TS_NOOP("Messages", "one of its folders is a file on the other side"));
    }
    if (e.console == Presence::Present && in_.local->folders.count(path + "/")) {
      e.failure = true;
      return Set(e, Action::Skip, TS_NOOP("Messages", "the backup has a folder of this name"));
    }
    if (e.local == Presence::Present && in_.console->folders.count(path + "/")) {
      e.failure = true;
      return Set(e, Action::Skip, TS_NOOP("Messages", "the console has a folder of this name"));
    }
    if (record == nullptr) return FirstSync(e, down, up);
    return WithRecord(e, *record, down, up);
  }

  // Folders on one side whose name is a file on the other: what lies below them waits until that is settled.
  void FindClashes() {
    for (const auto& [path, file] : in_.console->files)
      if (in_.local->folders.count(path + "/")) clashFolders_.insert(path + "/");
    for (const auto& [path, file] : in_.local->files)
      if (in_.console->folders.count(path + "/")) clashFolders_.insert(path + "/");
  }
  bool ClashBelow(const std::string& path) const {
    if (clashFolders_.empty()) return false;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
      if (slash + 1 < path.size() && clashFolders_.count(path.substr(0, slash + 1))) return true;
    return false;
  }

  // Same size, and the times cannot tell the copies apart: their bytes decide.
  PlanEntry& CompareFirst(PlanEntry& e, Action ifDifferent, std::string reason) {
    e.ifDifferent = ifDifferent;
    return Set(e, Action::Compare, std::move(reason));
  }

  // No record: the copy that is missing or older is replaced, judged by exact times; a replaced copy goes to
  // the versions folder first.
  PlanEntry& FirstSync(PlanEntry& e, bool down, bool up) {
    const bool c = e.console == Presence::Present;
    const bool p = e.local == Presence::Present;
    if (c && !p) {
      if (down) return Set(e, Action::Download, TS_NOOP("Messages", "missing on the PC"));
      e.quiet = true;
      return Set(e, Action::Skip, TS_NOOP("Messages", "only on the console"));
    }
    if (!c && p) {
      if (up) return Set(e, Action::Upload, TS_NOOP("Messages", "missing on the console"));
      e.quiet = true;
      return Set(e, Action::Skip, TS_NOOP("Messages", "only on the PC"));
    }
    if (!c && !p) return Set(e, Action::Forget, TS_NOOP("Messages", "gone on both sides"));
    return FirstSyncBoth(e, up);
  }

  // No record, a copy on each side.
  PlanEntry& FirstSyncBoth(PlanEntry& e, bool up) {
    const bool sameSize = e.consoleFile.size == e.localFile.size;
    if (in_.mode == Mode::DownOnly && !sameSize)
      return Set(e, Action::Download, TS_NOOP("Messages", "differs in size"));
    if (in_.mode == Mode::UpOnly && !up) {
      e.quiet = true;
      return Set(e, Action::Keep, TS_NOOP("Messages", "not sent from here"));
    }
    // The listed date settles the order only where it is precise enough; the exact time does the rest.
    Order order = OrderOfListed(e.consoleFile, e.localFile.mtimeNs);
    if (order == Order::Unknown) {
      bool asked = false;
      e.exact = Exact(e.path, asked);
      if (!asked) return Set(e, Action::Skip, TS_NOOP("Messages", "waiting for the console's exact time"));
      if (e.exact) order = OrderOfExact(*e.exact, e.localFile.mtimeNs);
    }

    if (sameSize && order == Order::Same) {
      e.record = true;
      e.countsUpToDate = true;
      return Set(e, Action::UpToDate, TS_NOOP("Messages", "the same on both sides"));
    }
    if (sameSize && order == Order::Unknown) {
      if (TwoWay(in_.mode)) {
        e.conflict = true;
        e.failure = true;
      } else {
        e.quiet = in_.mode == Mode::UpOnly;
        e.countsUpToDate = in_.mode == Mode::DownOnly;  // as a PC copy that is not older
      }
      return CompareFirst(e, Action::Keep,
                          TS_NOOP("Messages", "the same size, and the times cannot tell the copies apart; "
                                              "their contents decide"));
    }
    if (TwoWay(in_.mode)) return FirstSyncTwoWay(e, order, up);
    if (in_.mode == Mode::DownOnly) {
      if (order == Order::ConsoleNewer) return Set(e, Action::Download, TS_NOOP("Messages", "older on the PC"));
      e.countsUpToDate = true;  // the PC's copy is the newer one
      return Set(e, Action::Keep,
                 order == Order::Unknown ? TS_NOOP("Messages", "no exact console time")
                                         : TS_NOOP("Messages", "newer on the PC"));
    }
    // Upload only: send when the console's copy is older; it goes to the versions folder first.
    if (up && order == Order::ConsoleOlder) {
      e.consoleToVersions = true;
      return Set(e, Action::Upload, TS_NOOP("Messages", "older on the console"));
    }
    e.quiet = !up;
    return Set(e, Action::Keep,
               order == Order::Unknown ? TS_NOOP("Messages", "no exact console time")
                                       : TS_NOOP("Messages", "not older on the console"));
  }

  // No record, copies that differ, in a two-way mode: the newer one wins where the times tell.
  PlanEntry& FirstSyncTwoWay(PlanEntry& e, Order order, bool up) {
    if (order == Order::ConsoleNewer) return Set(e, Action::Download, TS_NOOP("Messages", "newer on the console"));
    if (order == Order::ConsoleOlder) {
      if (!up) {
        e.quiet = true;
        return Set(e, Action::Keep, TS_NOOP("Messages", "newer on the PC; not sent from here"));
      }
      e.consoleToVersions = true;
      return Set(e, Action::Upload, TS_NOOP("Messages", "newer on the PC"));
    }
    // Same time, other size, or no exact time at all: keep both, decide nothing.
    e.conflict = true;
    e.failure = true;
    return Set(e, Action::Keep,
               TS_NOOP("Messages", "the copies differ and the console's time cannot tell which is newer"));
  }

  // Has the console's copy changed since the record? Sets e.record when only its listed date needs refreshing.
  // Maybe: the listed date is the record's, but the record was pinned before that minute had passed on the
  // console's clock, and no exact time to the second can tell a rewrite later in that minute.
  // Moved: its time moved by whole hours, and the console as a whole does not show that its times moved so.
  enum class Change { Unchanged, Changed, Gone, Waiting, Maybe, Moved };
  Change ConsoleChange(PlanEntry& e, const Record& r) {
    if (e.console != Presence::Present) return Change::Gone;
    if (e.consoleFile.size != r.consoleSize) return Change::Changed;
    const bool sameText = !r.consoleText.empty() && e.consoleFile.listedText == r.consoleText;
    if (sameText && !r.consoleUnsure) return Change::Unchanged;
    // The listed date moved (or cannot prove a same-minute rewrite): the exact time settles it.
    bool asked = false;
    e.exact = Exact(e.path, asked);
    if (!asked) return Change::Waiting;
    if (e.exact && e.exact->toSecond && r.consoleExact) {
      const std::int64_t d = e.exact->civil - *r.consoleExact;
      if (d == 0) {
        e.record = true;
        return Change::Unchanged;
      }
      if (!WholeHours(d)) return Change::Changed;
      if (!ShiftBelieved(d, r)) return Change::Moved;
      e.record = true;
      e.shift = d;
      return Change::Unchanged;
    }
    // No time to the second on one side or the other: the minute is all there is to go by.
    if (e.exact && r.consoleExact) {
      const std::int64_t d = e.exact->civil - MinuteOf(*r.consoleExact);
      if (WholeHours(d)) {
        if (!ShiftBelieved(d, r)) return Change::Moved;
        if (r.consoleUnsure) return Change::Maybe;
        e.record = true;
        e.shift = d;
        return Change::Unchanged;
      }
      if (d != 0) return Change::Changed;
    }
    return sameText ? Change::Maybe : Change::Changed;
  }

  static Change LocalChange(const PlanEntry& e, const Record& r) {
    if (e.local != Presence::Present) return Change::Gone;
    if (e.localFile.size != r.localSize || e.localFile.mtimeNs != r.localMtimeNs) return Change::Changed;
    return Change::Unchanged;
  }

  PlanEntry& WithRecord(PlanEntry& e, const Record& r, bool down, bool up) {
    if (r.incomplete && e.console == Presence::Present &&
        (r.consoleSize < 0 || e.consoleFile.size == r.consoleSize)) {
      // What a send of ours left, unless an exact time shows the console wrote it since.
      bool asked = true;
      if (r.consoleExact) e.exact = Exact(e.path, asked);
      if (!asked) return Set(e, Action::Skip, TS_NOOP("Messages", "waiting for the console's exact time"));
      if (!r.consoleExact || !e.exact || !e.exact->toSecond || e.exact->civil == *r.consoleExact)
        return IncompleteSend(e, up);
    }
    const Change c = ConsoleChange(e, r);
    if (c == Change::Waiting) return Set(e, Action::Skip, TS_NOOP("Messages", "waiting for the console's exact time"));
    const Change p = LocalChange(e, r);
    using C = Change;
    if (c == C::Maybe)
      return MaybeChanged(e, p, down, up,
                          TS_NOOP("Messages", "the console's copy may have changed in the minute it was last synced; "
                                              "their contents decide"));
    if (c == C::Moved)
      return MaybeChanged(e, p, down, up,
                          TS_NOOP("Messages", "the console's time of it moved by whole hours, as a rewrite or a "
                                              "change of its clock's zone would move it; their contents decide"));
    if (c == C::Unchanged && p == C::Unchanged) {
      e.countsUpToDate = true;
      return Set(e, Action::UpToDate, TS_NOOP("Messages", "unchanged since the last sync"));
    }
    if (c == C::Gone && p == C::Gone) return Set(e, Action::Forget, TS_NOOP("Messages", "gone on both sides"));
    return Changed(e, c, p, down, up);
  }

  // With a record, changed or gone on one side at least.
  PlanEntry& Changed(PlanEntry& e, Change c, Change p, bool down, bool up) {
    using C = Change;
    if (c == C::Changed && (p == C::Unchanged || p == C::Gone)) {
      e.record = false;
      if (down)
        return Set(e, Action::Download,
                   p == C::Gone ? TS_NOOP("Messages", "changed on the console, gone on the PC")
                                : TS_NOOP("Messages", "changed on the console"));
      e.quiet = true;
      return Set(e, Action::Skip, TS_NOOP("Messages", "changed on the console"));
    }
    if (p == C::Changed && (c == C::Unchanged || c == C::Gone)) {
      e.record = false;
      if (up)
        return Set(e, Action::Upload,
                   c == C::Gone ? TS_NOOP("Messages", "changed on the PC, gone on the console")
                                : TS_NOOP("Messages", "changed on the PC"));
      e.quiet = true;
      return Set(e, Action::Skip, TS_NOOP("Messages", "changed on the PC"));
    }
    if (c == C::Gone && p == C::Unchanged) {
      // Deleted on the console: never sent back by a two-way sync, but the backup keeps its copy; an
      // upload-only sync restores it.
      if (in_.mode == Mode::UpOnly) {
        if (up) return Set(e, Action::Upload, TS_NOOP("Messages", "missing on the console"));
        e.quiet = true;
        return Set(e, Action::Skip, TS_NOOP("Messages", "deleted on the console"));
      }
      e.keptInBackup = true;
      return Set(e, Action::Keep, TS_NOOP("Messages", "deleted on the console since the last sync"));
    }
    if (p == C::Gone && c == C::Unchanged) {
      // The backup holds what the console holds: a copy gone from it is fetched again.
      if (down) return Set(e, Action::Download, TS_NOOP("Messages", "missing on the PC"));
      e.quiet = true;
      return Set(e, Action::Skip, TS_NOOP("Messages", "deleted on the PC"));
    }
    return Conflict(e, down, up);
  }

  // The console's copy may have changed after the record was taken, and nothing tells whether it did.
  PlanEntry& MaybeChanged(PlanEntry& e, Change p, bool down, bool up, const char* compareReason) {
    e.record = false;
    e.shift = 0;
    if (p == Change::Unchanged) {
      if (down) return CompareFirst(e, Action::Download, compareReason);
      e.countsUpToDate = true;
      return Set(e, Action::UpToDate, TS_NOOP("Messages", "unchanged on the PC since the last sync"));
    }
    if (p == Change::Gone) {
      if (down) return Set(e, Action::Download, TS_NOOP("Messages", "missing on the PC"));
      e.quiet = true;
      return Set(e, Action::Skip, TS_NOOP("Messages", "deleted on the PC"));
    }
    if (up) {
      // Nothing tells whether this is a conflict: the console's copy is kept before it is replaced.
      e.consoleToVersions = true;
      return Set(e, Action::Upload,
                 TS_NOOP("Messages", "changed on the PC; the console's copy may have changed too and is kept as a "
                                     "version first"));
    }
    e.quiet = true;
    return Set(e, Action::Skip, TS_NOOP("Messages", "changed on the PC"));
  }

  // What the console holds is what is left of a send of ours that broke off: the PC's copy goes again.
  PlanEntry& IncompleteSend(PlanEntry& e, bool up) {
    e.replacesIncomplete = true;
    if (e.local == Presence::Present && up)
      return Set(e, Action::Upload, TS_NOOP("Messages", "its last send broke off; it is sent again"));
    e.failure = true;
    return Set(e, Action::Skip,
               e.local == Presence::Present
                   ? TS_NOOP("Messages", "the console holds an incomplete send of it; it is not sent from here")
                   : TS_NOOP("Messages", "the console holds an incomplete send of it, and the PC's copy is gone"));
  }

  // Changed on both sides since the last sync.
  PlanEntry& Conflict(PlanEntry& e, bool down, bool up) {
    e.record = false;
    if (!TwoWay(in_.mode) && e.consoleFile.size != e.localFile.size) {
      e.conflict = true;
      e.failure = true;
      return Set(e, Action::Keep, TS_NOOP("Messages", "changed on both sides"));
    }
    Order order = Order::Unknown;
    bool asked = true;
    if (!e.exact) e.exact = Exact(e.path, asked);
    if (!asked) return Set(e, Action::Skip, TS_NOOP("Messages", "waiting for the console's exact time"));
    if (e.exact) order = OrderOfExact(*e.exact, e.localFile.mtimeNs);
    if (e.consoleFile.size == e.localFile.size && order == Order::Same) {
      // The same change reached both sides: nothing to copy.
      e.record = true;
      e.countsUpToDate = true;
      return Set(e, Action::UpToDate, TS_NOOP("Messages", "changed alike on both sides"));
    }
    e.conflict = true;
    if (e.consoleFile.size == e.localFile.size && order == Order::Unknown) {
      e.failure = true;
      if (!TwoWay(in_.mode))
        return CompareFirst(e, Action::Keep, TS_NOOP("Messages", "changed on both sides; their contents decide"));
      e.consoleToVersions = true;
      return CompareFirst(e, Action::Keep,
                          TS_NOOP("Messages", "changed on both sides, to the same size; neither copy can be shown "
                                              "to be newer, so their contents decide"));
    }
    if (!TwoWay(in_.mode)) {
      e.failure = true;
      return Set(e, Action::Keep, TS_NOOP("Messages", "changed on both sides"));
    }
    if (order == Order::ConsoleNewer && down)
      return Set(e, Action::Download, TS_NOOP("Messages", "changed on both sides; the console's copy is newer"));
    if (order == Order::ConsoleOlder && up) {
      e.consoleToVersions = true;
      return Set(e, Action::Upload, TS_NOOP("Messages", "changed on both sides; the PC's copy is newer"));
    }
    e.failure = true;
    if (order == Order::ConsoleOlder)
      return Set(e, Action::Keep,
                 TS_NOOP("Messages", "changed on both sides; the PC's copy is newer but is not sent from here"));
    // Neither can be shown newer: keep the PC's copy and a copy of the console's beside it.
    e.consoleToVersions = true;
    return Set(e, Action::Keep, TS_NOOP("Messages", "changed on both sides; neither copy can be shown to be newer"));
  }

  const PlanInput& in_;
  std::set<std::string> need_;
  std::unordered_set<std::string> clashFolders_;
  struct Shift {
    std::int64_t files = 0;
    std::set<std::string> folders;
  };
  std::map<std::int64_t, Shift> shifts_;  // by how far the console's times moved
  std::int64_t shiftSeen_ = 0;            // files whose times showed whether they moved
  bool basisMatters_ = false;
  bool clockMatters_ = false;
  bool shiftMatters_ = false;
};

// A sync of just some paths: everything was decided as a whole sync decides it, and what lies outside those
// paths goes before any work, count or line is made of it.
void KeepOnly(Plan& plan, const std::vector<std::string>& only) {
  if (only.empty()) return;
  std::erase_if(plan.entries, [&](const PlanEntry& e) { return !InPaths(only, e.path); });
  std::erase_if(plan.needExact, [&](const std::string& path) { return !InPaths(only, path); });
}

// Copies put back on the console: the backup's copy goes, whatever changed on either side since the last
// sync, and the console's copy is kept first (unless it is what is left of a send of ours). What either side
// did not show completely stays unknown. A pair both sides list as recorded needs nothing, unless the file
// is named alone: its listing can look as recorded while its bytes differ (a check against the console
// says so), and whoever names one file wants exactly that copy there.
void PutBack(Plan& plan, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  for (PlanEntry& e : plan.entries) {
    if (!InPaths(paths, e.path)) continue;
    if (e.action == Action::UpToDate && std::find(paths.begin(), paths.end(), e.path) == paths.end()) continue;
    if (e.local != Presence::Present || e.console == Presence::Unknown) continue;
    e.action = Action::Upload;
    e.reason = TS_NOOP("Messages", "put back from the backup");
    e.conflict = e.failure = e.quiet = e.countsUpToDate = e.record = e.keptInBackup = false;
    e.consoleToVersions = e.console == Presence::Present && !e.replacesIncomplete;
    e.ifDifferent = Action::Keep;
  }
}

}  // namespace

bool InPaths(const std::vector<std::string>& paths, const std::string& path) {
  if (paths.empty()) return true;
  for (const std::string& p : paths)
    if (path == p || (!p.empty() && p.back() == '/' && path.compare(0, p.size(), p) == 0)) return true;
  return false;
}

Plan MakePlan(const PlanInput& input) {
  static const ConsoleSide noConsole;
  static const LocalSide noLocal;
  PlanInput in = input;
  if (!in.console) in.console = &noConsole;
  if (!in.local) in.local = &noLocal;
  Plan plan = Planner(in).Run();
  KeepOnly(plan, in.only);
  PutBack(plan, in.putBack);
  HandOverWork(plan, in);
  return plan;
}

}  // namespace tsync

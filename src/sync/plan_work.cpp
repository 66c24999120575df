// From the plan's verdicts to its work: what each leg carries out, the records written before the legs, the
// lines said about what stays as it is, and what the sync counts.
#include "sync/planner.h"

#include <algorithm>

namespace tsync {
namespace {

bool Under(const std::string& path, const std::string& folder) { return path.compare(0, folder.size(), folder) == 0; }

// What a file counts as: up to date, a conflict (a failure when it stays unsettled), a failure, kept.
Tally CountOf(const PlanEntry& e) {
  Tally t;
  t.upToDate = e.countsUpToDate ? 1 : 0;
  t.conflicts = e.conflict ? 1 : 0;
  t.failed = e.failure ? 1 : 0;
  t.keptInBackup = e.keptInBackup ? 1 : 0;
  return t;
}

FetchWork::IfDifferent IfDifferentOf(const PlanEntry& e) {
  if (e.ifDifferent == Action::Download) return FetchWork::IfDifferent::Fetch;
  if (e.consoleToVersions) return FetchWork::IfDifferent::KeepConsoleCopy;
  return e.conflict ? FetchWork::IfDifferent::LeaveConflict : FetchWork::IfDifferent::LeaveBoth;
}

// The legs' lists.
void Legs(Plan& plan, std::size_t i) {
  const PlanEntry& e = plan.entries[i];
  if (e.action == Action::Download) {
    plan.fetches.push_back({FetchWork::Kind::Copy, i, e.conflict, FetchWork::IfDifferent::Fetch, {}});
  } else if (e.action == Action::Compare) {
    plan.fetches.push_back({FetchWork::Kind::Compare, i, e.conflict, IfDifferentOf(e), CountOf(e)});
    plan.ifLeft += CountOf(e);
  } else if (e.action == Action::Keep && e.consoleToVersions && e.console == Presence::Present) {
    plan.fetches.push_back({FetchWork::Kind::KeepConsole, i, e.conflict, FetchWork::IfDifferent::LeaveBoth, {}});
  } else if (e.action == Action::Upload) {
    plan.sends.push_back({i, e.conflict, e.consoleToVersions, e.replacesIncomplete});
  }
}

// What stays as it is: counted now, and said.
void Settled(Plan& plan, std::size_t i) {
  const PlanEntry& e = plan.entries[i];
  if (e.action == Action::Compare) return;  // counted and said once its bytes are compared
  plan.tally += CountOf(e);
  if (e.failure) plan.failures.push_back(i);
  if (e.keptInBackup) plan.notes.push_back({PlanNote::Kind::KeptInBackup, i});
  if (e.failure && !e.conflict && !e.quiet) plan.notes.push_back({PlanNote::Kind::Skipped, i});
  if (e.conflict && e.action == Action::Keep && !e.consoleToVersions) plan.notes.push_back({PlanNote::Kind::ConflictLeft, i});
}

const Record* Previous(const PlanInput& in, const std::string& path) {
  if (!in.records) return nullptr;
  const auto old = in.records->find(path);
  return old == in.records->end() ? nullptr : &old->second;
}

// The record an up-to-date verdict writes: the pair as it is now, pinned when the console stated its time (or
// when it was listed); none when it would only stay as unsure as it was (the older time pins it sooner).
std::optional<Record> VerdictRecord(const PlanEntry& e, const PlanInput& in) {
  const Record* old = Previous(in, e.path);
  if (e.shift != 0 && old != nullptr && old->consoleExact) {
    // The console's times moved as a whole: the record reads as they read now, as pinned as it was.
    Record r = *old;
    *r.consoleExact += e.shift;
    r.consoleText = e.consoleFile.listedText;
    return r;
  }
  Record r;
  r.consoleSize = e.consoleFile.size;
  r.consoleText = e.consoleFile.listedText;
  if (e.exact && e.exact->toSecond) r.consoleExact = e.exact->civil;
  else if (e.consoleFile.yearGiven && e.consoleFile.secondsGiven) r.consoleExact = e.consoleFile.listed.seconds;
  r.localSize = e.localFile.size;
  r.localMtimeNs = e.localFile.mtimeNs;
  std::int64_t at = in.listedAt;
  if (in.exactAt) {
    const auto answered = in.exactAt->find(e.path);
    if (answered != in.exactAt->end()) at = answered->second;
  }
  Pin(r, at, SameSince(old, r), &e.consoleFile, e.exact, in.floor);
  if (old != nullptr && r.consoleUnsure && old->consoleUnsure && !old->incomplete &&
      old->consoleText == r.consoleText && old->consoleExact == r.consoleExact && old->localSize == r.localSize &&
      old->localMtimeNs == r.localMtimeNs)
    return std::nullopt;
  return r;
}

void Records(Plan& plan, const PlanInput& in, std::size_t i) {
  const PlanEntry& e = plan.entries[i];
  if (e.action == Action::Forget) plan.forget.push_back(e.path);
  if (e.action != Action::UpToDate || !e.record) return;
  if (std::optional<Record> r = VerdictRecord(e, in)) plan.records.emplace_back(e.path, std::move(*r));
}

}  // namespace

void HandOverWork(Plan& plan, const PlanInput& in) {
  // A nothing-changed sync may refresh a record of nearly every file: the vector grows once.
  plan.records.reserve(static_cast<std::size_t>(std::count_if(
      plan.entries.begin(), plan.entries.end(), [](const PlanEntry& e) { return e.action == Action::UpToDate && e.record; })));
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    Legs(plan, i);
    Settled(plan, i);
    Records(plan, in, i);
  }
  for (const std::string& root : in.roots) {
    RootWork w;
    w.root = root;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
      const PlanEntry& e = plan.entries[i];
      if (!Under(e.path, root)) continue;
      if (e.action == Action::Download) w.queued.push_back(i);
      if (e.countsUpToDate) ++w.upToDate;
    }
    plan.roots.push_back(std::move(w));
  }
}

}  // namespace tsync

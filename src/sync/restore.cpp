#include "sync/restore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "ftp/detail.h"
#include "platform/content_hash.h"
#include "platform/disk_checks.h"
#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "sync/local_walk.h"
#include "sync/state_db.h"
#include "sync/version_list.h"
#include "sync/versions.h"
#include "util/console_path.h"
#include "util/datetime.h"
#include "util/messages.h"

namespace tsync {
namespace fs = platform::fs;
using ftp::detail::Printable;
using util::Message;

namespace {

std::string Plural(std::int64_t n, const char* one, const char* many) { return util::FillN(n == 1 ? one : many, n); }
Message V(std::string value) { return Message::Value(std::move(value)); }
Message PathV(const std::string& consolePath) { return V(Printable(consolePath)); }
Message ShownV(const std::string& programPath) { return V(Printable(fs::ForDisplay(programPath))); }

// "2027-01-04 14:30:00" (local time)
std::string LocalDate(std::int64_t epoch) {
  return fs::EpochToLocalCivil(epoch).ToIso();
}

bool Under(const std::string& path, const std::string& target) {
  return path == target || (target.back() == '/' && path.compare(0, target.size(), target) == 0);
}

// `digits` digits at `at`, read on.
bool ReadNumber(const std::string& text, std::size_t& at, std::size_t digits, int& out) {
  if (at + digits > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  at += digits;
  return true;
}

bool Expect(const std::string& text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// What the sync tells, passed on; the files it sent whole are noted.
class Relay : public SyncHost {
 public:
  explicit Relay(SyncHost& to) : to_(to) {}
  std::set<std::string> sent;

  void Log(const util::Message& line) override { to_.Log(line); }
  void FolderStarted(const std::string& folder, bool console) override { to_.FolderStarted(folder, console); }
  void PlanMade(const PlanEvent& plan) override { to_.PlanMade(plan); }
  void FileStarted(const FileEvent& file) override { to_.FileStarted(file); }
  void FileMoved(int slot, std::int64_t bytes) override { to_.FileMoved(slot, bytes); }
  void FileResumed(int slot, std::int64_t from) override { to_.FileResumed(slot, from); }
  void FileFinished(const FileEvent& file) override {
    if ((file.action == FileAction::Upload || file.action == FileAction::UpdateConsole) && file.end == FileEnd::Done)
      sent.insert(file.path);
    to_.FileFinished(file);
  }
  void Failed(const FailureEvent& failure) override { to_.Failed(failure); }
  void Finished(const SyncCounts& counts) override { to_.Finished(counts); }
  void Progress(const Moving& moving) override { to_.Progress(moving); }
  void Pump() override { to_.Pump(); }
  bool StopRequested() override { return to_.StopRequested(); }
  bool LegWanted(bool download) override { return to_.LegWanted(download); }

 private:
  SyncHost& to_;
};

}  // namespace

Outcome RestoreCounts::Result() const {
  if (cancelled) return Outcome::Cancelled;
  if (otherSync) return Outcome::OtherSync;
  return failed > 0 ? Outcome::Failed : Outcome::Completed;
}

std::string RestoreCounts::EndLine() const {
  if (cancelled) return TS_NOOP("Messages", "Cancelled.");
  if (otherSync) return TS_NOOP("Messages", "Nothing was restored.");  // why is said above
  if (failed == 0) return TS_NOOP("Messages", "Completed.");
  return util::FillN(failed == 1 ? TS_NOOP("Messages", "Completed with %n failure.")
                                 : TS_N_NOOP("Messages", "Completed with %n failures."),
                     failed);
}

std::string RestoreCounts::Summary() const {
  char secondsText[32];
  std::snprintf(secondsText, sizeof secondsText, "%.1f s", seconds);
  //: The summary of putting copies back on the console: files sent (%1, %2 their size), already there (%3),
  //: failed (%4), the seconds it took (%5).
  return util::Fill(TS_NOOP("Messages", "Put back %1 (%2) on the console, %3 there already, %4 failed, %5."),
                    {Plural(sent, TS_NOOP("Messages", "%n file"), TS_N_NOOP("Messages", "%n files")),
                     SizeText(sentBytes), std::to_string(same), std::to_string(failed), secondsText});
}

std::optional<std::int64_t> RestoreMoment(const std::string& text) {
  std::size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadNumber(text, at, 4, year) || !Expect(text, at, '-') || !ReadNumber(text, at, 2, month) ||
      !Expect(text, at, '-') || !ReadNumber(text, at, 2, day))
    return std::nullopt;
  const bool wholeDay = at == text.size();
  if (!wholeDay) {
    if (at >= text.size() || (text[at] != ' ' && text[at] != 'T')) return std::nullopt;
    ++at;
    if (!ReadNumber(text, at, 2, hour) || !Expect(text, at, ':') || !ReadNumber(text, at, 2, minute))
      return std::nullopt;
    if (at < text.size() && (!Expect(text, at, ':') || !ReadNumber(text, at, 2, second))) return std::nullopt;
    if (at != text.size()) return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const util::DateTime civil = util::DateTime::FromCivil(year, month, day, hour, minute, second);
  const util::DateTime::Fields back = civil.Civil();
  if (back.day != day || back.month != month) return std::nullopt;  // 31 April
  std::int64_t epoch = 0;
  if (!fs::LocalCivilToEpoch(wholeDay ? util::DateTime{civil.seconds + 86400} : civil, epoch)) return std::nullopt;
  return epoch;
}

struct RestoreRun::Impl {
  SyncHost& host;
  RestoreRequest req;
  RestoreCounts counts;
  std::unique_ptr<SyncRun> sync;
  bool cancelled = false;

  // A file whose older copy was put in place in the backup, and what the backup held before.
  struct Placed {
    std::string path;
    fs::ExactInfo was;
    bool hadCopy = false;
    std::string hash;  // of the copy it held ("" not known)
  };
  std::vector<Placed> placed;

  // A file to be put back and the kept copy it comes from ("" for the backup's copy as it is now).
  struct Choice {
    std::string path;
    std::string from;
    std::int64_t keptAt = 0;
  };

  Impl(SyncHost& h, RestoreRequest r) : host(h), req(std::move(r)) {}

  bool Stop() {
    if (!cancelled && host.StopRequested()) Cancel();
    return cancelled;
  }
  void Cancel() {
    cancelled = true;
    if (sync) sync->Cancel();
  }

  void Fail(const Message& line) {
    host.Log(line);
    host.Failed({req.path, line});
    ++counts.failed;
  }

  RestoreCounts Run() {
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> paths;
    std::set<std::string> sent;
    if (Prepare(paths) && !paths.empty() && !Stop()) sent = Send(paths);
    TakeBack(sent);
    counts.cancelled = counts.cancelled || cancelled;
    counts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return counts;
  }

  bool Valid() const {
    const std::string& p = req.path;
    return p.size() > 1 && p[0] == '/' && util::MapsToLocalNames(p) && util::IsPlainConsolePath(p) &&
           (req.version.empty() || p.back() != '/');
  }

  // Chooses the copies and puts the older ones in place in the backup, under the lock against another
  // Tessaly syncing the same folder. The console paths to send in *paths.
  bool Prepare(std::vector<std::string>& paths) {
    // A folder named without its trailing "/" is still the folder.
    if (req.version.empty() && !req.path.empty() && req.path.back() != '/' &&
        fs::StatExact(MirrorOf(req.backupFolder, req.path)).type == fs::EntryType::Folder)
      req.path += '/';
    if (!Valid()) {
      Fail(Message::Of(TS_NOOP("Messages", "Cannot restore %1: it is not a console file or folder"),
                       {PathV(req.path)}));
      return false;
    }
    std::unique_ptr<fs::ExclusiveLock> lock;
    std::unique_ptr<StateDb> db;
    if (!OpenState(lock, db)) return false;
    const std::vector<Choice> chosen = Choose(db.get());
    if (chosen.empty()) {
      Fail(Message::Of(TS_NOOP("Messages", "Nothing to restore: the backup holds no copy of %1"), {PathV(req.path)}));
      return false;
    }
    counts.chosen = static_cast<std::int64_t>(chosen.size());
    Versions versions(req.backupFolder, db.get());
    for (const Choice& c : chosen) {
      if (Stop()) return false;
      if (c.from.empty() || PutInBackup(versions, c)) paths.push_back(c.path);
    }
    return true;
  }

  // The backup's state, under the lock against another Tessaly syncing the same folder.
  bool OpenState(std::unique_ptr<fs::ExclusiveLock>& lock, std::unique_ptr<StateDb>& db) {
    const std::string folder = req.backupFolder + "\\.tessaly";
    int error = 0;
    if (fs::CreateFolders(folder) == 0) lock = fs::ExclusiveLock::Take(folder + "\\sync.lock", &error);
    if (!lock && (error == EWOULDBLOCK || error == EAGAIN)) {
      host.Log(Message::Of(
          TS_NOOP("Messages", "The backup folder %1 is being synced by another Tessaly; nothing was restored"),
          {ShownV(req.backupFolder)}));
      counts.otherSync = true;
      return false;
    }
    std::string note;
    StateDb::OpenFailure failure;
    db = StateDb::Open(req.backupFolder, &note, &failure);
    if (!db) {
      Fail(Message::Of(TS_NOOP("Messages", "Cannot write the sync's state in %1: %2; nothing was restored"),
                       {ShownV(failure.where), Message::Composed(failure.reason)}));
      return false;
    }
    if (!note.empty()) host.Log(Message::Composed(note));
    return true;
  }

  // What each file below the path is put back as: the kept copy asked for; the oldest copy kept from the
  // moment on (it was the backup's until it was replaced); or the backup's copy now.
  std::vector<Choice> Choose(StateDb* db) {
    std::vector<Choice> out;
    if (!req.version.empty()) {
      for (const VersionRow& v : ListVersions(req.backupFolder, db, req.path))
        if (v.storedAs == req.version) out.push_back({req.path, v.storedAs, v.createdAt});
      return out;
    }
    LocalSide local;
    const std::string root = req.path.back() == '/' ? req.path : util::ParentFolder(req.path);
    WalkLocal(
        req.backupFolder, {root}, local, [this](const WalkNote& n) { host.Log(n.line); }, [this] { host.Pump(); });
    std::map<std::string, Choice> byPath;
    for (const auto& [path, file] : local.files)
      if (Under(path, req.path)) byPath[path] = Choice{path, "", 0};
    if (req.asOf) {
      // Newest first: the last one kept from the moment on is the oldest of those.
      std::map<std::string, Choice> kept;
      for (const VersionRow& v : ListVersions(req.backupFolder, db))
        if (Under(v.path, req.path) && util::MapsToLocalNames(v.path) && v.createdAt >= *req.asOf)
          kept[v.path] = Choice{v.path, v.storedAs, v.createdAt};
      for (auto& [path, choice] : kept) byPath[path] = choice;
    }
    for (auto& [path, choice] : byPath) out.push_back(std::move(choice));
    return out;
  }

  // The kept copy in the file's place in the backup (the copy there now kept as a version first, unless it
  // holds the same bytes).
  bool PutInBackup(Versions& versions, const Choice& c) {
    const std::string local = MirrorOf(req.backupFolder, c.path);
    const fs::ExactInfo here = fs::StatExact(local);
    if (here.type == fs::EntryType::File && here.size == fs::StatExact(c.from).size && fs::SameContent(c.from, local))
      return true;
    // Its bytes find the copy again when it must go back: kept already from an earlier run, it is not kept
    // twice, and that copy has another time.
    std::string hash;
    if (here.type == fs::EntryType::File && platform::hash::OfFile(local, hash) != 0) hash.clear();
    placed.push_back({c.path, here, here.type == fs::EntryType::File, hash});
    const std::string why = versions.Restore(c.path, c.from, local);
    if (!why.empty()) {
      placed.pop_back();
      const Message line = Message::Of(TS_NOOP("Messages", "Could not put back %1 in the backup: %2"),
                                       {PathV(c.path), Message::Text(why)});
      host.Log(line);
      host.Failed({c.path, line});
      ++counts.failed;
      return false;
    }
    ++counts.putInBackup;
    host.Log(Message::Of(TS_NOOP("Messages", "Put the copy kept on %1 in place of %2 in the backup"),
                         {V(LocalDate(c.keptAt)), PathV(c.path)}));
    return true;
  }

  // The backup's copies of the files put in place but not sent go back as they were (their size and time as
  // recorded, or no file where there was none), so that the backup and its records still agree and the
  // restore can be tried again; the older copies stay kept.
  void TakeBack(const std::set<std::string>& sent) {
    std::vector<Placed> undo;
    for (const Placed& p : placed)
      if (!sent.count(p.path)) undo.push_back(p);
    if (undo.empty()) return;
    std::unique_ptr<fs::ExclusiveLock> lock;
    std::unique_ptr<StateDb> db;
    if (!OpenState(lock, db)) return;
    Versions versions(req.backupFolder, db.get());
    for (const Placed& p : undo) {
      const std::string local = MirrorOf(req.backupFolder, p.path);
      bool back = !p.hadCopy && fs::RemoveFile(local);
      if (p.hadCopy) {
        // The copy kept when the older one took its place: the newest of its size and time, else of its bytes.
        const std::string kept = KeptCopyOf(db.get(), p);
        back = !kept.empty() && versions.Restore(p.path, kept, local).empty() &&
               fs::SetModifiedNs(local, p.was.mtimeNs);
      }
      host.Log(Message::Of(
          back ? TS_NOOP("Messages", "The backup's copy of %1 is as it was again: it did not reach the console")
               : TS_NOOP("Messages",
                         "The backup's copy of %1 stays the one put back; the one before is kept as a version"),
          {PathV(p.path)}));
    }
  }

  std::string KeptCopyOf(StateDb* db, const Placed& p) const {
    const std::vector<VersionRow> rows = ListVersions(req.backupFolder, db, p.path);
    for (const VersionRow& v : rows) {
      const fs::ExactInfo kept = fs::StatExact(v.storedAs);
      if (kept.size == p.was.size && kept.mtimeNs == p.was.mtimeNs) return v.storedAs;
    }
    if (p.hash.empty()) return "";
    for (const VersionRow& v : rows) {
      if (fs::StatExact(v.storedAs).size != p.was.size) continue;
      std::string hash = v.hash;
      if (hash.empty() && platform::hash::OfFile(v.storedAs, hash) != 0) continue;
      if (hash == p.hash) return v.storedAs;
    }
    return "";
  }

  // A sync of just those files that sends the backup's copies over the console's; the files it sent whole.
  std::set<std::string> Send(const std::vector<std::string>& paths) {
    SyncRequest s;
    s.mode = Mode::UpOnly;
    s.backupFolder = req.backupFolder;
    s.roots = {req.path.back() == '/' ? req.path : util::ParentFolder(req.path)};
    s.only = paths;
    // A folder's files that both sides list as recorded stay; a file named alone always goes.
    s.putBack = req.path.back() == '/' ? std::vector<std::string>{req.path} : paths;
    s.uploadAllowed = [](const std::string&) { return true; };
    s.pool = req.pool;
    s.keepVersionsDays = req.keepVersionsDays;
    Relay relay(host);
    sync = std::make_unique<SyncRun>(relay, std::move(s));
    const SyncCounts sent = sync->Run();
    counts.sent = sent.sent;
    counts.sentBytes = sent.sentBytes;
    counts.same = sent.upToDate;
    counts.cancelled = sent.cancelled;
    counts.otherSync = sent.otherSync;
    // Every file neither sent nor found in place on the console is not back there, whatever the sync counted
    // for it (a folder that could not be listed is one failure for all its files).
    std::int64_t notBack = static_cast<std::int64_t>(paths.size()) - sent.sent - sent.upToDate;
    if (sent.cancelled || sent.otherSync) notBack = 0;
    counts.failed += std::max(sent.failed, notBack);
    sync.reset();
    return relay.sent;
  }
};

RestoreRun::RestoreRun(SyncHost& host, RestoreRequest request)
    : impl_(std::make_unique<Impl>(host, std::move(request))) {}
RestoreRun::~RestoreRun() = default;
RestoreCounts RestoreRun::Run() { return impl_->Run(); }
void RestoreRun::Cancel() { impl_->Cancel(); }

}  // namespace tsync

#include "sync/engine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ftp/detail.h"
#include "ftp/error_reasons.h"
#include "platform/disk_checks.h"
#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "platform/listparse.h"
#include "sync/console_walk.h"
#include "sync/console_clock.h"
#include "sync/console_replies.h"
#include "sync/copy_record.h"
#include "sync/local_walk.h"
#include "sync/planner.h"
#include "sync/send_protocol.h"
#include "sync/state_db.h"
#include "sync/times.h"
#include "sync/versions.h"
#include "util/messages.h"
#include "util/text.h"

namespace tsync {
namespace inet = platform::inet;
namespace fs = platform::fs;
using ftp::detail::Printable;

namespace {

constexpr std::uint64_t kWalkTags = 1;
constexpr std::uint64_t kExactTags = 1ULL << 48;
constexpr std::uint64_t kTaskTags = 1ULL << 50;
constexpr std::uint64_t kRelistTags = 1ULL << 52;
constexpr std::uint64_t kFolderTags = 1ULL << 54;

// A count in words: `one` for 1, `many` for every other count (both with %n for the count).
std::string Plural(std::int64_t n, const char* one, const char* many) { return util::FillN(n == 1 ? one : many, n); }

std::string Shown(const std::string& programPath) { return Printable(fs::ForDisplay(programPath)); }

using util::Message;
// Parts of a message: a value as it stands; a console path, a local path as a person reads them; text another
// layer composed; a count in words.
Message V(std::string value) { return Message::Value(std::move(value)); }
Message PathV(const std::string& consolePath) { return V(Printable(consolePath)); }
Message ShownV(const std::string& programPath) { return V(Shown(programPath)); }
Message C(std::string english) { return Message::Composed(std::move(english)); }
Message Counted(std::int64_t n, const char* one, const char* many) { return Message::OfN(n == 1 ? one : many, n); }

std::string FolderOf(const std::string& consolePath) { return consolePath.substr(0, consolePath.rfind('/') + 1); }
std::string NameOf(const std::string& consolePath) { return consolePath.substr(consolePath.rfind('/') + 1); }

bool Under(const std::string& path, const std::string& folder) { return path.compare(0, folder.size(), folder) == 0; }

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Two local files with the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(fs::ToNative(a), std::ios::binary);
  std::ifstream fb(fs::ToNative(b), std::ios::binary);
  if (!fa || !fb) return false;
  constexpr std::streamsize kBlock = 1 << 16;
  std::vector<char> x(kBlock), y(kBlock);
  for (;;) {
    fa.read(x.data(), kBlock);
    fb.read(y.data(), kBlock);
    const std::streamsize ga = fa.gcount(), gb = fb.gcount();
    if (ga != gb || !std::equal(x.data(), x.data() + ga, y.data())) return false;
    if (ga < kBlock) return true;  // both ended at the same place
  }
}

}  // namespace

std::string SizeText(std::int64_t bytes) {
  if (bytes < 1024) return Plural(bytes, TS_NOOP("Messages", "%n byte"), TS_N_NOOP("Messages", "%n bytes"));
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  int u = 0;
  while (v >= 1024.0 && u < 3) {
    v /= 1024.0;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

std::string SyncCounts::Summary() const {
  char secondsText[32];
  std::snprintf(secondsText, sizeof secondsText, "%.1f s", seconds);
  const char* file = TS_NOOP("Messages", "%n file");
  const char* files = TS_N_NOOP("Messages", "%n files");
  const std::string conflictText =
      Plural(conflicts, TS_NOOP("Messages", "%n conflict"), TS_N_NOOP("Messages", "%n conflicts"));
  if (keptInBackup > 0)
    //: The summary of a sync: files fetched (%1, %2 their size), sent (%3, %4), up to date (%5), kept in the
    //: backup although deleted on the console (%9), conflicts (%6), failed (%7), and the seconds it took (%8).
    return util::Fill(
        TS_NOOP("Messages", "Fetched %1 (%2), sent %3 (%4), %5 up to date, %9 kept in the backup, %6, %7 failed, %8."),
        {Plural(fetched, file, files), SizeText(fetchedBytes), Plural(sent, file, files), SizeText(sentBytes),
         std::to_string(upToDate), conflictText, std::to_string(failed), secondsText, std::to_string(keptInBackup)});
  //: The summary of a sync: files fetched (%1, %2 their size), sent (%3, %4), up to date (%5), conflicts (%6),
  //: failed (%7), and the seconds it took (%8).
  return util::Fill(TS_NOOP("Messages", "Fetched %1 (%2), sent %3 (%4), %5 up to date, %6, %7 failed, %8."),
                    {Plural(fetched, file, files), SizeText(fetchedBytes), Plural(sent, file, files),
                     SizeText(sentBytes), std::to_string(upToDate), conflictText, std::to_string(failed),
                     secondsText});
}

struct SyncRun::Impl {
  // A file on its way (one per connection at most); its jobs carry its tag: slot and generation.
  struct InFlight {
    const PlanEntry* e = nullptr;
    std::uint64_t tag = 0;
    bool done = false;
    std::string local;         // the backup's file (program notation)
    std::string temp;          // a local file the bytes go to first; removed when it is left over
    std::string versionPlace;  // where the console's copy is kept
    std::int64_t pendingId = 0;
    bool conflict = false;     // said as a conflict: a copy it replaces is kept as a version of one
    // What the host hears of it: what it does, the slot it moves in, the bytes it moved, how it ended.
    FileAction action = FileAction::Download;
    int slot = 0;
    std::int64_t moved = 0;
    FileEnd end = FileEnd::Done;
    InFlight() = default;
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    virtual ~InFlight() = default;
  };
  // Console -> PC: a download, a comparison of both copies' bytes, or a console copy kept as a version.
  struct Fetch : InFlight {
    const FetchWork* w = nullptr;
    using Kind = FetchWork::Kind;
    Kind kind = Kind::Copy;
    enum class Step { Mdtm, Get, Size, VersionGet } step = Step::Get;
    std::int64_t bytes = 0;
    std::int64_t expected = 0;
    std::optional<ConsoleTime> exactTime;
    std::int64_t exactAt = 0;  // when the console stated that time (the PC's clock)
    std::int64_t getFrom = 0;  // when the fetch began
    std::string hash;          // of the bytes fetched
  };
  // PC -> console, by the send protocol; the console's copy it replaces is fetched first where it says so.
  struct Send : InFlight {
    const SendWork* w = nullptr;
    std::optional<SendProtocol> protocol;
    bool keeping = false;  // the console's copy is on its way into the versions folder
  };

  // What a leg has to do, as the plan handed it over; an InFlight exists only while its file moves.
  struct Work {
    const FetchWork* fetch = nullptr;
    const SendWork* send = nullptr;
    const PlanEntry& Entry(const Plan& p) const { return p.entries[fetch ? fetch->entry : send->entry]; }
  };

  SyncHost& host;
  SyncRequest req;
  std::unique_ptr<inet::FtpPool> pool;
  std::unique_ptr<StateDb> db;
  std::unique_ptr<Versions> versions;
  ConsoleSide console;
  std::string lastListingReply;
  LocalSide local;
  std::unordered_map<std::string, std::size_t> consoleEntries;
  std::unordered_map<std::string, Record> records;
  std::unordered_map<std::string, std::optional<ConsoleTime>> exact;
  std::unordered_map<std::string, std::int64_t> exactAt;  // when each answer came (the PC's clock)
  std::int64_t walkEnd = 0;  // when the console's listings were all in (the PC's clock)
  Plan plan;
  SyncCounts counts;
  ConsoleClock clock;
  bool canRename = true;
  bool renameDoubted = false;  // an earlier sync found the console cannot rename: this one checks again
  bool mdtmSaid = false;
  bool cancelled = false;
  bool connectionLost = false;
  std::set<std::string> consoleFolders;  // folders known to exist on the console
  std::unordered_set<std::string> syncedFolders;  // folders on both sides when the last sync ended
  std::vector<std::string> missingRoots;  // checked folders the console does not have
  std::string knownConsole;               // the address the last sync reached the console at
  std::vector<StateDb::Pending> previewPending;  // a preview's: the pending sends as the state holds them
  std::vector<StateDb::Pending> unsettled;       // pending sends the console's times cannot settle
  std::unique_ptr<fs::ExclusiveLock> folderLock;
  bool stateLost = false;  // a write of the state failed: the sync stopped there
  bool diskFull = false;   // a write in the backup found the disk full

  // The leg under way: its work, the files moving (one slot each), and the bytes for progress.
  std::vector<Work> work;
  std::vector<std::unique_ptr<InFlight>> slots;
  std::uint64_t generation = 0;
  std::size_t outstanding = 0;  // jobs of the files in flight whose results are not in yet
  bool legDownload = true;
  std::int64_t legBytes = 0;
  std::int64_t legDone = 0;
  std::unordered_map<std::uint64_t, std::int64_t> moving;  // bytes of the running transfers, by tag
  std::string prefix;  // the caption's word and text for the file last started
  Message suffix;
  std::vector<std::string> uploaded;  // sent by this leg, to be listed again

  Impl(SyncHost& h, SyncRequest r) : host(h), req(std::move(r)) {
    while (!req.backupFolder.empty() && req.backupFolder.back() == '\\') req.backupFolder.pop_back();
  }

  bool Stop() {
    if (!cancelled && host.StopRequested()) Cancel();
    if (!cancelled && db && db->WriteFailed()) StateLost();
    return cancelled;
  }
  // A write of the state failed: whatever the sync did next could not be remembered, so it ends here. The
  // file is kept as it is (what it holds is sound, it only lacks the latest record).
  void StateLost() {
    stateLost = true;
    ++counts.failed;
    const Message line =
        db->WriteFailedForSpace()
            ? Message::Of(TS_NOOP("Messages",
                                  "The backup disk is full: cannot write the sync's state in %1; the sync stopped here"),
                          {ShownV(db->File())})
            : Message::Of(TS_NOOP("Messages", "Cannot write the sync's state in %1: %2; the sync stopped here"),
                          {ShownV(db->File()), C(db->WriteFailure())});
    host.Log(line);
    host.Failed({"", line});
    Cancel();
  }
  void Cancel() {
    if (cancelled) return;
    cancelled = true;
    if (pool) pool->Cancel();
  }

  void Count(const Tally& t) {
    counts.upToDate += t.upToDate;
    counts.conflicts += t.conflicts;
    counts.failed += t.failed;
    counts.keptInBackup += t.keptInBackup;
  }

  void Note(const WalkNote& n) {
    host.Log(n.line);
    if (!n.failure) return;
    ++counts.failed;
    host.Failed({n.path, n.reason});
  }
  // "Failed <console path>: <why>", a failure.
  void Fail(const std::string& path, const Message& why) { Note(WalkNote::Failed(path, Printable(path), why)); }
  // A failure of the run as a whole, said in one line.
  void RunFailed(const Message& line) { Note({line, true, "", line}); }

  // ---- the console's clock ----

  // An MDTM answer for a file: kept with the moment it came, and what it tells of the console's clock.
  std::optional<ConsoleTime> TookMdtm(const std::string& path, const MdtmAnswer& a) {
    const std::int64_t now = NowSeconds();
    if (!path.empty()) {
      exact[path] = a.time;
      exactAt[path] = now;
    }
    if (!a.time && !a.unusable.empty() && !mdtmSaid) {
      mdtmSaid = true;
      host.Log(Message::Of(TS_NOOP("Messages",
                                   "The console's MDTM answers give no usable time (\"%1\"); files whose listed minute "
                                   "cannot settle it are judged by the last sync's record and their contents"),
                           {V(Printable(a.unusable))}));
    }
    return a.time;
  }

  void Pin(Record& r, std::int64_t at, std::int64_t since, const ConsoleFile* listed,
           const std::optional<ConsoleTime>& stated) const {
    tsync::Pin(r, at, since, listed, stated, clock.floor);
  }

  // Runs the pool until the `running` transfers have all given their results; hands each to `take`.
  void Drain(std::size_t& running, const std::function<void(inet::JobResult&)>& take) {
    while (running > 0) {
      Stop();
      for (inet::JobResult& r : pool->Run(100)) {
        --running;
        take(r);
      }
    }
  }

  std::string RootOf(const std::string& path) const {
    for (const std::string& root : req.roots)
      if (Under(path, root)) return root;
    return path;
  }

  // ---- preparation ----

  // A preview reads the last sync's record as a sync would, all at once, and writes nothing (not even the
  // file). It keeps no connection open while it lists: the window may write the database meanwhile.
  void OpenStateToRead() {
    std::string note;
    std::unique_ptr<StateDb> state = StateDb::OpenToRead(req.backupFolder, &note);
    if (!note.empty()) host.Log(C(note));
    if (!state) return;
    const std::string other = state->OtherFolder(req.backupFolder);
    if (!other.empty()) {
      host.Log(Message::Of(TS_NOOP("Messages",
                                   "The sync state %1 was made for the backup folder %2; this preview decides as on a "
                                   "first sync."),
                           {ShownV(state->File()), V(other)}));
      return;
    }
    ReadState(*state);
  }
  void ReadState(StateDb& state) {
    records = state.LoadRecords(req.roots);
    syncedFolders = state.SyncedFolders(req.roots);
    previewPending = state.PendingRows();
    knownConsole = state.Meta("console");
    ReadConsoleFacts(state);
  }

  // What earlier syncs learnt of this console: how it states times, whether its clock is far off, whether
  // it can rename.
  void ReadConsoleFacts(StateDb& state) {
    if (const auto b = TimeBasis::FromText(state.Meta("basis"))) {
      clock.basis = *b;
      clock.basisKnown = true;
    }
    const std::string off = state.Meta("clock");
    clock.off = off.empty() ? 0 : std::strtoll(off.c_str(), nullptr, 10);
    if (clock.off != 0) host.Log(clock.OffLine());
    renameDoubted = state.Meta("rename") == "no";
  }

  // The lock of the backup folder, its state open for writing and its versions folder writable, or the one
  // line that says why the sync cannot begin (false).
  bool OpenState() {
    if (req.preview) {
      OpenStateToRead();
      return true;
    }
    const std::string folder = req.backupFolder + "\\.tessaly";
    auto cannot = [&](const std::string& where, const Message& why, bool space) {
      RunFailed(space ? Message::Of(TS_NOOP("Messages",
                                            "The backup disk is full: cannot write the sync's state in %1; nothing "
                                            "was copied"),
                                    {ShownV(where)})
                      : Message::Of(TS_NOOP("Messages", "Cannot write the sync's state in %1: %2; nothing was copied"),
                                    {ShownV(where), why}));
      return false;
    };
    StateDb::OpenFailure failure;
    std::string note;
    int lockError = 0;
    bool lockUnsupported = false;
    if (fs::CreateFolders(folder) == 0) {
      int& error = lockError;
      folderLock = fs::ExclusiveLock::Take(folder + "\\sync.lock", &error);
      // A file system without locks (some network shares) has nothing to lock against.
      lockUnsupported = !folderLock && (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS);
      if (!folderLock && (error == EWOULDBLOCK || error == EAGAIN)) {
        RunFailed(Message::Of(
            TS_NOOP("Messages", "The backup folder %1 is being synced by another Tessaly; nothing was copied"),
            {ShownV(req.backupFolder)}));
        counts.otherSync = true;
        return false;
      }
    }
    db = StateDb::Open(req.backupFolder, &note, &failure);
    if (!db) {
      diskFull = failure.diskFull;
      return cannot(failure.where, C(failure.reason), failure.diskFull);
    }
    if (!folderLock && !lockUnsupported)
      return cannot(folder, C(WriteReason(lockError != 0 ? lockError : EACCES, false)), lockError == ENOSPC);
    if (!note.empty()) host.Log(C(note));
    // The copies a sync replaces go there: a sync that could not keep them replaces nothing.
    const std::string kept = Versions::FolderOf(req.backupFolder);
    const fs::ExactInfo info = fs::StatExact(kept);
    if (info.type != fs::EntryType::Missing && info.type != fs::EntryType::Folder)
      return cannot(kept, TS_NOOP("Messages", "it is not a folder"), false);
    if (info.type == fs::EntryType::Folder) {
      if (const int e = fs::WriteCheck(kept, 0)) {
        const bool space = e == ENOSPC || e == EDQUOT;
        if (space) diskFull = true;
        return cannot(kept, C(WriteReason(e, false)), space);
      }
    }
    ReadState(*db);
    return true;
  }

  // After the listings: a console that answers at another address than the last sync's is judged by what it
  // lists. Most of the recorded files there as they were: the same console (DHCP, a name instead of an
  // address), and its records hold. Otherwise another console: its records say nothing of this one, and the
  // sync decides as on a first sync. A run that listed nothing changes nothing.
  void JudgeConsole() {
    const std::string here = req.pool.host + ":" + std::to_string(req.pool.port);
    if (knownConsole == here) return;
    std::int64_t seen = 0, same = 0;
    for (const auto& [path, record] : records) {
      const Presence presence = PresenceOf(console, path);
      if (presence == Presence::Unknown) continue;
      ++seen;
      const auto file = console.files.find(path);
      if (file != console.files.end() && file->second.size == record.consoleSize &&
          file->second.listedText == record.consoleText)
        ++same;
    }
    if (!knownConsole.empty() && seen == 0) return;  // nothing to judge by: judged at the next sync
    const bool stranger = !knownConsole.empty() && seen > 0 && same * 2 <= seen;
    if (!knownConsole.empty() && seen > 0) {
      host.Log(Message::Of(
          stranger ? TS_NOOP("Messages",
                             "%1 lists %2 of the %3 files of the last sync (with %4) as they were: another console, "
                             "so this sync decides as on a first sync.")
                   : TS_NOOP("Messages",
                             "%1 lists %2 of the %3 files of the last sync (with %4) as they were: the same console; "
                             "its records are kept."),
          {V(here), V(std::to_string(same)), V(std::to_string(seen)), V(knownConsole)}));
    }
    if (stranger) {
      records.clear();
      previewPending.clear();
      syncedFolders.clear();
      clock.basisKnown = false;
      clock.basis = TimeBasis::Local;
      clock.off = 0;
      canRename = true;
      renameDoubted = false;
    }
    if (!db) return;
    if (stranger) db->ForgetConsole();
    db->SetMeta("console", here);
  }

  // Uploads a killed run sent but did not record: adopted when the console now holds what was sent.
  void ResolvePending() {
    if (!db && previewPending.empty()) return;
    const std::vector<StateDb::Pending> rows = db ? db->PendingRows() : previewPending;
    // Sent, but perhaps not renamed into place: the console's copy is the one sent only when it was written
    // after the send began (a copy of the same size may well be the old one).
    std::vector<std::string> ask;
    auto candidate = [&](const StateDb::Pending& p) {
      if (RootOf(p.path) == p.path) return false;  // not below what this sync lists
      auto c = console.files.find(p.path);
      auto l = local.files.find(p.path);
      return c != console.files.end() && l != local.files.end() && c->second.size == p.localSize &&
             l->second.size == p.localSize && l->second.mtimeNs == p.localMtimeNs;
    };
    for (const StateDb::Pending& p : rows)
      if (candidate(p)) ask.push_back(p.path);
    if (!ask.empty()) AskExact(ask);
    for (const StateDb::Pending& p : rows) {
      const auto e = exact.find(p.path);
      // With the basis not known yet, both bases consoles use must say so; a clock far off says nothing.
      auto after = [&](TimeBasis b) {
        return CivilSpan(e->second->civil, e->second->civil, b).first >= p.startedAt - kTolerance;
      };
      const bool sent = candidate(p) && e != exact.end() && e->second && clock.Usable() &&
                        (clock.basisKnown ? after(clock.basis) : after(TimeBasis::Local) && after(TimeBasis::Utc));
      if (sent) {
        Adopt(p, exactAt[p.path]);
      } else if (candidate(p) && !req.preview && db && !cancelled && !connectionLost) {
        unsettled.push_back(p);  // a console clock behind the PC's says nothing either way: the bytes do
      } else if (!req.preview && db && RootOf(p.path) != p.path && PresenceOf(console, p.path) != Presence::Unknown) {
        db->EndPending(p.id);  // the plan sends it again
      }
    }
    if (!unsettled.empty()) CompareSent(unsettled);
  }

  // The console holds what the interrupted send sent: recorded as sent, as of the PC's time `at`.
  void Adopt(const StateDb::Pending& p, std::int64_t at) {
    const ConsoleFile& c = console.files.at(p.path);
    const auto e = exact.find(p.path);
    const std::optional<ConsoleTime> stated = e != exact.end() ? e->second : std::nullopt;
    Record r;
    r.consoleSize = c.size;
    r.consoleText = c.listedText;
    if (stated && stated->toSecond) r.consoleExact = stated->civil;
    r.localSize = p.localSize;
    r.localMtimeNs = p.localMtimeNs;
    Pin(r, at, 0, &c, stated);
    if (!req.preview) db->Finish(p.id, p.path, r, "upload");
    records[p.path] = r;
  }

  // Interrupted sends whose console copy has the size sent but a time that cannot show it was written by the
  // send: fetched and compared with the PC's copy, which has not changed since. The same bytes are the send.
  void CompareSent(const std::vector<StateDb::Pending>& rows) {
    std::vector<std::string> temps(rows.size());
    std::size_t running = 0;
    const std::int64_t from = NowSeconds();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string localFile = MirrorOf(req.backupFolder, rows[i].path);
      const std::size_t slash = localFile.rfind('\\');
      temps[i] = localFile.substr(0, slash + 1) + ftp::detail::PartNameFor(localFile.substr(slash + 1));
      inet::Job job;
      job.kind = inet::JobKind::Get;
      job.tag = kFolderTags + 16 + i;
      job.path = rows[i].path;
      job.local = temps[i];
      pool->Submit(std::move(job));
      ++running;
    }
    std::vector<bool> same(rows.size(), false);
    Drain(running, [&](inet::JobResult& r) {
      if (r.connectionLost) connectionLost = true;
      if (r.tag < kFolderTags + 16 || r.tag - kFolderTags - 16 >= rows.size()) return;
      const std::size_t i = static_cast<std::size_t>(r.tag - kFolderTags - 16);
      same[i] = r.ok && SameBytes(temps[i], MirrorOf(req.backupFolder, rows[i].path));
    });
    for (std::size_t i = 0; i < rows.size(); ++i) {
      fs::RemoveFile(temps[i]);
      if (same[i] && !cancelled) Adopt(rows[i], from);
      else db->EndPending(rows[i].id);
    }
  }

  // A folder the console lists empty although it held synced files, while the backup still has files there:
  // more likely a listing that lies (some servers answer an empty list for a folder they cannot read) than
  // a console emptied on purpose. Nothing there is acted on until one side settles it.
  void EmptyListingGate() {
    std::vector<std::string> suspicious;
    for (const auto& [folder, listed] : console.folders) {
      if (listed != Listed::Complete) continue;
      auto n = consoleEntries.find(folder);
      if (n == consoleEntries.end() || n->second != 0) continue;
      std::size_t had = 0;
      for (const auto& [path, record] : records)
        if (Under(path, folder)) ++had;
      bool pcHas = false;
      for (const auto& [path, file] : local.files)
        if (Under(path, folder)) pcHas = true;
      if (had > 0 && pcHas) suspicious.push_back(folder);
    }
    std::sort(suspicious.begin(), suspicious.end());
    for (const std::string& folder : suspicious) {
      console.folders[folder] = Listed::Failed;
      std::size_t had = 0;
      for (const auto& [path, record] : records)
        if (Under(path, folder)) ++had;
      const std::int64_t n = static_cast<std::int64_t>(had);
      const char* why = n == 1 ? TS_NOOP("Messages",
                                         "the console lists it empty, but it held %n file at the last sync; "
                                         "nothing there is copied until this is settled")
                               : TS_N_NOOP("Messages",
                                           "the console lists it empty, but it held %n files at the last sync; "
                                           "nothing there is copied until this is settled");
      Note(WalkNote::Skipping(folder, Printable(folder), Message::OfN(why, n), true));
    }
  }

  void AskExact(const std::vector<std::string>& paths) {
    std::size_t running = 0;
    std::vector<std::string> asked;
    for (const std::string& path : paths) {
      if (exact.count(path)) continue;
      inet::Job job;
      job.kind = inet::JobKind::Commands;
      job.tag = kExactTags + asked.size();
      job.commands = {"MDTM " + path};
      job.accept = {""};
      asked.push_back(path);
      pool->Submit(std::move(job));
      ++running;
    }
    Drain(running, [&](inet::JobResult& r) {
      const std::size_t i = static_cast<std::size_t>(r.tag - kExactTags);
      if (r.tag < kExactTags || i >= asked.size()) return;
      if (r.ok || !r.replies.empty()) TookMdtm(asked[i], MdtmReply(r));
      else exact[asked[i]] = std::nullopt;
      if (r.connectionLost) connectionLost = true;
    });
  }

  // A first sync compares the console's times with the PC's, which needs the basis the console states them
  // in; a clock found far off is checked again while decisions would rest on it; a console that could not
  // rename at the last sync is asked again. A tiny file sent under a temporary name tells all of it, in a
  // mode that writes on the console at all.
  void ProbeConsole(bool clockWanted, bool rename) {
    if ((!clockWanted && !rename) || cancelled || connectionLost) return;
    if (req.preview) {
      if (clockWanted && !clock.basisKnown) PreviewWithoutBasis();
      return;
    }
    if (!HasUpload(req.mode)) return;  // a mode without an upload leg writes nothing on the console
    std::string folder;
    for (const std::string& root : req.roots) {
      auto it = console.folders.find(root);
      if (it != console.folders.end() && it->second != Listed::Failed &&
          std::find(missingRoots.begin(), missingRoots.end(), root) == missingRoots.end()) {
        folder = root;
        break;
      }
    }
    if (folder.empty()) return;
    const std::string probe = req.backupFolder + "\\.tessaly\\clock-probe";
    fs::MakeSureDirectoryPathExists(probe);
    if (!fs::WriteWholeFile(probe, "")) return;
    const std::string remote = folder + ftp::detail::PartNameFor("tessaly-clock");
    std::string left = remote;  // the name the probe has on the console now
    auto one = [&](inet::Job job) {
      job.tag = kFolderTags + 1;
      pool->Submit(std::move(job));
      std::size_t running = 1;
      inet::JobResult out;
      Drain(running, [&](inet::JobResult& r) { out = std::move(r); });
      if (out.connectionLost) connectionLost = true;
      return out;
    };
    inet::Job put;
    put.kind = inet::JobKind::Put;
    put.local = probe;
    put.path = remote;
    const std::int64_t before = NowSeconds();
    if (one(std::move(put)).ok) {
      if (clockWanted) {
        const MdtmAnswer a = MdtmReply(one(Commands({"MDTM " + remote}, {""})));
        std::optional<ConsoleTime> t = TookMdtm("", a);
        clock.Wrote(t, NowSeconds());
        if (!t && !connectionLost) t = ListedTimeOf(folder, NameOf(remote), one);  // the listing's minute then
        if (t) DetectBasis(*t, before, NowSeconds());
      }
      if (rename && !connectionLost) {
        const std::string moved = folder + ftp::detail::PartNameFor("tessaly-rename");
        const inet::JobResult r = one(Commands({"RNFR " + remote, "RNTO " + moved}, {"3", "2"}));
        if (r.ok) {
          left = moved;
          renameDoubted = false;
          if (db) db->SetMeta("rename", "");
        } else if (RenameAbsent(r)) {
          canRename = false;
        }
      }
      if (!connectionLost) one(Commands({"DELE " + left}, {""}));
    }
    fs::RemoveFile(probe);
  }

  // A file's time as its folder's listing shows it, to the minute (the year as the listing gives or guesses it).
  template <typename One>
  std::optional<ConsoleTime> ListedTimeOf(const std::string& folder, const std::string& name, One& one) {
    inet::Job job;
    job.kind = inet::JobKind::List;
    job.path = folder;
    const inet::JobResult r = one(std::move(job));
    if (!r.ok) return std::nullopt;
    for (const auto& entry : platform::listparse::ParseListing(r.listing, util::DateTime::Now()).entries)
      if (entry.name == name && !entry.modified.IsZero() && (clock.WroteListed(entry.modified, NowSeconds()), true))
        return entry.secondsGiven && entry.yearGiven ? ConsoleTime(entry.modified.seconds)
                                                     : ConsoleTime(MinuteOf(entry.modified.seconds), false);
    return std::nullopt;
  }


  // A preview sends nothing, not even the probe: copies on both sides that only the basis would tell apart
  // stay undecided here, where the sync itself may find them the same.
  void PreviewWithoutBasis() {
    host.Log(TS_NOOP("Messages",
                     "How the console states times is not known yet: the sync first asks it, with a tiny file, and may "
                     "then find copies on both sides the same that this preview cannot tell apart."));
  }

  // What the plan is made from; the console's clock as it is known now.
  PlanInput Input() const {
    PlanInput in;
    in.mode = req.mode;
    in.basis = clock.basis;
    in.basisKnown = clock.basisKnown;
    in.clockUsable = clock.Usable();
    in.clockNow = clock.now;
    in.console = &console;
    in.local = &local;
    in.records = &records;
    in.exact = &exact;
    in.uploadAllowed = req.uploadAllowed;
    in.roots = req.roots;
    in.only = req.only;
    in.putBack = req.putBack;
    in.exactAt = &exactAt;
    in.listedAt = walkEnd;
    in.floor = clock.floor;
    return in;
  }

  void MakePlanNow() {
    PlanInput in = Input();
    // What the records were made under, before this sync learns anything new of the console's clock.
    if (clock.basisKnown && clock.Usable()) in.recordedBasis = clock.basis;
    plan = MakePlan(in);
    if (!plan.needExact.empty() && !cancelled && !connectionLost) {
      AskExact(plan.needExact);
      for (const std::string& path : plan.needExact)
        if (!exact.count(path)) exact[path] = std::nullopt;
      plan = MakePlan(in);
    }
    // A decision that compared the two clocks without knowing how the console states times (or while its
    // clock was off), or files to fetch that take the console's time: the console is asked, once. Also
    // whether it can rename, where an earlier sync found it could not and files are to be sent. A file whose
    // time moved by whole hours is the recorded one only when the console's clock moved so.
    const bool downloads = std::any_of(plan.fetches.begin(), plan.fetches.end(),
                                       [](const FetchWork& f) { return f.kind != FetchWork::Kind::KeepConsole; });
    const bool uploads = !plan.sends.empty();
    const bool askClock = (!clock.basisKnown && (plan.basisMatters || downloads)) ||
                          (!clock.Usable() && plan.clockMatters) || (plan.shiftMatters && !clock.now);
    const ConsoleClock was = clock;
    ProbeConsole(askClock, renameDoubted && uploads);
    if (renameDoubted && !canRename)
      host.Log(TS_NOOP("Messages", "The console still cannot rename files; files are sent under their own names"));
    // What the probe taught may change decisions, and how the records are pinned.
    if (clock.basis != was.basis || clock.basisKnown != was.basisKnown || clock.off != was.off ||
        clock.now != was.now || clock.floor.exact != was.floor.exact || clock.floor.listed != was.floor.listed) {
      const std::optional<TimeBasis> recorded = in.recordedBasis;
      in = Input();
      in.recordedBasis = recorded;
      plan = MakePlan(in);
    }
  }

  // ---- carrying out ----

  static constexpr std::uint64_t kSlotBits = 4;  // up to 16 files at once


  void Submit(InFlight& t, inet::Job job) {
    job.tag = t.tag;
    pool->Submit(std::move(job));
    ++outstanding;
  }
  static inet::Job Commands(std::vector<std::string> commands, std::vector<std::string> accept) {
    return CommandsJob(std::move(commands), std::move(accept));
  }
  void Get(InFlight& t, const std::string& remote, const std::string& localFile) {
    inet::Job job;
    job.kind = inet::JobKind::Get;
    job.path = remote;
    job.local = localFile;
    job.hash = true;
    Submit(t, std::move(job));
  }


  void ShowProgress() {
    SyncHost::Moving m;
    m.download = legDownload;
    m.prefix = prefix;
    m.suffix = suffix.English();
    m.done = legDone;
    for (const auto& [tag, bytes] : moving) m.done += bytes;
    m.total = legBytes;
    host.Progress(m);
  }

  // The PC's copy is still what the plan saw (a file written meanwhile is never replaced unseen).
  bool LocalAsPlanned(const InFlight& t) const {
    const fs::ExactInfo now = fs::StatExact(t.local);
    if (t.e->local != Presence::Present) return now.type == fs::EntryType::Missing && now.error == 0;
    return now.type == fs::EntryType::File && now.size == t.e->localFile.size && now.mtimeNs == t.e->localFile.mtimeNs;
  }
  // Why the PC's side is not as the plan saw it, in words.
  const char* NotAsPlanned(const InFlight& t) const {
    if (fs::StatExact(t.local).type == fs::EntryType::Folder)
      return TS_NOOP("Messages", "the backup has a folder of this name; left for the next sync");
    return TS_NOOP("Messages", "it changed on the PC since it was listed; left for the next sync");
  }

  // A write in the backup that found the disk full: the end of the sync says what the kept versions hold.
  void NoteDiskError(int error) {
    if (error == ENOSPC || error == EDQUOT) diskFull = true;
  }
  void SayWhatVersionsHold() {
    if (!diskFull && !(db && db->WriteFailedForSpace())) return;
    host.Log(Message::Of(TS_NOOP("Messages",
                                 "The backup disk is full; the versions kept in %1 hold %2 of it (setting "
                                 "KeepVersionsDays: %3 days)."),
                         {ShownV(Versions::FolderOf(req.backupFolder)), C(SizeText(Versions::HeldBytes(req.backupFolder))),
                          V(std::to_string(req.keepVersionsDays))}));
  }

  void Finished(InFlight& t) {
    t.done = true;
    moving.erase(t.tag);
    host.FileFinished({t.e->path, t.action, t.slot, t.moved, t.end});
  }

  void TaskFailed(InFlight& t, const Message& why) {
    if (!t.temp.empty()) fs::RemoveFile(t.temp);
    t.end = FileEnd::Failed;
    if (!cancelled) Fail(t.e->path, why);
    if (t.pendingId != 0 && db) db->EndPending(t.pendingId);
    Finished(t);
  }

  // ---- console -> PC ----

  std::int64_t MtimeFor(const Fetch& t) const {
    const std::int64_t civil = t.exactTime ? t.exactTime->civil : t.e->consoleFile.listed.seconds;
    return ConsoleToEpoch(civil, clock.basis) * 1000000000LL;
  }

  // The record of the console's copy as fetched (or compared) from t.getFrom on.
  Record RecordAfterDownload(const Fetch& t, const fs::ExactInfo& now) const {
    return RecordOfCopy(
        {t.bytes, &t.e->consoleFile, t.exactTime, now.size, now.mtimeNs, t.getFrom, RecordOf(t.e->path), t.hash},
        clock.floor);
  }

  const Record* RecordOf(const std::string& path) const {
    auto old = records.find(path);
    return old == records.end() ? nullptr : &old->second;
  }
  std::int64_t SameSince(const std::string& path, const Record& r) const { return tsync::SameSince(RecordOf(path), r); }

  void StartDownload(Fetch& t) {
    const PlanEntry& e = *t.e;
    t.local = MirrorOf(req.backupFolder, e.path);
    if (!LocalAsPlanned(t)) {
      host.Log(Message::Of(TS_NOOP("Messages", "Skipping %1: %2"), {ShownV(t.local), NotAsPlanned(t)}));
      t.end = FileEnd::Skipped;
      Finished(t);
      return;
    }
    if (t.kind == Fetch::Kind::Compare) {
      prefix = TS_NOOP("Messages", "Comparing");
      suffix = Message::Of(TS_NOOP("Messages", "Comparing %1 with the PC's copy"), {PathV(e.path)});
    } else if (e.local == Presence::Present) {
      prefix = TS_NOOP("Messages", "Updating");
      suffix = Message::Of(TS_NOOP("Messages", "Updating %1 from the PS3"), {ShownV(t.local)});
    } else {
      prefix = TS_NOOP("Messages", "Downloading");
      suffix = Message::Of(TS_NOOP("Messages", "Downloading %1"), {PathV(e.path)});
    }
    host.Log(suffix);
    if (t.conflict && t.kind == Fetch::Kind::Copy)
      host.Log(Message::Of(TS_NOOP("Messages", "Conflict %1: %2"), {PathV(e.path), Message::Text(e.reason)}));
    fs::MakeSureDirectoryPathExists(t.local);
    const std::size_t slash = t.local.rfind('\\');
    t.temp = t.local.substr(0, slash + 1) + ftp::detail::PartNameFor(t.local.substr(slash + 1));
    fs::RemoveFile(t.temp);
    t.expected = e.consoleFile.size;
    t.exactTime = e.exact;
    if (t.exactTime) t.exactAt = exactAt.count(e.path) ? exactAt.at(e.path) : 0;
    if (!t.exactTime && !(e.consoleFile.yearGiven && e.consoleFile.secondsGiven) && !exact.count(e.path)) {
      t.step = Fetch::Step::Mdtm;
      Submit(t, Commands({"MDTM " + e.path}, {""}));
    } else {
      if (!t.exactTime && e.consoleFile.yearGiven && e.consoleFile.secondsGiven) t.exactTime = e.consoleFile.listed.seconds;
      StartGet(t);
    }
  }
  void StartGet(Fetch& t) {
    t.step = Fetch::Step::Get;
    t.getFrom = NowSeconds();
    Get(t, t.e->path, t.temp);
  }

  void FinishDownload(Fetch& t) {
    const PlanEntry& e = *t.e;
    if (t.kind == Fetch::Kind::Compare && !Compared(t)) return;
    fs::SetModifiedNs(t.temp, MtimeFor(t));
    // The copy it replaces is kept first, as a second name, so the replacement itself is one rename.
    if (e.local == Presence::Present && versions) {
      if (!LocalAsPlanned(t)) {
        TaskFailed(t,
                   TS_NOOP("Messages",
                           "the PC's copy changed while the console's was fetched; both are kept for the next sync"));
        return;
      }
      int error = 0;
      bool already = false;
      const std::string kept = versions->KeepLocalOrCopy(
          e.path, t.local,
          t.conflict ? TS_NOOP("Messages", "conflict") : TS_NOOP("Messages", "replaced by a download"), &error,
          &already);
      if (kept.empty()) {
        NoteDiskError(error);
        TaskFailed(t, Message::Of(TS_NOOP("Messages", "cannot keep the PC's copy as a version in %1: %2"),
                                  {ShownV(versions->RunFolder()), C(WriteReason(error != 0 ? error : EIO, false))}));
        return;
      }
      host.Log(Message::Of(already ? TS_NOOP("Messages", "The replaced copy is kept already as %1")
                                   : TS_NOOP("Messages", "Kept the replaced copy as %1"),
                           {ShownV(kept)}));
    }
    if (!fs::RenameFile(t.temp, t.local)) {
      TaskFailed(t, Message::Of(TS_NOOP("Messages", "cannot replace %1"), {ShownV(t.local)}));
      return;
    }
    t.temp.clear();
    const fs::ExactInfo now = fs::StatExact(t.local);
    if (db) db->Put(e.path, RecordAfterDownload(t, now), "download");
    ++counts.fetched;
    counts.fetchedBytes += t.bytes;
    legDone += t.bytes;
    t.moved = t.bytes;
    Finished(t);
  }

  // The console's copy of a Compare is in t.temp: the same bytes as the PC's make the pair up to date (and
  // recorded); other bytes lead to what the plan said. False when nothing is left to do.
  bool Compared(Fetch& t) {
    const PlanEntry& e = *t.e;
    if (!LocalAsPlanned(t)) {
      TaskFailed(t, TS_NOOP("Messages",
                            "the PC's copy changed while the console's was fetched; both are kept for the next sync"));
      return false;
    }
    if (SameBytes(t.temp, t.local)) {
      fs::RemoveFile(t.temp);
      t.temp.clear();
      const fs::ExactInfo now = fs::StatExact(t.local);
      Record r = RecordAfterDownload(t, now);
      if (db) db->Put(e.path, r, "compared");
      ++counts.upToDate;
      t.moved = t.bytes;
      t.end = FileEnd::Same;
      Finished(t);
      return false;
    }
    using IfDifferent = FetchWork::IfDifferent;
    if (t.w->ifDifferent == IfDifferent::Fetch) {
      prefix = TS_NOOP("Messages", "Updating");
      suffix = Message::Of(TS_NOOP("Messages", "Updating %1 from the PS3"), {ShownV(t.local)});
      host.Log(suffix);
      return true;
    }
    // Different bytes, and no telling which copy is newer: both stay.
    Count(t.w->ifLeft);
    if (t.w->ifLeft.failed > 0) host.Failed({e.path, Message::Text(e.reason)});
    t.moved = t.bytes;
    t.end = FileEnd::Left;
    if (t.w->ifDifferent == IfDifferent::KeepConsoleCopy && versions) {
      host.Log(Message::Of(TS_NOOP("Messages", "Conflict %1: %2"), {PathV(e.path), Message::Text(e.reason)}));
      t.versionPlace = versions->PlaceFor(e.path);
      fs::MakeSureDirectoryPathExists(t.versionPlace);
      inet::JobResult fetched;
      fetched.ok = true;
      fetched.bytes = t.bytes;
      fetched.hash = t.hash;
      if (PlaceConsoleCopy(t, fetched)) Finished(t);
      return false;
    }
    fs::RemoveFile(t.temp);
    t.temp.clear();
    if (t.w->ifDifferent != IfDifferent::LeaveBoth)
      host.Log(Message::Of(TS_NOOP("Messages", "Conflict %1: %2; both copies were left as they are"),
                           {PathV(e.path), TS_NOOP("Messages", "the copies differ, and their times cannot tell "
                                                               "which is newer")}));
    Finished(t);
    return false;
  }

  void StartKeepConsole(Fetch& t) {
    if (!versions) {
      Finished(t);
      return;
    }
    host.Log(Message::Of(TS_NOOP("Messages", "Conflict %1: %2"), {PathV(t.e->path), Message::Text(t.e->reason)}));
    t.step = Fetch::Step::VersionGet;
    FetchConsoleCopy(t);
  }

  // Fetches the console's copy into the run's versions folder (by way of a temporary name there).
  void FetchConsoleCopy(InFlight& t) {
    t.versionPlace = versions->PlaceFor(t.e->path);
    fs::MakeSureDirectoryPathExists(t.versionPlace);
    const std::size_t slash = t.versionPlace.rfind('\\');
    t.temp = t.versionPlace.substr(0, slash + 1) + ftp::detail::PartNameFor(t.versionPlace.substr(slash + 1));
    Get(t, t.e->path, t.temp);
  }

  // Keeps the console's copy (fetched to t.temp) at t.versionPlace; false with a failure line otherwise. A copy
  // of the same bytes kept already (the copy of a conflict left unsettled comes back at every sync) is not
  // kept twice.
  bool PlaceConsoleCopy(InFlight& t, const inet::JobResult& r) {
    if (!r.ok) {
      TaskFailed(t, Message::Of(TS_NOOP("Messages", "cannot keep the console's copy as a version: %1"),
                                {C(ConsoleWalk::ErrorText("FtpGetFile", r))}));
      return false;
    }
    if (!fs::RenameFile(t.temp, t.versionPlace)) {
      TaskFailed(t, Message::Of(TS_NOOP("Messages", "cannot keep the console's copy as a version in %1"),
                                {ShownV(t.versionPlace)}));
      return false;
    }
    t.temp.clear();
    std::string hash = r.hash;
    if (const std::string same = versions->SameAsKept(t.e->path, t.versionPlace, r.bytes, &hash); !same.empty()) {
      fs::RemoveFile(t.versionPlace);
      t.versionPlace = same;
      host.Log(Message::Of(TS_NOOP("Messages", "The console's copy is kept already as %1"), {ShownV(same)}));
      return true;
    }
    versions->Note(t.e->path, t.versionPlace,
                   t.conflict ? TS_NOOP("Messages", "conflict") : TS_NOOP("Messages", "replaced by an upload"),
                   r.bytes, hash);
    host.Log(Message::Of(TS_NOOP("Messages", "Kept the console's copy as %1"), {ShownV(t.versionPlace)}));
    return true;
  }

  void OnFetchResult(Fetch& t, const inet::JobResult& r) {
    const PlanEntry& e = *t.e;
    if (cancelled && !r.ok) {
      if (!t.temp.empty()) fs::RemoveFile(t.temp);
      t.end = FileEnd::Cancelled;
      Finished(t);
      return;
    }
    switch (t.step) {
      case Fetch::Step::Mdtm:
        t.exactTime = TookMdtm(e.path, MdtmReply(r));
        t.exactAt = exactAt[e.path];
        return StartGet(t);
      case Fetch::Step::Get:
        if (!r.ok) return TaskFailed(t, C(ConsoleWalk::ErrorText("FtpGetFile", r, req.pool.host, req.pool.port)));
        t.bytes = fs::StatExact(t.temp).size;
        t.hash = r.hash;
        if (t.bytes == t.expected) return FinishDownload(t);
        // Changed between the listing and the fetch? Then the console's size now says so.
        t.step = Fetch::Step::Size;
        Submit(t, Commands({"SIZE " + e.path}, {""}));
        return;
      case Fetch::Step::Size: {
        const std::int64_t size = SizeReply(r);
        if (size == t.bytes) return FinishDownload(t);
        return TaskFailed(t, Message::Of(TS_NOOP("Messages", "FtpGetFile: Incomplete transfer, received %1 of %2 bytes"),
                                         {V(std::to_string(t.bytes)), V(std::to_string(size >= 0 ? size : t.expected))}));
      }
      case Fetch::Step::VersionGet:
        if (!PlaceConsoleCopy(t, r)) return;
        t.moved = r.bytes;
        t.end = FileEnd::Left;
        return Finished(t);
    }
  }

  // ---- PC -> console ----

  void StartUpload(Send& t) {
    const PlanEntry& e = *t.e;
    t.local = MirrorOf(req.backupFolder, e.path);
    if (!LocalAsPlanned(t)) {
      host.Log(Message::Of(TS_NOOP("Messages", "Skipping %1: %2"), {PathV(e.path), NotAsPlanned(t)}));
      t.end = FileEnd::Skipped;
      Finished(t);
      return;
    }
    prefix = e.console == Presence::Present ? TS_NOOP("Messages", "Updating") : TS_NOOP("Messages", "Uploading");
    suffix = e.console == Presence::Present
                 ? Message::Of(TS_NOOP("Messages", "Updating %1 from the PC"), {PathV(e.path)})
                 : Message::Of(TS_NOOP("Messages", "Uploading %1"), {PathV(e.path)});
    host.Log(suffix);
    if (t.conflict) host.Log(Message::Of(TS_NOOP("Messages", "Conflict %1: %2"), {PathV(e.path), Message::Text(e.reason)}));
    if (db) t.pendingId = db->BeginPending(e.path, "upload", e.localFile.size, e.localFile.mtimeNs);
    SendProtocol::File file;
    file.path = e.path;
    file.local = t.local;
    file.size = e.localFile.size;
    file.targetPresent = e.console == Presence::Present;
    // A copy on the console that this send replaces unseen is kept first (not what is left of a send of
    // ours that broke off); so is one the plan keeps in any case.
    file.keepTarget = file.targetPresent && versions && !t.w->consoleCopyIsOurs;
    file.keepFirst = t.w->keepConsoleFirst;
    t.protocol.emplace(
        std::move(file), !canRename,
        [this](const char* op, const inet::JobResult& r) {
          return ConsoleWalk::ErrorText(op, r, req.pool.host, req.pool.port);
        },
        NowSeconds);
    SendNext(t, t.protocol->Start());
  }

  // Carries out what the send protocol says comes next.
  void SendNext(Send& t, SendProtocol::Next next) {
    SendProtocol& p = *t.protocol;
    if (p.FoundNoRename()) CannotRename();
    using Next = SendProtocol::Next;
    switch (next) {
      case Next::Job:
        return Submit(t, p.Job());
      case Next::KeepTarget:
        t.keeping = true;
        return FetchConsoleCopy(t);
      case Next::Sent: {
        if (p.Tidy()) Submit(t, *p.Tidy());
        const std::optional<ConsoleTime> time = TookMdtm(t.e->path, *p.Mdtm());
        return FinishUpload(t, time, exactAt[t.e->path]);
      }
      case Next::Failed:
        TaskFailed(t, C(p.Why()));
        if (p.Tidy()) Submit(t, *p.Tidy());
        return;
      case Next::Incomplete: {
        const std::optional<ConsoleTime> at = p.Mdtm() ? TookMdtm(t.e->path, *p.Mdtm()) : std::nullopt;
        return IncompleteLeft(t, p.Holds(), at);
      }
    }
  }

  void OnSendResult(Send& t, const inet::JobResult& r) {
    SendProtocol& p = *t.protocol;
    if (cancelled && !r.ok) {
      if (p.SendingDirect()) return IncompleteLeft(t, -1, std::nullopt);
      if (!t.temp.empty()) fs::RemoveFile(t.temp);
      // A send stopped once its copy may have taken the file's own name stays pending, as after a kill:
      // the next sync looks at what the console holds before it decides.
      if (t.pendingId && db && !p.MayHaveLanded()) db->EndPending(t.pendingId);
      t.end = FileEnd::Cancelled;
      Finished(t);
      return;
    }
    if (t.keeping) {
      t.keeping = false;
      if (PlaceConsoleCopy(t, r)) SendNext(t, p.TargetKept());
      return;
    }
    SendNext(t, p.Take(r));
  }

  void FinishUpload(Send& t, const std::optional<ConsoleTime>& time, std::int64_t at) {
    const PlanEntry& e = *t.e;
    const std::int64_t size = e.localFile.size;
    // The time the console gave the file it just wrote measures its clock.
    clock.Wrote(time, at);
    if (time && (!clock.basisKnown || !clock.Usable())) DetectBasis(*time, t.protocol->PutDone() - 2, at);
    const Record r = RecordOfCopy(
        {size, nullptr, time, e.localFile.size, e.localFile.mtimeNs, at, nullptr, t.protocol->Hash()}, clock.floor);
    if (db) db->Finish(t.pendingId, e.path, r, "upload");
    t.pendingId = 0;
    records[e.path] = r;
    uploaded.push_back(e.path);
    ++counts.sent;
    counts.sentBytes += size;
    t.moved = size;
    legDone += size;
    Finished(t);
  }

  // What the console's time of a file it wrote taught, stored and said.
  void DetectBasis(const ConsoleTime& written, std::int64_t from, std::int64_t to) {
    const ConsoleClock::Measured m = clock.Measure(written, from, to);
    if (m.sayOff) host.Log(clock.OffLine());
    if (m.storeOff && db) db->SetMeta("clock", std::to_string(clock.off));
    if (m.rightAgain) {
      if (db) db->SetMeta("clock", "");
      host.Log(TS_NOOP("Messages", "The console's clock is right again; its times count again."));
    }
    if (m.learntBasis && db) db->SetMeta("basis", clock.basis.Text());
  }


  // The server answered RNFR or RNTO of a file just sent as a command it does not have: from now on files
  // go under their own names. (Sends on other connections may learn it at the same time: it is said once.)
  void CannotRename() {
    if (!canRename) return;
    canRename = false;
    if (db) db->SetMeta("rename", "no");
    host.Log(TS_NOOP("Messages", "The console cannot rename files; files are sent under their own names from now on"));
  }

  // A direct send broke off: the console now holds `size` bytes of it (-1: not known). The record says so,
  // with what the console shows now, so that the next sync sends the file again instead of seeing a conflict.
  void IncompleteLeft(Send& t, std::int64_t size, const std::optional<ConsoleTime>& at) {
    const PlanEntry& e = *t.e;
    const std::int64_t expected = e.localFile.size;
    t.end = FileEnd::Incomplete;
    t.moved = std::max<std::int64_t>(size, 0);
    if (!cancelled) Fail(e.path, C(t.protocol->Why()));
    const std::string held = size >= 0 ? std::to_string(size) : std::string("?");
    if (t.versionPlace.empty())
      host.Log(Message::Of(TS_NOOP("Messages",
                                   "%1 on the console is now incomplete (%2 of %3 bytes); the next sync sends it again"),
                           {PathV(e.path), V(held), V(std::to_string(expected))}));
    else
      host.Log(Message::Of(TS_NOOP("Messages", "%1 on the console is now incomplete (%2 of %3 bytes); the previous copy "
                                               "is kept in %4; the next sync sends it again"),
                           {PathV(e.path), V(held), V(std::to_string(expected)), ShownV(t.versionPlace)}));
    Record r;
    r.consoleSize = size;
    if (at && at->toSecond) r.consoleExact = at->civil;
    r.incomplete = true;
    // The PC's half stays as the last sync left it (or none): the PC's copy is still to be sent.
    auto old = records.find(e.path);
    r.localSize = old != records.end() && !old->second.incomplete ? old->second.localSize : -1;
    r.localMtimeNs = old != records.end() && !old->second.incomplete ? old->second.localMtimeNs : 0;
    if (db) {
      db->Finish(t.pendingId, e.path, r, "incomplete upload");
      t.pendingId = 0;
    }
    records[e.path] = r;
    if (!t.temp.empty()) fs::RemoveFile(t.temp);
    Finished(t);
  }

  void OnResult(InFlight& t, const inet::JobResult& r) {
    if (r.connectionLost) connectionLost = true;
    if (!r.ok && r.kind == inet::JobKind::Get) NoteDiskError(r.systemError);
    if (auto* send = dynamic_cast<Send*>(&t)) OnSendResult(*send, r);
    else OnFetchResult(static_cast<Fetch&>(t), r);
  }

  void Progress(std::uint64_t tag, std::int64_t bytes) {
    if (tag < kTaskTags || tag >= kRelistTags) return;
    moving[tag] = bytes;
    host.FileMoved(static_cast<int>((tag - kTaskTags) & ((1u << kSlotBits) - 1)), bytes);
    ShowProgress();
  }

  // The next piece of work, started in a slot of its own.
  std::unique_ptr<InFlight> Begin(const Work& w, std::uint64_t tag) {
    const PlanEntry& e = w.Entry(plan);
    const int slot = static_cast<int>((tag - kTaskTags) & ((1u << kSlotBits) - 1));
    if (w.send) {
      auto send = std::make_unique<Send>();
      Started(*send, e, tag, slot, e.console == Presence::Present ? FileAction::UpdateConsole : FileAction::Upload,
              e.localFile.size);
      send->w = w.send;
      send->conflict = w.send->conflict;
      StartUpload(*send);
      return send;
    }
    auto fetch = std::make_unique<Fetch>();
    using Kind = FetchWork::Kind;
    const FileAction action = w.fetch->kind == Kind::Compare       ? FileAction::Compare
                              : w.fetch->kind == Kind::KeepConsole ? FileAction::KeepConsole
                              : e.local == Presence::Present       ? FileAction::Update
                                                                   : FileAction::Download;
    Started(*fetch, e, tag, slot, action, w.fetch->kind == Kind::KeepConsole ? 0 : e.consoleFile.size);
    fetch->w = w.fetch;
    fetch->kind = w.fetch->kind;
    fetch->conflict = w.fetch->conflict;
    if (fetch->kind == Kind::KeepConsole) StartKeepConsole(*fetch);
    else StartDownload(*fetch);
    return fetch;
  }
  void Started(InFlight& t, const PlanEntry& e, std::uint64_t tag, int slot, FileAction action, std::int64_t bytes) {
    t.e = &e;
    t.tag = tag;
    t.slot = slot;
    t.action = action;
    host.FileStarted({e.path, action, slot, bytes, FileEnd::Done});
  }


  // Carries out the leg's work, at most as many files at once as the pool has connections; each moving file
  // has one job running at a time.
  void RunTasks() {
    std::size_t next = 0;
    std::size_t inFlight = 0;
    outstanding = 0;
    slots.clear();
    slots.resize(std::size_t{1} << kSlotBits);
    for (;;) {
      while (!cancelled && !connectionLost && !Stop() && next < work.size() &&
             inFlight < static_cast<std::size_t>(std::clamp(pool->Connections(), 1, 1 << kSlotBits))) {
        std::size_t slot = 0;
        while (slots[slot]) ++slot;
        std::unique_ptr<InFlight> t = Begin(work[next++], kTaskTags + ((++generation) << kSlotBits) + slot);
        if (!t->done) {
          slots[slot] = std::move(t);
          ++inFlight;
        }
      }
      if (outstanding == 0 && (next >= work.size() || cancelled || connectionLost)) break;
      Stop();
      inFlight -= TakeResults();
      ShowProgress();
    }
    if (connectionLost && !cancelled) NotCopied(next);
    for (auto& t : slots)
      if (t && !t->temp.empty()) fs::RemoveFile(t->temp);
    slots.clear();
    work.clear();
    moving.clear();
  }

  // The results the pool has now, each to its file; how many files are done with.
  std::size_t TakeResults() {
    std::size_t finished = 0;
    for (inet::JobResult& r : pool->Run(100)) {
      if (r.tag < kTaskTags || r.tag >= kRelistTags) continue;
      --outstanding;
      const std::size_t slot = static_cast<std::size_t>((r.tag - kTaskTags) & ((1u << kSlotBits) - 1));
      if (!slots[slot] || slots[slot]->tag != r.tag) continue;  // a job that only tidied up
      InFlight& t = *slots[slot];
      OnResult(t, r);
      if (t.done) {
        slots[slot].reset();
        ++finished;
      }
    }
    return finished;
  }

  // The console stopped answering: what did not start is named by folder, not file by file.
  void NotCopied(std::size_t next) {
    std::vector<std::string> paths;
    for (std::size_t i = next; i < work.size(); ++i) paths.push_back(work[i].Entry(plan).path);
    NotCopied(paths);
  }
  void NotCopied(const std::vector<std::string>& paths) {
    std::map<std::string, std::int64_t> left;
    for (const std::string& path : paths) ++left[RootOf(path)];
    for (const auto& [root, n] : left)
      Fail(root, Counted(n, TS_NOOP("Messages", "the console stopped answering; %n file was not copied"),
                         TS_N_NOOP("Messages", "the console stopped answering; %n files were not copied")));
  }

  // Console folders an upload needs, made before the first file goes into them.
  void MakeConsoleFolders() {
    std::set<std::string> wanted;
    auto want = [&](std::string folder) {
      while (folder.size() > 1 && !consoleFolders.count(folder)) {
        wanted.insert(folder);
        folder = FolderOf(folder.substr(0, folder.size() - 1));
      }
    };
    for (const SendWork& send : plan.sends) want(FolderOf(plan.entries[send.entry].path));
    // The backup's empty folders too, where the console's listings show them missing: only those new since
    // the last sync. One that held synced files then, or was on both sides then, the console has deleted.
    std::unordered_set<std::string> occupied;
    AddFoldersOf(local.files, occupied);
    AddFoldersOf(records, occupied);
    for (const auto& [folder, listed] : local.folders) {
      if (listed == Listed::Failed || consoleFolders.count(folder) || folder.size() < 2) continue;
      const bool missingThere = PresenceOf(console, folder.substr(0, folder.size() - 1)) == Presence::Absent;
      if (!missingThere || !InPaths(req.only, folder) || (req.uploadAllowed && !req.uploadAllowed(folder))) continue;
      if (syncedFolders.count(folder) || occupied.count(folder)) continue;
      want(folder);
    }
    for (const std::string& folder : wanted) {  // a set: parents sort before their children
      if (cancelled || connectionLost) return;
      std::size_t running = 1;
      inet::Job job = Commands({"MKD " + folder.substr(0, folder.size() - 1)}, {""});
      job.tag = kFolderTags;
      pool->Submit(std::move(job));
      Drain(running, [&](inet::JobResult& r) {
        if (r.connectionLost) connectionLost = true;
      });
      consoleFolders.insert(folder);
    }
  }

  // Every folder on the way to one of the paths.
  template <typename Map>
  static void AddFoldersOf(const Map& byPath, std::unordered_set<std::string>& out) {
    for (const auto& [path, value] : byPath)
      for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        out.insert(path.substr(0, slash + 1));
  }

  // After a leg that sent files: their folders listed again, so the records hold the dates as listed and
  // the next sync needs no MDTM to see them unchanged.
  void Relist() {
    std::set<std::string> folders;
    for (const std::string& path : uploaded) folders.insert(FolderOf(path));
    std::vector<std::string> order(folders.begin(), folders.end());
    std::size_t running = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      inet::Job job;
      job.kind = inet::JobKind::List;
      job.tag = kRelistTags + i;
      job.path = order[i];
      pool->Submit(std::move(job));
      ++running;
    }
    std::vector<std::pair<std::string, Record>> refreshed;
    Drain(running, [&](inet::JobResult& r) {
      if (!r.ok || r.tag < kRelistTags || r.tag - kRelistTags >= order.size()) return;
      const std::string& folder = order[static_cast<std::size_t>(r.tag - kRelistTags)];
      const auto parsed = platform::listparse::ParseListing(r.listing, util::DateTime::Now());
      for (const auto& entry : parsed.entries) {
        const std::string path = folder + entry.name;
        auto it = records.find(path);
        if (it == records.end() || std::find(uploaded.begin(), uploaded.end(), path) == uploaded.end()) continue;
        if (entry.size != it->second.consoleSize) {
          Fail(path, Message::Of(TS_NOOP("Messages", "the console lists %1 bytes after sending %2"),
                                 {V(std::to_string(entry.size)), V(std::to_string(it->second.consoleSize))}));
          if (db) db->Drop(path);
          continue;
        }
        it->second.consoleText = entry.dateText;
        clock.WroteListed(entry.modified, NowSeconds());
        refreshed.emplace_back(path, it->second);
      }
    });
    if (db) db->PutMany(refreshed, "upload");
    uploaded.clear();
  }

  void DownloadLeg() {
    // Per folder: what is queued, what was found up to date.
    for (const RootWork& root : plan.roots) {
      for (std::size_t i : root.queued)
        host.Log(Message::Of(TS_NOOP("Messages", "Queuing %1"), {PathV(plan.entries[i].path)}));
      if (root.upToDate > 0)
        host.Log(Counted(root.upToDate, TS_NOOP("Messages", "%n file already updated"),
                         TS_N_NOOP("Messages", "%n files already updated")));
    }
    if (Stop()) return;
    // The backup mirrors the console's folders too, the empty ones included.
    std::vector<std::string> folders;
    for (const auto& [folder, listed] : console.folders)
      if (listed != Listed::Failed && std::find(missingRoots.begin(), missingRoots.end(), folder) == missingRoots.end())
        folders.push_back(folder);
    std::sort(folders.begin(), folders.end());
    for (const std::string& folder : folders) fs::MakeSureDirectoryPathExists(MirrorOf(req.backupFolder, folder) + "\\");
    host.Log(TS_NOOP("Messages", "Syncing...."));
    FetchWorkOf([](const FetchWork&) { return true; });
    RunTasks();
  }

  // The leg's work: the plan's fetches that `wanted` takes, with the bytes they move.
  template <typename Wanted>
  void FetchWorkOf(const Wanted& wanted) {
    legDownload = true;
    legBytes = 0;
    legDone = 0;
    for (const FetchWork& f : plan.fetches) {
      if (!wanted(f)) continue;
      work.push_back({&f, nullptr});
      if (f.kind != FetchWork::Kind::KeepConsole) legBytes += plan.entries[f.entry].consoleFile.size;
    }
  }

  // Pairs whose bytes decide, in a mode without a download leg: compared before anything is sent.
  void CompareLeg() {
    FetchWorkOf([](const FetchWork& f) { return f.kind == FetchWork::Kind::Compare; });
    if (!work.empty()) RunTasks();
  }

  void UploadLeg() {
    host.Log(Message::Of(TS_NOOP("Messages", "Retrieving %1"), {ShownV(req.backupFolder)}));
    host.FolderStarted(req.backupFolder, false);
    if (!HasDownload(req.mode)) CompareLeg();
    if (cancelled || connectionLost) return;
    for (const auto& [folder, listed] : console.folders)
      if (listed != Listed::Failed) consoleFolders.insert(folder);
    for (const std::string& root : missingRoots) consoleFolders.erase(root);
    MakeConsoleFolders();
    if (plan.sends.empty()) return;
    legDownload = false;
    legBytes = 0;
    legDone = 0;
    for (const SendWork& send : plan.sends) {
      work.push_back({nullptr, &send});
      legBytes += plan.entries[send.entry].localFile.size;
    }
    RunTasks();
    if (!cancelled && !connectionLost) Relist();
  }

  // What stays as it is, said before the legs.
  void SayNotes() {
    for (const PlanNote& note : plan.notes) {
      const PlanEntry& e = plan.entries[note.entry];
      switch (note.kind) {
        case PlanNote::Kind::KeptInBackup:
          host.Log(Message::Of(TS_NOOP("Messages", "Kept %1 in the backup: deleted on the console since the last sync"),
                               {PathV(e.path)}));
          break;
        case PlanNote::Kind::Skipped:
          host.Log(Message::Of(TS_NOOP("Messages", "Skipping %1: %2"), {PathV(e.path), Message::Text(e.reason)}));
          break;
        case PlanNote::Kind::ConflictLeft:
          host.Log(Message::Of(TS_NOOP("Messages", "Conflict %1: %2; both copies were left as they are"),
                               {PathV(e.path), Message::Text(e.reason)}));
          break;
      }
    }
  }

  // Up-to-date verdicts that taught something (an adopted pair, a refreshed listed date), and records of
  // files gone from both sides.
  void WriteVerdicts() {
    if (!db) return;
    for (const std::string& path : plan.forget) db->Drop(path);
    db->PutMany(plan.records, "up to date");
  }

  // The folders on both sides now, for the next sync's mirroring of empty folders; those gone from both
  // are forgotten.
  void NoteFolders() {
    if (!db) return;
    std::vector<std::string> present, gone;
    std::set<std::string> candidates(consoleFolders.begin(), consoleFolders.end());
    for (const auto& [folder, listed] : console.folders)
      if (listed != Listed::Failed) candidates.insert(folder);
    for (const std::string& root : missingRoots) candidates.erase(root);
    for (const std::string& folder : candidates) {
      bool below = false;
      for (const std::string& root : req.roots) below = below || Under(folder, root);
      if (!below) continue;
      if (fs::StatExact(MirrorOf(req.backupFolder, folder)).type == fs::EntryType::Folder) present.push_back(folder);
    }
    for (const std::string& folder : syncedFolders) {
      if (candidates.count(folder)) continue;
      const bool offConsole = PresenceOf(console, folder.substr(0, folder.size() - 1)) == Presence::Absent;
      const fs::ExactInfo here = fs::StatExact(MirrorOf(req.backupFolder, folder));
      if (offConsole && here.type == fs::EntryType::Missing && here.error == 0) gone.push_back(folder);
    }
    db->NoteSyncedFolders(present, gone);
  }

  SyncCounts Run() {
    const auto started = std::chrono::steady_clock::now();
    if (!OpenState()) {
      SayWhatVersionsHold();
      counts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      host.Finished(counts);
      return counts;
    }
    if (db && !req.preview) versions = std::make_unique<Versions>(req.backupFolder, db.get());
    pool = std::make_unique<inet::FtpPool>(req.pool);
    pool->SetIdleHook([this] { host.Pump(); });
    pool->SetProgressHook([this](std::uint64_t tag, std::int64_t bytes) { Progress(tag, bytes); });

    ListConsole();
    std::int64_t run = 0;
    bool listedAny = false;
    for (const auto& [folder, state] : console.folders)
      if (state != Listed::Failed) listedAny = true;
    if (!cancelled && !connectionLost && listedAny) {
      JudgeConsole();
      if (db) run = db->BeginRun(static_cast<int>(req.mode));
    }
    if (!cancelled && !connectionLost) Decide();
    if (!req.preview && !cancelled && !connectionLost) CarryOut();
    counts.cancelled = cancelled && !stateLost;
    if (db && run != 0 && !stateLost)
      db->EndRun(run, cancelled ? Outcome::Cancelled : counts.failed > 0 ? Outcome::Failed : Outcome::Completed);
    pool.reset();
    counts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    host.Finished(counts);
    return counts;
  }

  // The console's side as it is now; what could not be listed is said.
  void ListConsole() {
    ConsoleWalk walk(*pool, [this](const WalkNote& n) { Note(n); }, kWalkTags);
    // A preview writes nothing, and a mode without an upload leg writes nothing on the console.
    if (req.preview || !HasUpload(req.mode)) walk.LeaveLeftovers();
    ConsoleWalkResult listed = walk.Run(
        req.roots, [this] { return Stop(); },
        [this](const std::string& root) {
          host.Log(Message::Of(TS_NOOP("Messages", "Retrieving %1"), {PathV(root)}));
          host.FolderStarted(root, true);
        });
    console = std::move(listed.side);
    lastListingReply = std::move(listed.lastReply);
    walkEnd = NowSeconds();
    consoleEntries = std::move(listed.entries);
    missingRoots = std::move(listed.missing);
    if (listed.unreachable) {
      connectionLost = true;
      const std::string why =
          ConsoleWalk::ErrorText("FtpFindFirstFile", *listed.unreachable, req.pool.host, req.pool.port);
      RunFailed(Message::Of(listed.loginRefused
                                ? TS_NOOP("Messages", "Cannot log in to the console: %1; nothing was listed")
                                : TS_NOOP("Messages", "Cannot reach the console: %1; nothing was listed"),
                            {C(why)}));
    } else if (listed.connectionLost) {
      // Each folder whose listing was under way said so; what was never reached is said per checked folder.
      connectionLost = true;
      for (const std::string& root : req.roots) {
        bool reached = false;
        for (const auto& [folder, state] : console.folders)
          if (Under(folder, root) && state != Listed::Failed) reached = true;
        if (!reached)
          Fail(root, listed.loginRefused ? TS_NOOP("Messages", "the console refused the login; it was not listed")
                                         : TS_NOOP("Messages", "the console stopped answering; it was not listed"));
      }
    }
  }

  // The backup's side, what a killed run left, and the plan from both; what stays as it is is counted (and
  // said, except by a preview, where the plan itself tells it and nothing was left or kept yet).
  void Decide() {
    WalkLocal(req.backupFolder, req.roots, local, [this](const WalkNote& n) { Note(n); }, [this] { host.Pump(); },
              !req.preview);
    ResolvePending();
    EmptyListingGate();
    MakePlanNow();
    host.PlanMade(PlanTotals());
    Count(plan.tally);
    if (req.preview) {
      Count(plan.ifLeft);
      return;
    }
    SayNotes();
    for (std::size_t i : plan.failures)
      host.Failed({plan.entries[i].path, Message::Text(plan.entries[i].reason)});
  }

  PlanEvent PlanTotals() const {
    PlanEvent totals;
    for (const FetchWork& f : plan.fetches) {
      if (f.kind == FetchWork::Kind::KeepConsole) continue;
      ++totals.fetchFiles;
      totals.fetchBytes += plan.entries[f.entry].consoleFile.size;
    }
    for (const SendWork& send : plan.sends) {
      ++totals.sendFiles;
      totals.sendBytes += plan.entries[send.entry].localFile.size;
    }
    return totals;
  }

  // The plan carried out, leg by leg in the mode's order.
  void CarryOut() {
    WriteVerdicts();
    if (req.mode == Mode::UpThenDown || req.mode == Mode::UpOnly) {
      Leg(false);
      if (HasDownload(req.mode)) Leg(true);
    } else {
      Leg(true);
      if (HasUpload(req.mode)) Leg(false);
    }
    if (!cancelled && !connectionLost) NoteFolders();
    if (versions && !cancelled) versions->Prune(req.keepVersionsDays);
    SayWhatVersionsHold();
  }

  void Leg(bool download) {
    if (connectionLost && !cancelled) {
      // A leg that cannot start says per folder what it leaves undone, not file by file.
      std::vector<std::string> paths;
      if (download) {
        for (const FetchWork& f : plan.fetches)
          if (f.kind == FetchWork::Kind::Copy) paths.push_back(plan.entries[f.entry].path);
      } else {
        for (const SendWork& send : plan.sends) paths.push_back(plan.entries[send.entry].path);
      }
      NotCopied(paths);
      return;
    }
    if (cancelled || Stop()) return;
    if (!host.LegWanted(download)) return;
    if (download) DownloadLeg();
    else UploadLeg();
  }
};

SyncRun::SyncRun(SyncHost& host, SyncRequest request) : impl_(std::make_unique<Impl>(host, std::move(request))) {}
SyncRun::~SyncRun() = default;
SyncCounts SyncRun::Run() { return impl_->Run(); }
void SyncRun::Cancel() { impl_->Cancel(); }
const Plan& SyncRun::LastPlan() const { return impl_->plan; }
const ConsoleSide& SyncRun::ConsoleListed() const { return impl_->console; }
const std::string& SyncRun::LastListingReply() const { return impl_->lastListingReply; }

}  // namespace tsync

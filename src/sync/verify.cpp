/*
 * Checks a backup folder against what the last sync recorded and, on request, against the
 * console's present copies, changing no synced file on either side. The records are loaded into
 * one sorted list, each backup file is hashed and judged against its record, and then the
 * console's files are listed, fetched and hashed without being stored. The backup pass leaves its
 * hash in the list for the console pass, so it has to run first. Findings are logged as they are
 * made and added to one set of counts, from which the result, the last line and the summary are
 * drawn.
 */
#include "sync/verify.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "ftp/detail.h"
#include "platform/content_hash.h"
#include "platform/disk_checks.h"
#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "sync/console_walk.h"
#include "sync/local_walk.h"
#include "sync/state_db.h"
#include "util/console_path.h"
#include "util/messages.h"

namespace tsync {
namespace inet = platform::inet;
namespace fs = platform::fs;
using ftp::detail::Printable;
using Clock = std::chrono::steady_clock;

namespace {

// Tags tell which job a result or progress call belongs to. Fetches start far above the walk's,
// and a fetch's tag less kFetchTags is its index in `items`.
constexpr std::uint64_t kWalkTags = 1;
constexpr std::uint64_t kFetchTags = 1ULL << 48;

std::string Plural(std::int64_t n, const char* one, const char* many) { return util::FillN(n == 1 ? one : many, n); }

std::string Shown(const std::string& programPath) { return Printable(fs::ForDisplay(programPath)); }

using util::Message;
Message V(std::string value) { return Message::Value(std::move(value)); }
Message PathV(const std::string& consolePath) { return V(Printable(consolePath)); }
Message ShownV(const std::string& programPath) { return V(Shown(programPath)); }
Message C(std::string english) { return Message::Composed(std::move(english)); }

}  // namespace

// Files without a recorded hash, and files changed or deleted on the console since the last sync,
// are findings but no problems. With nothing known no file was judged, yet it counts as one
// problem so that the result is Failed.
std::int64_t VerifyCounts::Problems() const {
  return damaged + edited + missing + unreadable + consoleDiffer + consoleFailed + (nothingKnown ? 1 : 0);
}

// The order matters: a cancelled check stays Cancelled even when problems had been found before
// the cancel.
Outcome VerifyCounts::Result() const {
  if (cancelled) return Outcome::Cancelled;
  if (otherSync) return Outcome::OtherSync;
  return Problems() > 0 ? Outcome::Failed : Outcome::Completed;
}

std::string VerifyCounts::EndLine() const {
  if (cancelled) return TS_NOOP("Messages", "Cancelled.");
  // Said why above: no check ran, so none passed or failed.
  if (otherSync || nothingKnown) return TS_NOOP("Messages", "Nothing was verified.");
  const std::int64_t problems = Problems();
  if (problems == 0)
    return console ? TS_NOOP("Messages", "Verified: every file is as recorded, and the console holds the same.")
                   : TS_NOOP("Messages", "Verified: every file is as recorded.");
  return util::FillN(problems == 1 ? TS_NOOP("Messages", "Verified with %n problem.")
                                   : TS_N_NOOP("Messages", "Verified with %n problems."),
                     problems);
}

// The numbers need not add up to the files checked, which are those read to the end. One intact
// and one missing file give "Checked 1 file", 1 as recorded and 1 missing; in a check with the
// console, a file without a recorded hash counts both as checked and as unrecorded.
std::string VerifyCounts::Summary() const {
  char secondsText[32];
  std::snprintf(secondsText, sizeof secondsText, "%.1f s", seconds);
  //: The summary of a check of the backup: files read (%1, %2 their size), as recorded (%3), damaged (%4),
  //: changed outside Tessaly (%5), missing (%6), unreadable (%7), without a recorded hash (%8).
  const std::string backup = util::Fill(
      TS_NOOP("Messages",
              "Checked %1 (%2) in the backup: %3 as recorded, %4 damaged, %5 changed outside Tessaly, %6 missing, %7 "
              "unreadable, %8 without a recorded hash"),
      {Plural(files, TS_NOOP("Messages", "%n file"), TS_N_NOOP("Messages", "%n files")), SizeText(bytes),
       std::to_string(asRecorded), std::to_string(damaged), std::to_string(edited), std::to_string(missing),
       std::to_string(unreadable), std::to_string(unrecorded)});
  if (!console)
    //: %1 is what the check found in the backup, %2 the seconds it took.
    return util::Fill(TS_NOOP("Messages", "%1; %2."), {backup, secondsText});
  //: What a check found against the console: files fetched (%1, %2 their size), the same as the backup's (%3),
  //: different (%4), changed on the console since the last sync (%5), deleted there (%6), failed (%7).
  const std::string there = util::Fill(
      TS_NOOP("Messages",
              "fetched %1 (%2) from the console: %3 the same, %4 different, %5 changed on the console since the last "
              "sync, %6 deleted there, %7 failed"),
      {Plural(consoleFiles, TS_NOOP("Messages", "%n file"), TS_N_NOOP("Messages", "%n files")),
       SizeText(consoleBytes), std::to_string(consoleSame), std::to_string(consoleDiffer),
       std::to_string(consoleChanged), std::to_string(consoleGone), std::to_string(consoleFailed)});
  //: %1 is what the check found in the backup, %2 what it found against the console, %3 the seconds it took.
  return util::Fill(TS_NOOP("Messages", "%1; %2; %3."), {backup, there, secondsText});
}

// The state of one check, shared by its steps. Once Load has filled `items`, the list must neither
// grow nor be reordered, because fetch tags are indexes into it.
struct VerifyRun::Impl {
  SyncHost& host;
  VerifyRequest req;
  VerifyCounts counts;
  std::unique_ptr<inet::FtpPool> pool;
  bool cancelled = false;

  // Each recorded file of the checked folders, in path order, and what was found of it.
  struct Item {
    std::string path;
    Record record;
    std::string local;
    // Also stays empty when the read failed or was cancelled; the console's copy is then compared
    // with the recorded hash instead.
    std::string backupHash;  // the bytes read from the backup ("" not read)
    bool backupBad = false;  // the backup's copy is not the recorded one (said already)
  };
  std::vector<Item> items;

  Impl(SyncHost& h, VerifyRequest r) : host(h), req(std::move(r)) {}

  // Asks the host until it first says stop; from then on the answer stays true, so each loop can
  // call this as often as it likes.
  bool Stop() {
    if (!cancelled && host.StopRequested()) Cancel();
    return cancelled;
  }
  // During the backup pass there is no pool yet, and setting the flag is enough: Read's callback
  // sees it and ends the hashing.
  void Cancel() {
    cancelled = true;
    if (pool) pool->Cancel();
  }

  // Only writes the log line. The caller raises the matching count itself, and the result depends
  // on that count.
  void Problem(const char* head, const std::string& path, const Message& why) {
    host.Log(Message::Of(head, {PathV(path), why}));
  }

  // ---- the backup ----

  bool Load() {
    const std::string folder = req.backupFolder + "\\.tessaly";
    std::string note;
    // A null database with an empty note means that none exists yet; a note means that there is
    // one that cannot be used. Both end the check, with different lines in the log.
    std::unique_ptr<StateDb> db = StateDb::OpenToRead(req.backupFolder, &note);
    if (!db) {
      host.Log(note.empty() ? Message::Of(TS_NOOP("Messages",
                                                  "Nothing is recorded of the backup %1 yet: a sync records what it "
                                                  "copies; nothing was verified."),
                                          {ShownV(req.backupFolder)})
                            : Message::Of(TS_NOOP("Messages", "The sync state %1 cannot be read; nothing was verified."),
                                          {ShownV(StateDb::PathFor(req.backupFolder))}));
      counts.nothingKnown = true;
      return false;
    }
    // A database copied here from another folder would have this folder's files judged by foreign
    // records, and report them as missing or changed.
    if (const std::string other = db->OtherFolder(req.backupFolder); !other.empty()) {
      host.Log(Message::Of(TS_NOOP("Messages",
                                   "The sync state in this backup folder was made for %1: what it records is not this "
                                   "folder's; nothing was verified."),
                           {V(other)}));
      counts.nothingKnown = true;
      return false;
    }
    // LoadRecords returns an unordered map; going through a sorted one gives the log and the
    // fetches a stable path order.
    std::map<std::string, Record> sorted;
    for (auto& [path, record] : db->LoadRecords(req.roots)) sorted.emplace(path, std::move(record));
    for (auto& [path, record] : sorted) {
      // Such a path is left out before a local path is built for it, and so appears in none of the
      // counts.
      if (!util::MapsToLocalNames(path)) continue;
      Item item;
      item.path = path;
      item.record = std::move(record);
      item.local = MirrorOf(req.backupFolder, path);
      items.push_back(std::move(item));
    }
    return true;
  }

  // Reads a file's bytes into its hash while the window goes on; "" with *error when it could not.
  Clock::time_point lastPump{};
  // `done` is the bytes of the files before this one and `total` those of the whole pass. With 300
  // done and 50 read of this file, the progress shows 350.
  std::string Read(const std::string& file, std::int64_t done, std::int64_t total, int* error) {
    SyncHost::Moving m;
    m.prefix = TS_NOOP("Messages", "Checking");
    m.suffix = util::Fill(TS_NOOP("Messages", "Checking %1"), {Shown(file)});
    m.done = done;
    m.total = total;
    host.Progress(m);
    std::string hash;
    *error = platform::hash::OfFile(file, hash, [&](std::int64_t bytes) {
      // Progress and the window are served at most every 50 ms, and because lastPump outlives the
      // call, many small files do not each cause a round. The stop test below runs on each
      // callback, so a cancel need not wait for that interval.
      if (Clock::now() - lastPump >= std::chrono::milliseconds(50)) {
        lastPump = Clock::now();
        m.done = done + bytes;
        host.Progress(m);
        host.Pump();
      }
      return !Stop();
    });
    // A read that broke off gives no hash, so that the hash of a part cannot pass for the file's.
    return *error == 0 ? hash : std::string();
  }

  void CheckBackup() {
    std::int64_t total = 0;
    // A first pass adds up what will be read, for the progress. Files without a recorded hash are
    // read only when the console is compared, so their sizes count only then.
    for (const Item& item : items) {
      const fs::ExactInfo info = fs::StatExact(item.local);
      if (info.type == fs::EntryType::File && (!item.record.hash.empty() || req.console)) total += info.size;
    }
    std::int64_t done = 0;
    for (Item& item : items) {
      if (Stop()) return;
      const Record& r = item.record;
      if (r.localSize < 0) {
        ++counts.unrecorded;  // a send that broke off before the PC's copy ever reached the console
        continue;
      }
      const fs::ExactInfo info = fs::StatExact(item.local);
      // Presence is tested before the hash: a file that is gone is reported missing even if its
      // record holds no hash.
      if (!BackupHasFile(item, info)) continue;
      if (r.hash.empty()) {
        ++counts.unrecorded;
        // With the console the file is read all the same, as its hash is what the console's copy
        // is compared with later.
        if (!req.console) continue;  // nothing to compare it with but the console's copy
      }
      int error = 0;
      item.backupHash = Read(item.local, done, total, &error);
      // Moved on before the error is looked at, so that an unreadable file does not leave the
      // progress short of the total.
      done += info.size;
      // A cancelled read says nothing about the file, so this must come before the error branch,
      // which would count it as unreadable.
      if (error == ECANCELED || cancelled) return;
      if (error != 0) {
        ++counts.unreadable;
        item.backupBad = true;
        Problem(TS_NOOP("Messages", "Failed %1: %2"), item.path,
                Message::Of(TS_NOOP("Messages", "cannot read the backup's copy: %1"), {V(std::strerror(error))}));
        continue;
      }
      ++counts.files;
      counts.bytes += info.size;
      if (!r.hash.empty()) JudgeBackupBytes(item, info);
    }
  }

  // The backup holds a file where the record has one; else it is said missing.
  bool BackupHasFile(Item& item, const fs::ExactInfo& info) {
    // Three cases are told apart below: no entry at all, an entry that could not be reached (an
    // error other than ENOENT, such as a refused folder), and something else under the file's
    // name. All three count as missing.
    if (info.type == fs::EntryType::File) return true;
    ++counts.missing;
    item.backupBad = true;
    if (info.type == fs::EntryType::Missing)
      Problem(TS_NOOP("Messages", "Missing %1: %2"), item.path,
              info.error != 0 && info.error != ENOENT
                  ? Message::Of(TS_NOOP("Messages", "it cannot be reached: %1"), {V(std::strerror(info.error))})
                  : Message(TS_NOOP("Messages", "the backup has no copy of it since the last sync")));
    else
      Problem(TS_NOOP("Messages", "Missing %1: %2"), item.path,
              Message(info.type == fs::EntryType::Folder
                          ? TS_NOOP("Messages", "a folder stands in its place")
                          : TS_NOOP("Messages", "something other than a file stands in its place")));
    return false;
  }

  // The backup's copy read (item.backupHash) against the record: as recorded, damaged or edited.
  void JudgeBackupBytes(Item& item, const fs::ExactInfo& info) {
    const Record& r = item.record;
    // The bytes decide first: a file whose time alone changed is still as recorded.
    if (item.backupHash == r.hash) {
      ++counts.asRecorded;
      return;
    }
    item.backupBad = true;
    // With other bytes, size and time tell the cause. If the record says 1000 bytes at time T, a
    // file still showing both is damaged; one with 1200 bytes, or with 1000 bytes and another
    // time, is edited. The time is compared to the nanosecond, without tolerance.
    if (info.size == r.localSize && info.mtimeNs == r.localMtimeNs) {
      ++counts.damaged;
      Problem(TS_NOOP("Messages", "Damaged %1: %2"), item.path,
              TS_NOOP("Messages",
                      "the backup's copy has other bytes than Tessaly wrote, with the same size and time: likely "
                      "bit rot or a failing disk"));
      return;
    }
    ++counts.edited;
    Problem(TS_NOOP("Messages", "Changed %1: %2"), item.path,
            info.size != r.localSize
                ? Message::Of(TS_NOOP("Messages",
                                      "the backup's copy has %1 bytes, Tessaly wrote %2: likely an edit outside "
                                      "Tessaly"),
                              {V(std::to_string(info.size)), V(std::to_string(r.localSize))})
                : Message(TS_NOOP("Messages",
                                  "the backup's copy has other bytes and another time than Tessaly wrote: likely "
                                  "an edit outside Tessaly")));
  }

  // ---- the console ----

  void CheckConsole() {
    // Set before anything can fail, so that the summary has its console part even when the console
    // could not be reached.
    counts.console = true;
    pool = std::make_unique<inet::FtpPool>(req.pool);
    // Lets the host go on working while the pool waits for the network; without it the window
    // would stand still during the listing and the fetches.
    pool->SetIdleHook([this] { host.Pump(); });
    std::optional<ConsoleWalkResult> listed = ListConsole();
    if (!listed) return;
    // Refers into `listed`, which has to live until the fetches have been compared.
    const ConsoleSide& side = listed->side;
    std::int64_t total = 0;
    const std::vector<std::size_t> fetch = ToCompare(side, total);
    FetchAndCompare(side, fetch, total);
  }

  // The console's side of the checked folders; nullopt when cancelled or the console cannot be reached (said).
  std::optional<ConsoleWalkResult> ListConsole() {
    ConsoleWalk walk(
        *pool,
        [this](const WalkNote& n) {
          host.Log(n.line);
          // Files below a folder that could not be listed are skipped later without a count of
          // their own; this one keeps the check from ending as Completed.
          if (n.failure) ++counts.consoleFailed;
        },
        kWalkTags);
    walk.LeaveLeftovers();  // a check changes nothing on the console
    ConsoleWalkResult listed = walk.Run(
        req.roots, [this] { return Stop(); },
        [this](const std::string& root) {
          host.Log(Message::Of(TS_NOOP("Messages", "Retrieving %1"), {PathV(root)}));
        });
    // Tested before `unreachable`, so that connections broken off by a cancel are not reported as
    // a console that cannot be reached.
    if (cancelled) return std::nullopt;
    if (listed.unreachable) {
      ++counts.consoleFailed;
      const std::string why =
          ConsoleWalk::ErrorText("FtpFindFirstFile", *listed.unreachable, req.pool.host, req.pool.port);
      host.Log(Message::Of(listed.loginRefused
                               ? TS_NOOP("Messages", "Cannot log in to the console: %1; nothing was compared with it")
                               : TS_NOOP("Messages", "Cannot reach the console: %1; nothing was compared with it"),
                           {C(why)}));
      return std::nullopt;
    }
    return listed;
  }

  // The items whose console copies are fetched and compared (the backup's copy should be its bytes as read,
  // else, missing or unreadable, what was recorded), with their bytes in all.
  std::vector<std::size_t> ToCompare(const ConsoleSide& side, std::int64_t& total) {
    std::vector<std::size_t> fetch;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      if (item.record.localSize < 0) continue;
      if (item.backupHash.empty() && item.record.hash.empty()) continue;  // nothing to compare with
      // Each `continue` here goes on with the next item, while `break` only leaves the switch and
      // leads to the fetch list.
      switch (PresenceOf(side, item.path)) {
        case Presence::Unknown:
          continue;  // its folder's failure was said
        case Presence::Absent:
          // A deletion on the console is logged and counted but is no problem: the backup may
          // still be exactly as recorded.
          ++counts.consoleGone;
          host.Log(Message::Of(TS_NOOP("Messages", "%1 is no longer on the console: deleted there since the last sync"),
                               {PathV(item.path)}));
          continue;
        case Presence::Present:
          break;
      }
      fetch.push_back(i);
      // at() throws for a path that is not in the listing, so only items found present may come
      // this far.
      total += side.files.at(item.path).size;
    }
    return fetch;
  }

  void FetchAndCompare(const ConsoleSide& side, const std::vector<std::size_t>& fetch, std::int64_t total) {
    std::int64_t done = 0;
    std::map<std::uint64_t, std::int64_t> moving;
    // The hook holds `done`, `moving` and `total` by reference. The pool therefore has to be idle
    // before this method returns, which the last loop sees to after a cancel too.
    pool->SetProgressHook([&](std::uint64_t tag, std::int64_t bytes) {
      moving[tag] = bytes;
      SyncHost::Moving m;
      m.prefix = TS_NOOP("Messages", "Comparing");
      // The walk's tags are below kFetchTags, so the unsigned subtraction wraps to a huge number
      // and the test below refuses it.
      const std::size_t at = static_cast<std::size_t>(tag - kFetchTags);
      if (at < items.size())
        m.suffix = util::Fill(TS_NOOP("Messages", "Comparing %1 with the console's copy"), {Printable(items[at].path)});
      m.done = done;
      // Adds the files in flight to the finished ones: 300 bytes done, with 50 and 20 under way,
      // show as 370.
      for (const auto& [t, b] : moving) m.done += b;
      m.total = total;
      host.Progress(m);
    });
    for (std::size_t i : fetch) {
      inet::Job job;
      job.kind = inet::JobKind::Get;
      job.tag = kFetchTags + i;
      job.path = items[i].path;
      job.hash = true;  // into nowhere: the bytes are hashed as they arrive
      pool->Submit(std::move(job));
    }
    std::size_t running = fetch.size();
    while (running > 0) {
      // Leaves jobs behind in the pool; the loop at the end runs them out, and their results are
      // dropped.
      if (Stop()) break;
      for (inet::JobResult& r : pool->Run(100)) {
        --running;
        // Has to go before the file is added to `done`, or its bytes would be shown twice.
        moving.erase(r.tag);
        if (r.tag < kFetchTags || r.tag - kFetchTags >= items.size()) continue;
        const std::size_t i = static_cast<std::size_t>(r.tag - kFetchTags);
        // Takes the listed size, not the bytes received, since `total` was added up from the same
        // sizes; a failed fetch thus still moves the progress to its end.
        done += side.files.at(items[i].path).size;
        Compared(items[i], side.files.at(items[i].path), r);
      }
    }
    // Whatever was still on its way when a cancel came ends here.
    while (!pool->Idle()) pool->Run(100);
  }

  void Compared(const Item& item, const ConsoleFile& listed, const inet::JobResult& r) {
    // A fetch broken off by a cancel would otherwise be counted as a failure of the console.
    if (cancelled) return;
    if (!r.ok) {
      ++counts.consoleFailed;
      Problem(TS_NOOP("Messages", "Failed %1: %2"), item.path,
              C(ConsoleWalk::ErrorText("FtpGetFile", r, req.pool.host, req.pool.port)));
      return;
    }
    ++counts.consoleFiles;
    counts.consoleBytes += r.bytes;
    const Record& rec = item.record;
    // The bytes actually read from the backup come first, even if they differ from the record. The
    // recorded hash stands in for a copy that is missing or could not be read.
    const std::string& backup = item.backupHash.empty() ? rec.hash : item.backupHash;
    // Equal bytes settle it before the listing is looked at: a console file with a new date but
    // the same content counts as the same.
    if (r.hash == backup) {
      ++counts.consoleSame;
      return;
    }
    // Listed otherwise than the last sync left it: a change of the console's own, which the next sync takes.
    const bool changedThere =
        listed.size != rec.consoleSize || (!rec.consoleText.empty() && listed.listedText != rec.consoleText);
    // If the record says 500 bytes and the console now lists 520, the console's file was changed
    // and neither copy is at fault. Without a recorded listing text, the size alone decides.
    if (changedThere) {
      ++counts.consoleChanged;
      host.Log(Message::Of(TS_NOOP("Messages", "%1 changed on the console since the last sync"), {PathV(item.path)}));
      return;
    }
    // Reached with equal hashes only when the backup was read and differs from its record; for a
    // missing backup copy, the recorded hash was already compared above.
    if (!rec.hash.empty() && r.hash == rec.hash) {
      // The console holds what was recorded: the backup's copy is the one that changed (said above).
      ++counts.consoleSame;
      host.Log(Message::Of(TS_NOOP("Messages",
                                   "%1 on the console still holds the bytes Tessaly recorded: a download by hand puts "
                                   "them back into the backup"),
                           {PathV(item.path)}));
      return;
    }
    // What is left is a console file with other bytes under an unchanged listing. The text calls
    // the backup "as recorded" only if there is a recorded hash and the backup pass found nothing
    // wrong.
    ++counts.consoleDiffer;
    Problem(TS_NOOP("Messages", "Differs %1: %2"), item.path,
            Message(!rec.hash.empty() && !item.backupBad
                        ? TS_NOOP("Messages",
                                  "the console's copy has other bytes than the backup's, which is as recorded, "
                                  "although the console lists it as the last sync left it")
                        : TS_NOOP("Messages",
                                  "the console's copy has other bytes than the backup's, although the console lists it "
                                  "as the last sync left it")));
  }

  VerifyCounts Run() {
    const auto started = Clock::now();
    // Each way out of Run goes through here, so that the cancel flag and the time taken reach the
    // counts however early the check ends.
    auto finish = [&] {
      counts.cancelled = cancelled;
      counts.seconds = std::chrono::duration<double>(Clock::now() - started).count();
      return counts;
    };
    // A sync of the same folder would change files while they are read.
    std::unique_ptr<fs::ExclusiveLock> lock;
    const std::string folder = req.backupFolder + "\\.tessaly";
    // The lock is tried only where the state folder exists already, so that checking a folder that
    // was never synced does not create one.
    if (fs::StatExact(folder).type == fs::EntryType::Folder) {
      int error = 0;
      lock = fs::ExclusiveLock::Take(folder + "\\sync.lock", &error);
      // These two errors mean that someone else holds the lock. Any other failure to take it does
      // not stop the check, which then goes on without the lock.
      if (!lock && (error == EWOULDBLOCK || error == EAGAIN)) {
        host.Log(Message::Of(
            TS_NOOP("Messages", "The backup folder %1 is being synced by another Tessaly; nothing was verified"),
            {ShownV(req.backupFolder)}));
        counts.otherSync = true;
        return finish();
      }
    }
    host.Log(Message::Of(req.console ? TS_NOOP("Messages", "Verifying the backup %1 and the console's copies")
                                     : TS_NOOP("Messages", "Verifying the backup %1"),
                         {ShownV(req.backupFolder)}));
    if (!Load()) return finish();
    CheckBackup();
    // Needs the hashes CheckBackup left in `items`, so the two cannot change places.
    if (req.console && !cancelled) CheckConsole();
    // The pool's hooks point into this object and its host; it is closed here, before the counts
    // are handed back, and a later Cancel finds no pool and only sets the flag.
    pool.reset();
    return finish();
  }
};

VerifyRun::VerifyRun(SyncHost& host, VerifyRequest request) : impl_(std::make_unique<Impl>(host, std::move(request))) {}
VerifyRun::~VerifyRun() = default;
VerifyCounts VerifyRun::Run() { return impl_->Run(); }
void VerifyRun::Cancel() { impl_->Cancel(); }

}  // namespace tsync

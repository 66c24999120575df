/*
 * Walks the console's folders through a pool of listing jobs and collects files, folder states and
 * exact times in one result. Walk::Run submits the roots, then handles results until none is
 * outstanding; a listing's subfolders become new jobs. Machine listings with dated files are held
 * until one MDTM answer shows whether their times can be used, and are listed again by LIST if
 * not. A failed root leads to a listing of its parent, to tell a missing folder from an unreadable
 * one. Once stopping_ is set, no new listing is submitted, but outstanding results are still
 * drained.
 */
#include "sync/console_walk.h"

#include <ctime>

#include "ftp/detail.h"
#include "ftp/error_reasons.h"
#include "platform/listparse.h"
#include "sync/console_replies.h"
#include "sync/times.h"
#include "util/console_path.h"
#include "util/folder_walk.h"
#include "util/messages.h"
#include "util/text.h"

namespace tsync {
namespace inet = platform::inet;
using ftp::detail::Printable;

namespace {

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  return util::TrimNull(line);
}

// One run of the walk: the pool's listing jobs by tag, the walk's folders, and what was found.
class Walk {
 public:
  Walk(inet::FtpPool& pool, const std::function<void(const WalkNote&)>& note, std::uint64_t tagBase,
       bool leaveLeftovers, const std::unordered_set<std::string>& keepParts)
      : pool_(pool), note_(note), tagBase_(tagBase), leaveLeftovers_(leaveLeftovers), keepParts_(keepParts) {}

  ConsoleWalkResult Run(const std::vector<std::string>& roots, const std::function<bool()>& stop,
                        const std::function<void(const std::string&)>& rootStarted);

 private:
  struct Job {
    std::string path;
    util::FolderWalk::Id folder = util::FolderWalk::kNone;  // none: a probe
    // An index into jobs_ of the root in question; -1 marks an ordinary listing.
    std::int64_t probeFor = -1;  // a parent listed to tell a missing root from one that cannot be read
    std::string error;           // a root's failure, said when the probe cannot settle it
  };

  void List(const std::string& path, util::FolderWalk::Id folder, std::int64_t probeFor = -1);
  void Fail(const std::string& folder, const util::Message& why, bool failure = true);
  void Skip(const std::string& path, const util::Message& why, bool failure = false);
  void OnResult(const inet::JobResult& r);
  void OnProbe(const Job& probe, const inet::JobResult& r);
  void OnFailure(std::size_t index, const inet::JobResult& r);
  void OnListing(std::size_t index, const inet::JobResult& r);
  void OnEntries(const Job& job, const platform::listparse::Result& parsed);
  void TakeEntry(const Job& job, const platform::listparse::Entry& entry);
  void RemoveLeftover(const std::string& path);
  // Machine listings: read as entries; the first with a file asks MDTM of it; the rest wait for the answer.
  void OnFacts(std::size_t index, const inet::JobResult& r);
  void AskBasis(const inet::FactEntry& file, const std::string& folder);
  void OnBasis(const inet::JobResult& r);
  void Relist(std::size_t index);
  void TakeFacts(std::size_t index, const inet::JobResult& r);

  inet::FtpPool& pool_;
  // The pool, this callback and keepParts_ are held by reference, so they must outlive the walk.
  const std::function<void(const WalkNote&)>& note_;
  const std::uint64_t tagBase_;
  // Listing tags count up from tagBase_ by job index, removals start 2^40 above it and the MDTM
  // question sits 2^41 above it, so the tag alone tells what a result belongs to.
  const std::uint64_t deleteTag_ = tagBase_ + (1ULL << 40);  // removals of leftovers share one tag range
  const bool leaveLeftovers_;
  const std::unordered_set<std::string>& keepParts_;

  ConsoleWalkResult out_;
  util::FolderWalk walk_;
  std::vector<Job> jobs_;  // by tag
  // Jobs submitted whose result has not come back. Each Submit is paired with an increment and
  // each result of ours with one decrement; a missed pair would end Run early or keep it looping.
  std::size_t running_ = 0;
  bool stopping_ = false;
  // Separates a console that never answered from one lost midway: the first is reported once as
  // unreachable, the second against a folder.
  bool listedAny_ = false;
  // Whether machine listings' times are the console's as MDTM states them: not known yet, trusted, or not
  // (every folder listed by LIST then); the listings that wait for the answer.
  enum class Facts { Unknown, Asking, Trusted, Refused } facts_ = Facts::Unknown;
  const std::uint64_t basisTag_ = tagBase_ + (1ULL << 41);
  inet::FactEntry basisFile_;
  std::vector<std::pair<std::size_t, inet::JobResult>> waiting_;
};

bool HasFile(const inet::JobResult& r) {
  for (const inet::FactEntry& f : r.facts)
    if (!f.isFolder && !f.isLink && f.precision > 0) return true;
  return false;
}

// A fact as the listing engine's entry: its time with the year, to the second where it is.
platform::listparse::Entry EntryOf(const inet::FactEntry& f) {
  platform::listparse::Entry e;
  e.name = f.name;
  e.isFolder = f.isFolder;
  e.isLink = f.isLink;
  e.size = f.size < 0 ? 0 : f.size;
  if (f.precision > 0) {
    e.modified = util::DateTime::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second);
    e.dateText = f.modify;
    e.yearGiven = true;
    e.secondsGiven = f.precision == 14;
  }
  return e;
}

ConsoleWalkResult Walk::Run(const std::vector<std::string>& roots, const std::function<bool()>& stop,
                            const std::function<void(const std::string&)>& rootStarted) {
  for (const std::string& root : roots) {
    if (rootStarted) rootStarted(root);
    util::FolderWalk::Id folder = util::FolderWalk::kNone;
    // A root that the walk's rules do not let in gets no job.
    if (walk_.Start(root, folder) == util::FolderRule::Enter) List(root, folder);
  }
  // Cancelling does not leave the loop: the jobs already submitted still come back as results and
  // have to be counted down.
  while (running_ > 0) {
    if (!stopping_ && stop && stop()) {
      stopping_ = true;
      out_.cancelled = true;
      pool_.Cancel();
    }
    for (const inet::JobResult& r : pool_.Run(100)) OnResult(r);
  }
  // Unknown remains when no MDTM question was asked, for instance when no machine listing held a
  // dated file.
  out_.facts = facts_ == Facts::Trusted ? FactsTrust::Trusted
               : facts_ == Facts::Refused ? FactsTrust::Refused
                                          : FactsTrust::Unknown;
  return std::move(out_);
}

void Walk::List(const std::string& path, util::FolderWalk::Id folder, std::int64_t probeFor) {
  jobs_.push_back(Job{path, folder, probeFor, {}});
  inet::Job job;
  // A probe asks for LIST because OnProbe parses the listing text. After a refusal of the facts,
  // new folders go straight to LIST and are spared a second listing.
  job.kind = probeFor < 0 && facts_ != Facts::Refused ? inet::JobKind::ListFacts : inet::JobKind::List;
  // The job was pushed just above, so its index is size - 1; OnResult subtracts tagBase_ to get it
  // back.
  job.tag = tagBase_ + jobs_.size() - 1;
  job.path = path;
  pool_.Submit(std::move(job));
  ++running_;
}

void Walk::Fail(const std::string& folder, const util::Message& why, bool failure) {
  out_.side.folders[folder] = Listed::Failed;
  if (!why.empty()) note_(WalkNote::Failed(folder, Printable(folder), why, failure));
}

void Walk::Skip(const std::string& path, const util::Message& why, bool failure) {
  note_(WalkNote::Skipping(path, Printable(path), why, failure));
}

void Walk::OnResult(const inet::JobResult& r) {
  // Checked first, because basisTag_ also lies above deleteTag_ and would be taken for a removal.
  if (r.tag == basisTag_) {
    --running_;
    return OnBasis(r);
  }
  // A removal's outcome is not looked at; a leftover that could not be deleted is met again by a
  // later walk.
  if (r.tag >= deleteTag_) {
    --running_;
    return;
  }
  // A result with a tag outside this walk's jobs is dropped without touching running_, which never
  // counted it.
  if (r.tag < tagBase_ || r.tag - tagBase_ >= jobs_.size()) return;
  --running_;
  const std::size_t index = static_cast<std::size_t>(r.tag - tagBase_);
  // Comes before the r.ok test, since a probe that failed must still settle the root it was sent
  // for.
  if (jobs_[index].probeFor >= 0) return OnProbe(jobs_[index], r);
  if (!r.ok) return OnFailure(index, r);
  if (r.listedBy == "MLSD") return OnFacts(index, r);
  OnListing(index, r);
}

void Walk::OnFacts(std::size_t index, const inet::JobResult& r) {
  listedAny_ = true;
  if (facts_ == Facts::Trusted || !HasFile(r)) return TakeFacts(index, r);  // folders alone state no time we use
  // This listing was asked for before the refusal was known.
  if (facts_ == Facts::Refused) return Relist(index);
  // The whole result is copied, as it is needed again when the answer comes. With a question
  // already out, later listings just join the queue, so one MDTM serves the walk.
  waiting_.emplace_back(index, r);
  if (facts_ == Facts::Asking || stopping_) return;
  for (const inet::FactEntry& f : r.facts)
    if (!f.isFolder && !f.isLink && f.precision > 0) return AskBasis(f, jobs_[index].path);
}

void Walk::AskBasis(const inet::FactEntry& file, const std::string& folder) {
  facts_ = Facts::Asking;
  // Kept for OnBasis, which compares this very file's fact with the reply.
  basisFile_ = file;
  inet::Job job = CommandsJob({"MDTM " + folder + file.name}, {""});
  job.tag = basisTag_;
  pool_.Submit(std::move(job));
  ++running_;
}

// The same time to the precision both give: the facts state times as MDTM does.
void Walk::OnBasis(const inet::JobResult& r) {
  // No usable time in the reply, whether from a missing command or a failed job, counts as
  // disagreement, so the walk falls back to LIST.
  const bool same = FactAgrees(basisFile_, MdtmReply(r));
  facts_ = same ? Facts::Trusted : Facts::Refused;
  std::vector<std::pair<std::size_t, inet::JobResult>> waiting = std::move(waiting_);
  waiting_.clear();
  for (const auto& [index, result] : waiting) {
    if (stopping_) out_.side.folders[jobs_[index].path] = Listed::Failed;
    else if (same) TakeFacts(index, result);
    else Relist(index);
  }
}

// A folder listed once more, by LIST, under the same job.
void Walk::Relist(std::size_t index) {
  if (stopping_) {
    out_.side.folders[jobs_[index].path] = Listed::Failed;
    return;
  }
  inet::Job job;
  job.kind = inet::JobKind::List;
  // Reusing the tag brings the answer back to the same path and folder id. The first listing never
  // reached OnListing, so walk_ has yet to see this folder as listed.
  job.tag = tagBase_ + index;
  job.path = jobs_[index].path;
  pool_.Submit(std::move(job));
  ++running_;
}

// The files a machine listing took come with their times, as MDTM would state them.
void Walk::TakeFacts(std::size_t index, const inet::JobResult& r) {
  // A copy, because OnListing may add jobs and move the elements of jobs_.
  const std::string folder = jobs_[index].path;
  // Has to run before the loop, which gives exact times only to paths this call put in files.
  // Names that were skipped or are leftovers thus get none.
  OnListing(index, r);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (const inet::FactEntry& f : r.facts) {
    const std::string path = folder + f.name;
    if (f.isFolder || f.isLink || f.precision == 0 || !out_.side.files.count(path)) continue;
    const std::int64_t civil = util::DateTime::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second).seconds;
    out_.exact[path] = f.precision == 14 ? ConsoleTime(civil) : ConsoleTime(MinuteOf(civil), false);
    // The PC's time at which the listing was taken over, stored beside each exact time.
    out_.exactAt[path] = now;
  }
}

// A root that could not be listed: missing when its parent's complete listing lacks it.
void Walk::OnProbe(const Job& probe, const inet::JobResult& r) {
  const Job& root = jobs_[static_cast<std::size_t>(probe.probeFor)];
  // Cuts the parent and the closing slash off the root: "/data/games/" under "/data/" is substr(6,
  // 12 - 6 - 1), "games".
  const std::string name = root.path.substr(probe.path.size(), root.path.size() - probe.path.size() - 1);
  bool missing = false;
  if (r.ok) {
    const auto parsed = platform::listparse::ParseListing(r.listing, util::DateTime::Now());
    // A rejected line might be the root's own entry, so a listing with one cannot prove that the
    // root is missing.
    missing = parsed.rejected.empty();
    for (const auto& entry : parsed.entries)
      if (entry.name == name) missing = false;
  }
  // Also taken when the probe itself failed. What is reported is the root's first error, kept in
  // its job.
  if (!missing) return Fail(root.path, util::Message::Composed(root.error));
  // A missing root counts as completely listed with no entries, unlike a failed one, whose
  // contents stay unknown.
  out_.side.folders[root.path] = Listed::Complete;
  out_.entries[root.path] = 0;
  out_.missing.push_back(root.path);
  note_({util::Message::Of(TS_NOOP("Messages", "%1 is not on the console"), {util::Message::Value(Printable(root.path))}),
         false, root.path, {}});
}

void Walk::OnFailure(std::size_t index, const inet::JobResult& r) {
  const std::string folder = jobs_[index].path;
  // A cancelled folder is marked Failed without a note, as the cause is the stop and not the
  // folder.
  if (r.error == inet::kErrCancelled || stopping_) {
    out_.side.folders[folder] = Listed::Failed;
    return;
  }
  // Handled once per walk. If something was listed before, control goes on below: stopping_ now
  // rules out a probe, and the folder is reported by Fail.
  if (r.connectionLost && !out_.connectionLost) {
    // Waiting on each folder in turn would cost a time-out apiece: end the walk here.
    out_.connectionLost = true;
    out_.loginRefused = r.loginRefused;
    stopping_ = true;
    pool_.Cancel();
    if (!listedAny_) {
      out_.unreachable = r;  // one failure of the console, not one per folder
      out_.side.folders[folder] = Listed::Failed;
      return;
    }
  }
  // Depth 0 is a root. "/" has no parent to list, hence the size test, and folders further down
  // were named by a parent's listing already.
  if (walk_.Depth(jobs_[index].folder) == 0 && !stopping_ && folder.size() > 1) {
    jobs_[index].error = ConsoleWalk::ErrorText("FtpFindFirstFile", r);
    // The search starts before the closing slash: "/data/games/" gives "/data/", and "/games/"
    // gives "/".
    const std::string parent = folder.substr(0, folder.rfind('/', folder.size() - 2) + 1);
    List(parent, util::FolderWalk::kNone, static_cast<std::int64_t>(index));
    return;
  }
  Fail(folder, util::Message::Composed(ConsoleWalk::ErrorText("FtpFindFirstFile", r)));
}

void Walk::OnListing(std::size_t index, const inet::JobResult& r) {
  listedAny_ = true;
  out_.lastReply = r.finalReply;
  const Job job = jobs_[index];  // a copy: listing the subfolders adds jobs
  // walk_ judges the listing by its fingerprint. If it refuses, the folder is marked Failed and
  // none of its entries are taken, but the note is not counted as a failure.
  const util::FolderRule again = walk_.Listed(job.folder, util::ListingFingerprint().Add(r.listing).Value());
  if (again != util::FolderRule::Enter) return Fail(job.path, util::ReasonFor(again), false);

  platform::listparse::Result parsed;
  if (r.listedBy == "MLSD") parsed.entries = EntriesOf(r);
  else parsed = platform::listparse::ParseListing(r.listing, util::DateTime::Now());
  OnEntries(job, parsed);
}

void Walk::OnEntries(const Job& job, const platform::listparse::Result& parsed) {
  Listed listed = Listed::Complete;
  for (const std::string& line : parsed.rejected) {
    note_(WalkNote::Failed(job.path, Printable(job.path),
                           util::Message::Of(TS_NOOP("Messages", "cannot read the listing line \"%1\""),
                                             {util::Message::Value(Printable(line))})));
    // The readable entries are still taken; Partial tells users of the result that a name absent
    // here may exist on the console.
    listed = Listed::Partial;
  }
  util::ListingNames names;
  std::size_t count = 0;
  for (const platform::listparse::Entry& entry : parsed.entries) {
    const util::EntryRule rule = names.Check(entry.name);
    if (rule == util::EntryRule::Dot) continue;
    // Counts skipped names, links and leftovers too, so it can exceed the number of files and
    // folders taken.
    ++count;
    if (rule == util::EntryRule::Take)
      TakeEntry(job, entry);
    else
      Skip(job.path + entry.name, util::ReasonFor(rule));
  }
  out_.entries[job.path] = count;
  out_.side.folders[job.path] = listed;
}

// An entry whose name the walk's rules took.
void Walk::TakeEntry(const Job& job, const platform::listparse::Entry& entry) {
  const std::string& name = entry.name;
  const std::string path = job.path + name;
  if (!util::IsLocalName(name)) {
    Skip(path, TS_NOOP("Messages", "the name cannot be a local file name"), true);
    // The folder is never listed, so its state is recorded here, and its path goes into unknown as
    // a file's would.
    if (entry.isFolder) out_.side.folders[path + "/"] = Listed::Failed;
    out_.side.unknown.insert(path);
    return;
  }
  // Applies at the console's top level only; a folder of that name deeper down is walked like
  // others.
  if (job.path == "/" && name == ".tessaly") return Skip(path, TS_NOOP("Messages", "the name is the backup's own"));
  if (entry.isLink) {
    Skip(path, TS_NOOP("Messages", "a link on the console is not followed"));
    // Present on the console but of unknown content, which is different from being absent.
    out_.side.unknown.insert(path);
    return;
  }
  if (entry.isFolder) {
    util::FolderWalk::Id sub = util::FolderWalk::kNone;
    // Found hands out the id under which the subfolder is listed; without Enter there is no valid
    // id to submit.
    const util::FolderRule rule = walk_.Found(job.folder, path + "/", sub);
    if (rule == util::FolderRule::TooDeep) return Fail(path + "/", util::ReasonFor(rule));
    // A folder the walk has already is a checked folder of its own below an unchecked one: listed as that.
    if (rule != util::FolderRule::Enter) return;
    if (!stopping_)
      List(path + "/", sub);
    else
      out_.side.folders[path + "/"] = Listed::Failed;
    return;
  }
  // Tested after links and folders, so a folder with such a name is never sent a DELE. The
  // leftover does not enter files either.
  if (ftp::detail::IsPartName(name)) return RemoveLeftover(path);
  ConsoleFile file;
  file.size = entry.size;
  file.listedText = entry.dateText;
  file.listed = entry.modified;
  file.yearGiven = entry.yearGiven;
  file.secondsGiven = entry.secondsGiven;
  out_.side.files[path] = std::move(file);
}

// Left by an upload that never finished: never data; it goes.
void Walk::RemoveLeftover(const std::string& path) {
  if (stopping_ || leaveLeftovers_ || keepParts_.count(path)) return;
  inet::Job job;
  job.kind = inet::JobKind::Commands;
  // Tags may repeat when no listing was added between two removals; that is harmless, as OnResult
  // just counts them down.
  job.tag = deleteTag_ + jobs_.size();
  job.commands = {"DELE " + path};
  job.accept = {""};
  pool_.Submit(std::move(job));
  ++running_;
}

}  // namespace

std::vector<platform::listparse::Entry> EntriesOf(const inet::JobResult& listing) {
  if (listing.listedBy != "MLSD") return platform::listparse::ParseListing(listing.listing, util::DateTime::Now()).entries;
  std::vector<platform::listparse::Entry> entries;
  for (const inet::FactEntry& f : listing.facts) entries.push_back(EntryOf(f));
  return entries;
}

bool FactAgrees(const inet::FactEntry& file, const MdtmAnswer& mdtm) {
  if (!mdtm.time || file.precision == 0) return false;
  const std::int64_t stated =
      util::DateTime::FromCivil(file.year, file.month, file.day, file.hour, file.minute, file.second).seconds;
  // Seconds are compared only when both sides have them. Otherwise 12:30:45 from one and 12:30
  // from the other agree.
  if (mdtm.time->toSecond && file.precision == 14) return mdtm.time->civil == stated;
  return MinuteOf(mdtm.time->civil) == MinuteOf(stated);
}

ConsoleWalk::ConsoleWalk(inet::FtpPool& pool, std::function<void(const WalkNote&)> note, std::uint64_t tagBase)
    : pool_(pool), note_(std::move(note)), tagBase_(tagBase) {}

std::string ConsoleWalk::ErrorText(const char* operation, const inet::JobResult& result, const std::string& host,
                                   int port) {
  std::string line = std::string(operation) + ": ";
  // The server's own words are used when it sent some; otherwise the number stands in. WithReason
  // then receives the line with the failed command and system error.
  if (result.error == inet::kErrExtendedError && !result.reply.empty())
    line += Printable(FirstLine(result.reply));
  else
    line += "Error " + std::to_string(result.error);
  ftp::FailureContext context;
  context.systemError = result.systemError;
  context.host = host;
  context.port = port;
  context.command = result.failedCommand;
  return ftp::WithReason(line, context);
}

ConsoleWalkResult ConsoleWalk::Run(const std::vector<std::string>& roots, const std::function<bool()>& stop,
                                   const std::function<void(const std::string&)>& rootStarted) {
  // A fresh Walk for each call, so jobs, counters and the verdict on machine listings do not carry
  // over from one run to the next.
  return Walk(pool_, note_, tagBase_, leaveLeftovers_, keepParts_).Run(roots, stop, rootStarted);
}

}  // namespace tsync

/*
 * Uploads an empty file to a folder the console is known to list, puts questions to the console
 * about it, then deletes it on both sides. Run drives the sequence, and each job goes through the
 * book one at a time. The answers end up in the shared ConsoleKnown. A lost connection cuts the
 * remaining questions short, and a preview sends nothing.
 */
#include "sync/console_probe.h"

#include <algorithm>

#include "ftp/detail.h"
#include "platform/filesystem.h"
#include "platform/listparse.h"
#include "sync/console_replies.h"
#include "sync/run_book.h"
#include "sync/run_common.h"
#include "sync/times.h"
#include "util/text.h"

namespace tsync {
namespace inet = platform::inet;
namespace fs = platform::fs;
using namespace run;

inet::JobResult ConsoleProbe::One(inet::Job job) { return book.One(std::move(job), kFolderTags + 1); }

std::string ConsoleProbe::Folder() const {
  for (const std::string& root : book.req.roots) {
    auto it = sides.console.folders.find(root);
    if (it != sides.console.folders.end() && sides.ListedThere(root, it->second)) return root;
  }
  return "";
}

void ConsoleProbe::Run(bool clockWanted, bool rename) {
  if ((!clockWanted && !rename) || book.Halted()) return;
  if (book.req.preview) {
    if (clockWanted && !known.clock.basisKnown) PreviewWithoutBasis();
    return;
  }
  if (!HasUpload(book.req.mode)) return;  // a mode without an upload leg writes nothing on the console
  const std::string folder = Folder();
  if (folder.empty()) return;
  const std::string probe = book.req.backupFolder + "\\.tessaly\\clock-probe";
  fs::MakeSureDirectoryPathExists(probe);
  if (!fs::WriteWholeFile(probe, "")) return;
  const std::string remote = folder + ftp::detail::PartNameFor("tessaly-clock");
  // DELE must name the file as it stands at the end: after a successful rename the first name no
  // longer exists, after a failed one it still does.
  std::string left = remote;  // the name the probe has on the console now
  inet::Job put;
  put.kind = inet::JobKind::Put;
  put.local = probe;
  put.path = remote;
  // Read before the upload starts, so the moment the console stamps the file lies between this and
  // the time read after its answer.
  const std::int64_t before = NowSeconds();
  if (One(std::move(put)).ok) {
    if (clockWanted) MeasureClock(folder, remote, before);
    if (rename && !book.connectionLost) left = AskRename(folder, remote);
    if (!book.connectionLost) One(CommandsJob({"DELE " + left}, {""}));
  }
  // Reached whether or not the upload worked, so the local probe does not stay behind in the
  // backup folder.
  fs::RemoveFile(probe);
}

void ConsoleProbe::MeasureClock(const std::string& folder, const std::string& remote, std::int64_t before) {
  const MdtmAnswer a = MdtmReply(One(CommandsJob({"MDTM " + remote}, {""})));
  std::optional<ConsoleTime> t = known.TookMdtm("", a);
  // Does nothing when MDTM gave no time. In that case ListedTimeOf raises the floor itself through
  // WroteListed.
  known.clock.Wrote(t, NowSeconds());
  if (!t && !book.connectionLost) t = ListedTimeOf(folder, NameOf(remote));  // the listing's minute then
  if (t) known.DetectBasis(*t, before, NowSeconds());
}

std::string ConsoleProbe::AskRename(const std::string& folder, const std::string& remote) {
  const std::string moved = folder + ftp::detail::PartNameFor("tessaly-rename");
  const inet::JobResult r = One(CommandsJob({"RNFR " + remote, "RNTO " + moved}, {"3", "2"}));
  if (r.ok) {
    known.renameDoubted = false;
    if (book.db) book.db->SetMeta("rename", "");
    return moved;
  }
  // Only a 500 or 502 reply proves the command is absent. After another failure, such as a 550,
  // canRename keeps its value, and the probe is still found under its first name.
  if (RenameAbsent(r)) known.canRename = false;
  return remote;
}

std::optional<ConsoleTime> ConsoleProbe::ListedTimeOf(const std::string& folder, const std::string& name) {
  inet::Job job;
  job.kind = inet::JobKind::List;
  job.path = folder;
  const inet::JobResult r = One(std::move(job));
  if (!r.ok) return std::nullopt;
  for (const auto& entry : platform::listparse::ParseListing(r.listing, util::DateTime::Now()).entries) {
    if (entry.name != name || entry.modified.IsZero()) continue;
    known.clock.WroteListed(entry.modified, NowSeconds());
    // Seconds count only when the listing gave both them and the year; otherwise the time is
    // marked as exact to the minute.
    return entry.secondsGiven && entry.yearGiven ? ConsoleTime(entry.modified.seconds)
                                                 : ConsoleTime(MinuteOf(entry.modified.seconds), false);
  }
  return std::nullopt;
}

void ConsoleProbe::PreviewWithoutBasis() {
  book.host.Log(TS_NOOP("Messages",
                        "How the console states times is not known yet: the sync first asks it, with a tiny file, and "
                        "may then find copies on both sides the same that this preview cannot tell apart."));
}

}  // namespace tsync

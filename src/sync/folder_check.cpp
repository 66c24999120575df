/*
 * Turns one listing of a folder into sizes, dates and, where they can be relied on, times, kept by
 * name so that Of() answers without asking the console again. List() picks the kind of listing and
 * passes the reply to the reader for its form. The verdict on the server's times lives in the
 * shared Sides, so a later listing starts from it. Each List() replaces what the one before it
 * found.
 */
#include "sync/folder_check.h"

#include "ftp/detail.h"
#include "platform/listparse.h"
#include "sync/console_replies.h"
#include "sync/console_walk.h"
#include "sync/run_book.h"
#include "sync/run_common.h"
#include "sync/times.h"

namespace tsync {
namespace inet = platform::inet;
using namespace run;

bool FolderCheck::List(const std::string& folder) {
  // Emptied before the request, so after a failed listing Of() finds nothing rather than an older
  // folder's copies.
  byName.clear();
  dates.clear();
  inet::Job job;
  job.kind = sides.facts == FactsTrust::Refused ? inet::JobKind::List : inet::JobKind::ListFacts;
  job.path = folder;
  const inet::JobResult r = book.One(std::move(job), kFolderTags + 2);
  at = NowSeconds();
  if (!r.ok) return false;
  // The reply's own form decides here, not the kind of listing asked for.
  if (r.listedBy == "MLSD") TakeFacts(folder, r);
  else TakeLines(r);
  return true;
}

void FolderCheck::TakeFacts(const std::string& folder, const inet::JobResult& r) {
  const inet::FactEntry* sample = nullptr;
  for (const inet::FactEntry& f : r.facts)
    if (!f.isFolder && !f.isLink && f.precision > 0 && ftp::detail::IsPartName(f.name)) sample = &f;
  // Without a temporary copy to ask about, the times go unused and the verdict in Sides stays as
  // it was.
  const bool trusted = sample && FactsTrusted(folder, *sample);
  for (const inet::FactEntry& f : r.facts) {
    if (f.isFolder || f.isLink) continue;
    SendProtocol::Listed& l = byName[f.name];
    l.size = f.size;
    if (!trusted || f.precision == 0) continue;  // the size alone counts
    const util::DateTime date = util::DateTime::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second);
    // Fourteen digits reach down to the second; a time of other precision goes through MinuteOf
    // and is flagged with false.
    l.time = MdtmAnswer{f.precision == 14 ? ConsoleTime(date.seconds) : ConsoleTime(MinuteOf(date.seconds), false), ""};
    l.dateText = f.modify;
    dates[f.name] = date;
  }
}

// Lines yield a size and a date but no `time`, which stays unset.
void FolderCheck::TakeLines(const inet::JobResult& r) {
  for (const auto& entry : platform::listparse::ParseListing(r.listing, util::DateTime::Now()).entries) {
    if (entry.isFolder || entry.isLink) continue;
    SendProtocol::Listed& l = byName[entry.name];
    l.size = entry.size;
    l.dateText = entry.dateText;
    dates[entry.name] = entry.modified;
  }
}

bool FolderCheck::FactsTrusted(const std::string& folder, const inet::FactEntry& file) {
  if (sides.facts != FactsTrust::Unknown) return sides.facts == FactsTrust::Trusted;
  const inet::JobResult r = book.One(CommandsJob({"MDTM " + folder + file.name}, {""}), kFolderTags + 3);
  // A lost connection proves nothing about the server's times, so the verdict stays Unknown.
  if (book.connectionLost) return false;
  sides.facts = FactAgrees(file, MdtmReply(r)) ? FactsTrust::Trusted : FactsTrust::Refused;
  return sides.facts == FactsTrust::Trusted;
}

// The match is by name alone: the path must be in the folder last listed.
std::optional<SendProtocol::Listed> FolderCheck::Of(const std::string& tempPath) const {
  const auto it = byName.find(NameOf(tempPath));
  if (it == byName.end()) return std::nullopt;
  return it->second;
}

}  // namespace tsync

#pragma once
// The console's side of the folders being synced, listed folder by folder over the connections of a pool.
// A folder that cannot be entered or listed, or whose listing was cut short, is Failed and stays with its
// own path; its siblings and its parent's files go on. The walk follows the rules of util/folder_walk.h, as
// the listing engine does: entries that would re-enter a folder or leave the one being listed ("x/..",
// "./"), a name listed twice, a folder that lists as one it lies in, and folders nested beyond any sane depth
// are left out with one line each; so are names that cannot be local names. Leftovers of unfinished uploads
// are removed.
//
// Where the server offers MLSD, folders are listed by it: its facts give each file's size and time to the
// second, so a file needs no MDTM of its own. They are trusted only once one MDTM of a file agrees with its
// modify= fact (consoles state those in UTC or their local time, MDTM in the basis of their LIST); until then
// the files of machine listings wait, and where MDTM disagrees (or gives no time) every folder is listed by
// LIST instead. A machine listing that is odd or cut short is a LIST by the pool already.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ftp_pool.h"
#include "platform/listparse.h"
#include "sync/local_walk.h"
#include "sync/model.h"

namespace tsync {

// Whether a server's machine listings (MLSD) state times as its MDTM does: not known yet, confirmed by one
// MDTM, or found otherwise (or without MDTM times).
enum class FactsTrust { Unknown, Trusted, Refused };

struct MdtmAnswer;
// A file's modify= fact and MDTM's answer for it state the same time, to the precision both give.
bool FactAgrees(const platform::inet::FactEntry& file, const MdtmAnswer& mdtm);
// A listing job's entries, from MLSD's facts (the date given as its modify= digits, with the year and, with 14
// digits, the seconds) or from LIST's lines.
std::vector<platform::listparse::Entry> EntriesOf(const platform::inet::JobResult& listing);

struct ConsoleWalkResult {
  ConsoleSide side;
  std::unordered_map<std::string, std::size_t> entries;  // entries listed per folder (files and folders)
  std::vector<std::string> missing;  // roots the console does not have (listed as empty)
  bool connectionLost = false;  // the console stopped answering: the walk was ended early
  // The console could not be reached at all (nothing was listed): the failed job, said once by the caller.
  std::optional<platform::inet::JobResult> unreachable;
  bool loginRefused = false;    // with connectionLost: it was the login the console refused
  bool cancelled = false;
  std::string lastReply;  // the reply that ended the last listing that worked (where consoles state free space)
  // Where the console's machine listings (MLSD) were found to state times as its MDTM does: each file's time
  // as they stated it, as good as an MDTM answer, and when it came (the PC's clock).
  std::unordered_map<std::string, ConsoleTime> exact;
  std::unordered_map<std::string, std::int64_t> exactAt;
  FactsTrust facts = FactsTrust::Unknown;
};

class ConsoleWalk {
 public:
  // Tags of the pool's jobs from this walk start at tagBase.
  ConsoleWalk(platform::inet::FtpPool& pool, std::function<void(const WalkNote&)> note, std::uint64_t tagBase = 1);

  // Lists every root ("/dev_hdd0/x/") and everything below it. stop is asked between results.
  ConsoleWalkResult Run(const std::vector<std::string>& roots, const std::function<bool()>& stop,
                        const std::function<void(const std::string& root)>& rootStarted = {});

  // Leftovers of unfinished uploads stay where they are (still never taken for data): a preview.
  void LeaveLeftovers() { leaveLeftovers_ = true; }
  // These leftovers (console paths) are the parts a cut-off send goes on from: they stay too.
  void KeepParts(std::unordered_set<std::string> paths) { keepParts_ = std::move(paths); }

  // An error line's tail for a failed job: the server's reply, or the service code, with the reason in words.
  static std::string ErrorText(const char* operation, const platform::inet::JobResult& result,
                               const std::string& host = "", int port = 0);

 private:
  platform::inet::FtpPool& pool_;
  std::function<void(const WalkNote&)> note_;
  std::uint64_t tagBase_;
  bool leaveLeftovers_ = false;
  std::unordered_set<std::string> keepParts_;
};

}  // namespace tsync

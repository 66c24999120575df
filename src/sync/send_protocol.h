#pragma once
// How one file goes to the console. First under a temporary name in its folder; SIZE checks what arrived;
// RNFR/RNTO puts it in place (a server that will not rename over an existing file gets that file deleted
// and the rename once more); MDTM asks the time the console gave it. A server that cannot rename at all
// (500 or 502 to RNFR or RNTO) gets the file under its own name, a direct send: SIZE checks it, and one
// that broke off is measured (SIZE, MDTM), because the console's copy is then what arrived of it.
// Where the caller checks the temporary copies of a folder's files in one listing, the copy's size comes
// from there (the check before the rename stays), and where that listing states times as MDTM does, so
// does its time: a file then costs its transfer and the rename, nothing more.
//
// A state machine over the pool's results, with no I/O of its own: it makes the jobs, reads their results
// and says what comes next. The caller submits the jobs, keeps the console's copy where asked to, and
// records how the send ended.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/ftp_pool.h"
#include "sync/console_replies.h"

namespace tsync {

class SendProtocol {
 public:
  struct File {
    std::string path;   // its console name
    std::string local;  // the PC's copy (program notation)
    std::int64_t size = 0;
    bool targetPresent = false;  // the console has a file of that name
    // That file may be kept (as a version): it is not what is left of a send of ours. It is kept before a
    // direct send goes over it unseen, and first of all with keepFirst.
    bool keepTarget = false;
    bool keepFirst = false;
    // The console may hold a part of this very copy under the temporary name, left by a send cut off: the
    // send goes on from what SIZE says it holds, and SIZE afterwards must find the whole file (a server
    // that did not write at the offset gets the file once more from its start).
    bool mayResume = false;
    // The temporary copy's size is checked by the caller, in one listing of its folder for all the files
    // sent there (Check, then TakeCheck), instead of by a SIZE of its own.
    bool checkByListing = false;
  };
  // What a listing of the folder showed of the temporary copy: its size, and where the listing states
  // times as MDTM does, the time (the rename keeps it: no MDTM afterwards); its date as listed.
  struct Listed {
    std::int64_t size = -1;
    std::optional<MdtmAnswer> time;
    std::string dateText;
  };
  // The operation names and the failing job's reply as an error line's tail ("FtpPutFile: 550 ...").
  using ErrorText = std::function<std::string(const char* operation, const platform::inet::JobResult&)>;

  enum class Next {
    Job,         // submit Job()
    KeepTarget,  // keep the console's copy now, then TargetKept()
    Sent,        // the console holds the file under its own name; Mdtm() says the time it gave it
    Failed,      // not sent, the console's copy as it was; Why() says why
    Incomplete,  // a direct send broke off: the console's copy is what arrived (Holds() bytes, -1 not known)
    Check,       // the temporary copy is on the console: its folder's listing is to show its size (TakeCheck)
  };

  // direct: the server is known not to rename. now: the PC's clock in seconds.
  SendProtocol(File file, bool direct, ErrorText errorText, std::function<std::int64_t()> now);

  Next Start();
  // The result of the job last asked for.
  Next Take(const platform::inet::JobResult& result);
  Next TargetKept();
  // After Check: the temporary copy as the folder's listing showed it (nullopt: not shown, or the listing
  // failed; SIZE asks then).
  Next TakeCheck(const std::optional<Listed>& listed);

  const platform::inet::Job& Job() const { return job_; }
  // After Sent or Failed: a job that only tidies up (the temporary copy deleted); nothing waits for it.
  const std::optional<platform::inet::Job>& Tidy() const { return tidy_; }
  // The Take that found the server cannot rename.
  bool FoundNoRename() const { return foundNoRename_; }
  const std::string& Why() const { return why_; }
  std::int64_t Holds() const { return holds_; }
  // Sent, and Incomplete after a measure: what MDTM said (nullopt: not asked).
  const std::optional<MdtmAnswer>& Mdtm() const { return mdtm_; }
  // When the last bytes went out (the PC's clock).
  std::int64_t PutDone() const { return putDone_; }
  // Sent: the content hash of the bytes that went out, as they were read ("" not known).
  const std::string& Hash() const { return hash_; }
  bool Direct() const { return direct_; }
  // With the step under way stopped: whether the file may have taken its own name by now.
  bool MayHaveLanded() const;
  // Whether the step under way sends the bytes under the file's own name.
  bool SendingDirect() const { return step_ == Step::DirectPut; }
  // The temporary name on the console, while a copy may lie there.
  const std::string& TempName() const { return temp_; }
  // Sent after a listing showed the temporary copy: its date as that listing had it ("" not so).
  const std::string& ListedDate() const { return listedDate_; }
  // The byte the send went on from (0: from the start).
  std::int64_t ResumedFrom() const { return resumedFrom_; }
  // A send from a part was refused or did not give the whole file: this server does not go on from a part.
  bool ResumeWentWrong() const { return resumeWentWrong_; }

 private:
  enum class Step { None, KeepTarget, PartSize, Put, Listing, PutSize, DeleteTemp, Rename, DeleteTarget, DirectPut,
                    DirectSize, BrokenSize, Mdtm };

  Next Ask(Step step, platform::inet::Job job);
  Next SendTemporary();
  Next PutFrom(std::int64_t offset);
  Next SendDirect();
  Next Checked(const platform::inet::JobResult& r);
  Next Checked(std::int64_t size);
  Next Renamed(const platform::inet::JobResult& r, bool again);
  Next NoRename(bool targetGone);
  Next Fail(std::string why);
  Next DirectChecked(const platform::inet::JobResult& r);
  Next Measured(const platform::inet::JobResult& r);
  Next AskTime(bool deleteTemp);

  File file_;
  bool direct_;
  ErrorText errorText_;
  std::function<std::int64_t()> now_;
  Step step_ = Step::None;
  std::string temp_;  // the temporary name on the console, while a copy may lie there
  bool kept_ = false;
  platform::inet::Job job_;
  std::optional<platform::inet::Job> tidy_;
  bool foundNoRename_ = false;
  std::string why_;
  std::int64_t holds_ = -1;
  std::optional<MdtmAnswer> mdtm_;
  std::int64_t putDone_ = 0;
  std::string hash_;
  std::int64_t resumedFrom_ = 0;
  bool resumeWentWrong_ = false;
  std::optional<MdtmAnswer> listedTime_;  // the checked copy's time, as the listing stated it
  std::string listedDate_;
};

}  // namespace tsync

#include "sync/send_protocol.h"

#include "ftp/detail.h"
#include "util/messages.h"

namespace tsync {
namespace inet = platform::inet;

namespace {

inet::Job PutJob(const std::string& local, const std::string& remote) {
  inet::Job job;
  job.kind = inet::JobKind::Put;
  job.local = local;
  job.path = remote;
  job.hash = true;
  return job;
}

}  // namespace

SendProtocol::SendProtocol(File file, bool direct, ErrorText errorText, std::function<std::int64_t()> now)
    : file_(std::move(file)), direct_(direct), errorText_(std::move(errorText)), now_(std::move(now)) {}

SendProtocol::Next SendProtocol::Ask(Step step, inet::Job job) {
  step_ = step;
  job_ = std::move(job);
  return Next::Job;
}

SendProtocol::Next SendProtocol::Start() {
  if (file_.targetPresent && file_.keepTarget && (file_.keepFirst || direct_)) {
    step_ = Step::KeepTarget;
    return Next::KeepTarget;
  }
  return direct_ ? SendDirect() : SendTemporary();
}

SendProtocol::Next SendProtocol::TargetKept() {
  kept_ = true;
  return direct_ ? SendDirect() : SendTemporary();
}

SendProtocol::Next SendProtocol::SendTemporary() {
  const std::size_t slash = file_.path.rfind('/');
  temp_ = file_.path.substr(0, slash + 1) + ftp::detail::PartNameFor(file_.path.substr(slash + 1));
  if (file_.mayResume) return Ask(Step::PartSize, CommandsJob({"SIZE " + temp_}, {""}));
  return PutFrom(0);
}

// The temporary copy from a byte on (0: afresh, whatever the console holds under that name).
SendProtocol::Next SendProtocol::PutFrom(std::int64_t offset) {
  resumedFrom_ = offset;
  inet::Job job = PutJob(file_.local, temp_);
  job.offset = offset;
  return Ask(Step::Put, std::move(job));
}

SendProtocol::Next SendProtocol::SendDirect() { return Ask(Step::DirectPut, PutJob(file_.local, file_.path)); }

bool SendProtocol::MayHaveLanded() const {
  return step_ == Step::Rename || step_ == Step::DeleteTarget || step_ == Step::DirectPut ||
         step_ == Step::DirectSize || step_ == Step::Mdtm;
}

SendProtocol::Next SendProtocol::Fail(std::string why) {
  why_ = std::move(why);
  step_ = Step::None;
  return Next::Failed;
}

SendProtocol::Next SendProtocol::Take(const inet::JobResult& r) {
  foundNoRename_ = false;
  switch (step_) {
    case Step::PartSize: {
      // What is left of the cut-off send: the rest goes after it. Nothing (or all of it, or more) is no
      // part to go on from.
      const std::int64_t held = SizeReply(r);
      return PutFrom(held > 0 && held < file_.size ? held : 0);
    }
    case Step::Put:
      if (!r.ok && resumedFrom_ > 0 && r.failedCommand == "REST" && !r.connectionLost) {
        resumeWentWrong_ = true;
        return PutFrom(0);
      }
      // A temporary copy that broke off stays until the next listing of its folder removes it (or the next
      // send goes on from it).
      if (!r.ok) return Fail(errorText_("FtpPutFile", r));
      putDone_ = now_();
      hash_ = r.hash;
      if (file_.checkByListing) {
        step_ = Step::Listing;
        return Next::Check;
      }
      return Ask(Step::PutSize, CommandsJob({"SIZE " + temp_}, {""}));
    case Step::PutSize:
      return Checked(r);
    case Step::DeleteTemp:
      return Fail(holds_ >= 0 ? util::Fill(TS_NOOP("Messages",
                                                   "FtpPutFile: the console holds %1 of %2 bytes; its copy was left "
                                                   "as it was"),
                                           {std::to_string(holds_), std::to_string(file_.size)})
                              : util::Fill(TS_NOOP("Messages",
                                                   "FtpPutFile: the console holds an unknown part of the %1 bytes; "
                                                   "its copy was left as it was"),
                                           {std::to_string(file_.size)}));
    case Step::Rename:
      return Renamed(r, false);
    case Step::DeleteTarget:
      return Renamed(r, true);
    case Step::DirectPut:
      putDone_ = now_();
      hash_ = r.ok ? r.hash : std::string();
      if (r.ok) return Ask(Step::DirectSize, CommandsJob({"SIZE " + file_.path}, {""}));
      why_ = errorText_("FtpPutFile", r);
      // Broken off: the console's copy is now what arrived of it; its size says how much that is.
      if (r.connectionLost) return Next::Incomplete;
      return Ask(Step::BrokenSize, CommandsJob({"SIZE " + file_.path, "MDTM " + file_.path}, {"", ""}));
    case Step::DirectSize:
      return DirectChecked(r);
    case Step::BrokenSize:
      return Measured(r);
    case Step::Mdtm:
      mdtm_ = MdtmReply(r);
      step_ = Step::None;
      return Next::Sent;
    case Step::None:
    case Step::KeepTarget:
    case Step::Listing:
      break;  // no job of its own was under way
  }
  return Fail(errorText_("FtpPutFile", r));
}

// A later check of the same file (a send once more from its start) asks SIZE.
SendProtocol::Next SendProtocol::TakeCheck(const std::optional<Listed>& listed) {
  file_.checkByListing = false;
  if (!listed || listed->size < 0) return Ask(Step::PutSize, CommandsJob({"SIZE " + temp_}, {""}));
  if (listed->size == file_.size) {
    listedTime_ = listed->time;
    listedDate_ = listed->dateText;
  }
  return Checked(listed->size);
}

SendProtocol::Next SendProtocol::Checked(const inet::JobResult& r) { return Checked(SizeReply(r)); }

// The temporary copy's size: all of it goes into place; less is deleted again.
SendProtocol::Next SendProtocol::Checked(std::int64_t size) {
  if (size != file_.size && resumedFrom_ > 0) {
    // The server did not write the rest at the offset (it ignored the REST, or put the bytes elsewhere):
    // the whole file once more, from its start.
    resumeWentWrong_ = true;
    return PutFrom(0);
  }
  if (size != file_.size) {
    holds_ = size;
    return Ask(Step::DeleteTemp, CommandsJob({"DELE " + temp_}, {""}));
  }
  return Ask(Step::Rename, CommandsJob({"RNFR " + temp_, "RNTO " + file_.path}, {"3", "2"}));
}

// again: the target was deleted to make room, and the rename tried once more.
SendProtocol::Next SendProtocol::Renamed(const inet::JobResult& r, bool again) {
  if (r.ok && listedTime_) {
    // The listing stated the copy's time as MDTM would; the rename kept it.
    mdtm_ = listedTime_;
    temp_.clear();
    step_ = Step::None;
    return Next::Sent;
  }
  if (r.ok) return AskTime(false);
  if (RenameAbsent(r)) return NoRename(again && !r.replies.empty() && r.replies[0].code / 100 == 2);
  if (!again && r.replies.size() == 2 && file_.targetPresent) {
    // Some servers will not rename over an existing file: make room and try once more.
    return Ask(Step::DeleteTarget,
               CommandsJob({"DELE " + file_.path, "RNFR " + temp_, "RNTO " + file_.path}, {"2", "3", "2"}));
  }
  // Refused for a reason of this file (a folder of that name, a name it will not take): this file fails
  // with the server's words, and the server's renames are still trusted.
  if (!temp_.empty() && !r.connectionLost) tidy_ = CommandsJob({"DELE " + temp_}, {""});
  return Fail(errorText_("FtpRenameFile", r));
}

// The server has no rename: the file goes under its own name, the console's copy kept first where it is
// still there.
SendProtocol::Next SendProtocol::NoRename(bool targetGone) {
  foundNoRename_ = true;
  direct_ = true;
  if (file_.targetPresent && !targetGone && !kept_ && file_.keepTarget) {
    step_ = Step::KeepTarget;
    return Next::KeepTarget;
  }
  return SendDirect();
}

SendProtocol::Next SendProtocol::DirectChecked(const inet::JobResult& r) {
  const std::int64_t size = SizeReply(r);
  if (size != file_.size) {
    holds_ = size;
    why_ = size >= 0 ? util::Fill(TS_NOOP("Messages", "FtpPutFile: a short copy: the console holds %1 of %2 bytes"),
                                  {std::to_string(size), std::to_string(file_.size)})
                     : util::Fill(TS_NOOP("Messages",
                                          "FtpPutFile: a short copy: the console holds an unknown part of the %1 bytes"),
                                  {std::to_string(file_.size)});
    step_ = Step::None;
    return Next::Incomplete;
  }
  return AskTime(!temp_.empty());
}

// A direct send that broke off, measured: everything arrived after all (only the end of the transfer went
// astray), or the console holds what arrived.
SendProtocol::Next SendProtocol::Measured(const inet::JobResult& r) {
  holds_ = SizeReply(r);
  mdtm_ = MdtmReply(r, 1);
  step_ = Step::None;
  if (holds_ == file_.size && !r.connectionLost) {
    if (!temp_.empty()) tidy_ = CommandsJob({"DELE " + temp_}, {""});
    temp_.clear();
    return Next::Sent;
  }
  return Next::Incomplete;
}

SendProtocol::Next SendProtocol::AskTime(bool deleteTemp) {
  inet::Job job = deleteTemp ? CommandsJob({"DELE " + temp_, "MDTM " + file_.path}, {"", ""})
                             : CommandsJob({"MDTM " + file_.path}, {""});
  temp_.clear();
  return Ask(Step::Mdtm, std::move(job));
}

}  // namespace tsync

// How one file goes to the console, branch by branch, with the pool's results scripted: the temporary name,
// SIZE, RNFR/RNTO, the target deleted to make room, a server that cannot rename, a direct send that broke
// off or came up short. (A real server cannot be made to answer each of these on demand; the tests against
// the console simulator and vsftpd cover the same protocol end to end.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/detail.h"
#include "sync/send_protocol.h"

namespace {

using namespace tsync;
namespace inet = platform::inet;
using Next = SendProtocol::Next;

const std::string kPath = "/dev_hdd0/savedata/GAME/DATA.BIN";
const std::string kTemp = "/dev_hdd0/savedata/GAME/" + ftp::detail::PartNameFor("DATA.BIN");
const std::string kLocal = "Z:\\backup\\dev_hdd0\\savedata\\GAME\\DATA.BIN";

// A job as a line: "PUT <console path>" or its commands joined by " | ".
std::string Line(const inet::Job& job) {
  if (job.kind == inet::JobKind::Put)
    return "PUT " + job.path + (job.local == kLocal ? "" : " from " + job.local) +
           (job.offset > 0 ? " at " + std::to_string(job.offset) : "");
  std::string out;
  for (const std::string& c : job.commands) out += (out.empty() ? "" : " | ") + c;
  return out;
}

inet::JobResult Done() {
  inet::JobResult r;
  r.ok = true;
  return r;
}
// A job of commands with these replies; ok when `ok` says so.
inet::JobResult Replies(std::vector<std::pair<int, std::string>> replies, bool ok = true) {
  inet::JobResult r;
  r.kind = inet::JobKind::Commands;
  r.ok = ok;
  for (const auto& [code, text] : replies) r.replies.push_back({code, std::to_string(code) + " " + text + "\r\n"});
  if (!ok) {
    r.error = inet::kErrExtendedError;
    r.reply = r.replies.empty() ? "" : r.replies.back().text;
  }
  return r;
}
inet::JobResult Dropped() {
  inet::JobResult r;
  r.error = inet::kErrExtendedError;
  r.reply = "426 Connection closed; transfer aborted.\r\n";
  r.connectionLost = true;
  return r;
}
inet::JobResult Broken() {
  inet::JobResult r;
  r.error = inet::kErrExtendedError;
  r.reply = "451 Local error in processing.\r\n";
  return r;
}

// Drives a protocol: each job it asks for gets the next scripted result; a keep of the console's copy
// is granted at once.
class Script {
 public:
  Script(SendProtocol::File file, bool direct)
      : protocol_(std::move(file), direct,
                  [](const char* op, const inet::JobResult& r) {
                    return std::string(op) + ": " + r.reply.substr(0, r.reply.find('\r'));
                  },
                  [this] { return ++clock_; }) {}

  Next Play(std::vector<inet::JobResult> results) {
    Next next = protocol_.Start();
    std::size_t i = 0;
    for (;;) {
      if (next == Next::KeepTarget) {
        keptAt.push_back(jobs.size());
        next = protocol_.TargetKept();
        continue;
      }
      if (next == Next::Check) {
        jobs.push_back("CHECK");
        if (checked == listed.size()) return Next::Check;
        next = protocol_.TakeCheck(listed[checked++]);
        continue;
      }
      if (next != Next::Job) return next;
      jobs.push_back(Line(protocol_.Job()));
      if (i == results.size()) return Next::Job;  // the script ran out: the step under way is asked about
      next = protocol_.Take(results[i++]);
      if (protocol_.FoundNoRename()) ++noRename;
    }
  }

  SendProtocol protocol_;
  std::vector<std::string> jobs;
  std::vector<std::size_t> keptAt;
  // What the folder's listing shows at each Check, in turn.
  std::vector<std::optional<SendProtocol::Listed>> listed;
  std::size_t checked = 0;
  int noRename = 0;
  std::int64_t clock_ = 1000;
};

SendProtocol::File Target(bool present, bool keep = true, bool keepFirst = false) {
  SendProtocol::File f;
  f.path = kPath;
  f.local = kLocal;
  f.size = 10;
  f.targetPresent = present;
  f.keepTarget = present && keep;
  f.keepFirst = keepFirst;
  return f;
}

const std::string kPutTemp = "PUT " + kTemp;
const std::string kPutDirect = "PUT " + kPath;
const std::string kSizeTemp = "SIZE " + kTemp;
const std::string kRename = "RNFR " + kTemp + " | RNTO " + kPath;
const std::string kMakeRoom = "DELE " + kPath + " | RNFR " + kTemp + " | RNTO " + kPath;
const std::string kMdtm = "MDTM " + kPath;

TEST(SendProtocol, ATemporaryCopyOfTheRightSizeIsRenamedIntoPlaceAndAskedItsTime) {
  Script s(Target(true), false);
  EXPECT_EQ(s.Play({Done(), Replies({{213, "10"}}), Replies({{350, "ok"}, {250, "renamed"}}),
                    Replies({{213, "20260310183015"}})}),
            Next::Sent);
  EXPECT_EQ(s.jobs, (std::vector<std::string>{kPutTemp, kSizeTemp, kRename, kMdtm}));
  EXPECT_TRUE(s.keptAt.empty()) << "a rename replaces nothing unseen";
  ASSERT_TRUE(s.protocol_.Mdtm());
  ASSERT_TRUE(s.protocol_.Mdtm()->time);
  EXPECT_EQ(s.protocol_.Mdtm()->time->toSecond, true);
  EXPECT_EQ(s.protocol_.PutDone(), 1001) << "the clock when the bytes were out";
  EXPECT_FALSE(s.protocol_.Tidy());
  EXPECT_FALSE(s.protocol_.Direct());
}

TEST(SendProtocol, ADropWhileSendingFailsTheFileAndTouchesNothingElse) {
  Script s(Target(true), false);
  EXPECT_EQ(s.Play({Dropped()}), Next::Failed);
  EXPECT_EQ(s.jobs, std::vector<std::string>{kPutTemp});
  EXPECT_EQ(s.protocol_.Why(), "FtpPutFile: 426 Connection closed; transfer aborted.");
  EXPECT_FALSE(s.protocol_.Tidy()) << "the next listing of the folder removes the temporary copy";
}

TEST(SendProtocol, AShortCopyBehindA226IsDeletedAndTheConsolesCopyStays) {
  struct Case {
    const char* what;
    inet::JobResult size;
    std::string why;
  };
  const Case cases[] = {
      {"7 of 10 bytes", Replies({{213, "7"}}),
       "FtpPutFile: the console holds 7 of 10 bytes; its copy was left as it was"},
      {"SIZE not answered", Replies({{550, "no such file"}}, false),
       "FtpPutFile: the console holds an unknown part of the 10 bytes; its copy was left as it was"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script s(Target(true), false);
    EXPECT_EQ(s.Play({Done(), c.size, Replies({{250, "deleted"}})}), Next::Failed);
    EXPECT_EQ(s.jobs, (std::vector<std::string>{kPutTemp, kSizeTemp, "DELE " + kTemp}));
    EXPECT_EQ(s.protocol_.Why(), c.why);
    EXPECT_EQ(s.noRename, 0);
  }
}

TEST(SendProtocol, ARenameRefusedOverATargetMakesRoomOnceMore) {
  // The server will not rename over an existing file: it is deleted, then the rename goes again.
  Script s(Target(true), false);
  EXPECT_EQ(s.Play({Done(), Replies({{213, "10"}}), Replies({{350, "ok"}, {553, "exists"}}, false),
                    Replies({{250, "deleted"}, {350, "ok"}, {250, "renamed"}}), Replies({{213, "20260310183015"}})}),
            Next::Sent);
  EXPECT_EQ(s.jobs, (std::vector<std::string>{kPutTemp, kSizeTemp, kRename, kMakeRoom, kMdtm}));

  // Refused again: this file fails with the server's words, its temporary copy goes, renames stay trusted.
  Script again(Target(true), false);
  EXPECT_EQ(again.Play({Done(), Replies({{213, "10"}}), Replies({{350, "ok"}, {553, "exists"}}, false),
                        Replies({{250, "deleted"}, {350, "ok"}, {553, "not a plain file"}}, false)}),
            Next::Failed);
  EXPECT_EQ(again.protocol_.Why(), "FtpRenameFile: 553 not a plain file");
  ASSERT_TRUE(again.protocol_.Tidy());
  EXPECT_EQ(Line(*again.protocol_.Tidy()), "DELE " + kTemp);
  EXPECT_EQ(again.noRename, 0);

  // Nothing there to make room from: the refusal is this file's.
  Script none(Target(false), false);
  EXPECT_EQ(none.Play({Done(), Replies({{213, "10"}}), Replies({{350, "ok"}, {553, "bad name"}}, false)}),
            Next::Failed);
  EXPECT_EQ(none.jobs, (std::vector<std::string>{kPutTemp, kSizeTemp, kRename}));
  EXPECT_EQ(none.protocol_.Why(), "FtpRenameFile: 553 bad name");
  ASSERT_TRUE(none.protocol_.Tidy());

  // RNFR refused (not as an unknown command): this file fails too.
  Script from(Target(true), false);
  EXPECT_EQ(from.Play({Done(), Replies({{213, "10"}}), Replies({{550, "no"}}, false)}), Next::Failed);
  EXPECT_EQ(from.jobs, (std::vector<std::string>{kPutTemp, kSizeTemp, kRename}));

  // The connection went at the rename: no tidying on it.
  Script lost(Target(false), false);
  inet::JobResult drop = Replies({{350, "ok"}}, false);
  drop.connectionLost = true;
  EXPECT_EQ(lost.Play({Done(), Replies({{213, "10"}}), drop}), Next::Failed);
  EXPECT_FALSE(lost.protocol_.Tidy());
}

TEST(SendProtocol, A500ToRnfrSendsUnderTheOwnNameWithTheConsolesCopyKeptFirst) {
  Script s(Target(true), false);
  EXPECT_EQ(s.Play({Done(), Replies({{213, "10"}}), Replies({{500, "unknown command"}}, false), Done(),
                    Replies({{213, "10"}}), Replies({{250, "deleted"}, {213, "20260310183015"}})}),
            Next::Sent);
  EXPECT_EQ(s.jobs, (std::vector<std::string>{kPutTemp, kSizeTemp, kRename, kPutDirect, "SIZE " + kPath,
                                              "DELE " + kTemp + " | " + kMdtm}));
  EXPECT_EQ(s.keptAt, std::vector<std::size_t>{3}) << "kept after the refused rename, before the direct send";
  EXPECT_EQ(s.noRename, 1);
  EXPECT_TRUE(s.protocol_.Direct());
  ASSERT_TRUE(s.protocol_.Mdtm() && s.protocol_.Mdtm()->time);

  // 502 to RNTO, nothing on the console to keep.
  Script absent(Target(false), false);
  EXPECT_EQ(absent.Play({Done(), Replies({{213, "10"}}), Replies({{350, "ok"}, {502, "not implemented"}}, false),
                         Done(), Replies({{213, "10"}}), Replies({{250, "deleted"}, {213, "20260310183015"}})}),
            Next::Sent);
  EXPECT_TRUE(absent.keptAt.empty());

  // Found while making room: the target is gone already, nothing left to keep.
  Script gone(Target(true), false);
  EXPECT_EQ(gone.Play({Done(), Replies({{213, "10"}}), Replies({{350, "ok"}, {553, "exists"}}, false),
                       Replies({{250, "deleted"}, {502, "not implemented"}}, false), Done(), Replies({{213, "10"}}),
                       Replies({{250, "deleted"}, {213, "20260310183015"}})}),
            Next::Sent);
  EXPECT_EQ(gone.jobs, (std::vector<std::string>{kPutTemp, kSizeTemp, kRename, kMakeRoom, kPutDirect,
                                                 "SIZE " + kPath, "DELE " + kTemp + " | " + kMdtm}));
  EXPECT_TRUE(gone.keptAt.empty());

  // What a broken send of ours left is not kept; a copy kept first is not kept twice.
  Script leftovers(Target(true, false), false);
  leftovers.Play({Done(), Replies({{213, "10"}}), Replies({{500, "unknown command"}}, false)});
  EXPECT_TRUE(leftovers.keptAt.empty());
  Script first(Target(true, true, true), false);
  first.Play({Done(), Replies({{213, "10"}}), Replies({{500, "unknown command"}}, false)});
  EXPECT_EQ(first.keptAt, std::vector<std::size_t>{0});
}

TEST(SendProtocol, ADirectSendIsCheckedAndWhatABrokenOneLeftIsMeasured) {
  // Known not to rename: the console's copy is kept first, then the file goes under its own name.
  Script s(Target(true), true);
  EXPECT_EQ(s.Play({Done(), Replies({{213, "10"}}), Replies({{213, "20260310183015"}})}), Next::Sent);
  EXPECT_EQ(s.jobs, (std::vector<std::string>{kPutDirect, "SIZE " + kPath, kMdtm}));
  EXPECT_EQ(s.keptAt, std::vector<std::size_t>{0});

  // A SIZE that disagrees: the console's copy is now that short copy.
  Script shortCopy(Target(false), true);
  EXPECT_EQ(shortCopy.Play({Done(), Replies({{213, "4"}})}), Next::Incomplete);
  EXPECT_EQ(shortCopy.protocol_.Holds(), 4);
  EXPECT_EQ(shortCopy.protocol_.Why(), "FtpPutFile: a short copy: the console holds 4 of 10 bytes");
  EXPECT_FALSE(shortCopy.protocol_.Mdtm());
  Script unknown(Target(false), true);
  EXPECT_EQ(unknown.Play({Done(), Replies({{550, "gone"}}, false)}), Next::Incomplete);
  EXPECT_EQ(unknown.protocol_.Holds(), -1);
  EXPECT_EQ(unknown.protocol_.Why(), "FtpPutFile: a short copy: the console holds an unknown part of the 10 bytes");

  // Broken off with the connection still there: SIZE and MDTM say what arrived.
  Script broken(Target(false), true);
  EXPECT_EQ(broken.Play({Broken(), Replies({{213, "6"}, {213, "20260310183015"}})}), Next::Incomplete);
  EXPECT_EQ(broken.jobs, (std::vector<std::string>{kPutDirect, "SIZE " + kPath + " | " + kMdtm}));
  EXPECT_EQ(broken.protocol_.Holds(), 6);
  EXPECT_EQ(broken.protocol_.Why(), "FtpPutFile: 451 Local error in processing.");
  // The time is MDTM's answer, not SIZE's 213 before it.
  ASSERT_TRUE(broken.protocol_.Mdtm() && broken.protocol_.Mdtm()->time);
  EXPECT_EQ(broken.protocol_.Mdtm()->unusable, "");
  // ... and everything had arrived: only the end of the transfer went astray.
  Script whole(Target(false), true);
  EXPECT_EQ(whole.Play({Broken(), Replies({{213, "10"}, {213, "20260310183015"}})}), Next::Sent);
  ASSERT_TRUE(whole.protocol_.Mdtm() && whole.protocol_.Mdtm()->time);
  // A drop: nothing can be asked.
  Script dropped(Target(false), true);
  EXPECT_EQ(dropped.Play({Dropped()}), Next::Incomplete);
  EXPECT_EQ(dropped.protocol_.Holds(), -1);
  EXPECT_FALSE(dropped.protocol_.Mdtm());
}

TEST(SendProtocol, AStopInTheMiddleSaysWhetherTheFileMayHaveTakenItsName) {
  struct Case {
    const char* what;
    bool direct;
    std::vector<inet::JobResult> before;  // the results before the stop
    bool mayHaveLanded;
    bool sendingDirect;
  };
  const Case cases[] = {
      {"sending the temporary copy", false, {}, false, false},
      {"asking its size", false, {Done()}, false, false},
      {"renaming", false, {Done(), Replies({{213, "10"}})}, true, false},
      {"making room", false, {Done(), Replies({{213, "10"}}), Replies({{350, "ok"}, {553, "exists"}}, false)}, true,
       false},
      {"asking the time", false, {Done(), Replies({{213, "10"}}), Replies({{350, "ok"}, {250, "renamed"}})}, true,
       false},
      {"sending directly", true, {}, true, true},
      {"checking a direct send", true, {Done()}, true, false},
      {"measuring a broken direct send", true, {Broken()}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script s(Target(c.what == std::string("making room")), c.direct);
    EXPECT_EQ(s.Play(c.before), Next::Job);
    EXPECT_EQ(s.protocol_.MayHaveLanded(), c.mayHaveLanded);
    EXPECT_EQ(s.protocol_.SendingDirect(), c.sendingDirect);
  }
}

// A send cut off left a part of the same PC copy on the console: SIZE says how much, the rest goes after it,
// and SIZE afterwards must find the whole file. Where it does not (the server ignored the REST, or wrote
// elsewhere) or the REST is refused, the file goes once more from its start; a part that holds nothing, all
// or more is no part to go on from.
TEST(SendProtocol, ASendGoesOnFromItsPartOnlyWhereSizeBeforeAndAfterSayItWorked) {
  const std::string kPutAt4 = kPutTemp + " at 4";
  auto restRefused = [] {
    inet::JobResult r;
    r.error = inet::kErrExtendedError;
    r.reply = "502 Command not implemented.\r\n";
    r.failedCommand = "REST";
    return r;
  };
  struct Case {
    const char* what;
    std::vector<inet::JobResult> results;
    Next end;
    std::vector<std::string> jobs;
    std::int64_t from;
    bool wentWrong;
  } cases[] = {
      {"the rest after the part",
       {Replies({{213, "4"}}), Done(), Replies({{213, "10"}}), Replies({{350, "ok"}, {250, "renamed"}}),
        Replies({{213, "20260310183015"}})},
       Next::Sent, {kSizeTemp, kPutAt4, kSizeTemp, kRename, kMdtm}, 4, false},
      {"no part there",
       {Replies({{550, "No such file"}}), Done(), Replies({{213, "10"}}), Replies({{350, "ok"}, {250, "renamed"}}),
        Replies({{213, "20260310183015"}})},
       Next::Sent, {kSizeTemp, kPutTemp, kSizeTemp, kRename, kMdtm}, 0, false},
      {"a part as long as the file", {Replies({{213, "10"}}), Done()}, Next::Job, {kSizeTemp, kPutTemp, kSizeTemp}, 0,
       false},
      {"a part longer than the file", {Replies({{213, "12"}}), Done()}, Next::Job, {kSizeTemp, kPutTemp, kSizeTemp}, 0,
       false},
      {"the REST ignored: the file afresh",
       {Replies({{213, "4"}}), Done(), Replies({{213, "6"}}), Done(), Replies({{213, "10"}}),
        Replies({{350, "ok"}, {250, "renamed"}}), Replies({{213, "20260310183015"}})},
       Next::Sent, {kSizeTemp, kPutAt4, kSizeTemp, kPutTemp, kSizeTemp, kRename, kMdtm}, 0, true},
      {"the REST refused: the file afresh", {Replies({{213, "4"}}), restRefused(), Done()}, Next::Job,
       {kSizeTemp, kPutAt4, kPutTemp, kSizeTemp}, 0, true},
      {"cut off again: its part stays for the next", {Replies({{213, "4"}}), Dropped()}, Next::Failed,
       {kSizeTemp, kPutAt4}, 4, false},
  };
  for (const Case& c : cases) {
    SendProtocol::File file = Target(false);
    file.mayResume = true;
    Script s(file, false);
    EXPECT_EQ(s.Play(c.results), c.end) << c.what;
    EXPECT_EQ(s.jobs, c.jobs) << c.what;
    EXPECT_EQ(s.protocol_.ResumedFrom(), c.from) << c.what;
    EXPECT_EQ(s.protocol_.ResumeWentWrong(), c.wentWrong) << c.what;
    EXPECT_FALSE(s.protocol_.Tidy()) << c.what;
  }
  // Without a part of the same copy nothing is asked before the send.
  Script plain(Target(false), false);
  plain.Play({Done()});
  EXPECT_EQ(plain.jobs, (std::vector<std::string>{kPutTemp, kSizeTemp}));
}

}  // namespace

namespace {

SendProtocol::File Listed(bool present) {
  SendProtocol::File f = Target(present);
  f.checkByListing = true;
  return f;
}

SendProtocol::Listed Shown(std::int64_t size, bool withTime) {
  SendProtocol::Listed l;
  l.size = size;
  if (withTime) l.time = MdtmAnswer{ConsoleTime(1773167415), ""};
  l.dateText = withTime ? "20260310183015" : "Mar 10 18:30";
  return l;
}

TEST(SendProtocol, AFoldersListingChecksTheSizeAndItsTimeSavesTheMdtm) {
  Script s(Listed(false), false);
  s.listed = {Shown(10, true)};
  EXPECT_EQ(s.Play({Done(), Replies({{350, "ok"}, {250, "renamed"}})}), Next::Sent);
  EXPECT_EQ(s.jobs, (std::vector<std::string>{kPutTemp, "CHECK", kRename}));
  ASSERT_TRUE(s.protocol_.Mdtm());
  ASSERT_TRUE(s.protocol_.Mdtm()->time);
  EXPECT_EQ(s.protocol_.Mdtm()->time->civil, 1773167415);
  EXPECT_EQ(s.protocol_.ListedDate(), "20260310183015");
  EXPECT_TRUE(s.protocol_.TempName().empty()) << "no temporary copy is left";
}

TEST(SendProtocol, AListingCheckWithoutTimesLeavesTheMdtmAfterTheRename) {
  Script s(Listed(true), false);
  s.listed = {Shown(10, false)};
  EXPECT_EQ(s.Play({Done(), Replies({{350, "ok"}, {250, "renamed"}}), Replies({{213, "20260310183015"}})}),
            Next::Sent);
  EXPECT_EQ(s.jobs, (std::vector<std::string>{kPutTemp, "CHECK", kRename, kMdtm}));
  EXPECT_EQ(s.protocol_.ListedDate(), "Mar 10 18:30");
}

TEST(SendProtocol, AListingThatShowsTooFewBytesOrNoneKeepsTheCheckBeforeTheRename) {
  {
    SCOPED_TRACE("short");
    Script s(Listed(true), false);
    s.listed = {Shown(7, true)};
    EXPECT_EQ(s.Play({Done(), Replies({{250, "deleted"}})}), Next::Failed);
    EXPECT_EQ(s.jobs, (std::vector<std::string>{kPutTemp, "CHECK", "DELE " + kTemp}));
    EXPECT_EQ(s.protocol_.Why(), "FtpPutFile: the console holds 7 of 10 bytes; its copy was left as it was");
  }
  {
    SCOPED_TRACE("not in the listing");
    Script s(Listed(true), false);
    s.listed = {std::nullopt};
    EXPECT_EQ(s.Play({Done(), Replies({{213, "10"}}), Replies({{350, "ok"}, {250, "renamed"}}),
                      Replies({{213, "20260310183015"}})}),
              Next::Sent);
    EXPECT_EQ(s.jobs, (std::vector<std::string>{kPutTemp, "CHECK", kSizeTemp, kRename, kMdtm}));
  }
}

}  // namespace

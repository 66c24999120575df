// The listing engine behind rdir: reporting orders, the five caches and their replay, Find, CancelEntry,
// cancellation, the free-space note; the local branch with its content search; the allfiles cache itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "ftp/clsFTP.h"
#include "ftp/detail.h"
#include "ftp_session_doubles.h"
#include "platform/filesystem.h"
#include "support/servers.h"
#include "util/keyed_list.h"

using ftptest::RecordingEvents;
using ftptest::RecordingWindow;
using ftptest::ScriptedEvents;

namespace {

// Binary mode writes the bytes unchanged, so the sizes tests expect, such as 5 for "hello", equal
// the string lengths.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Creates one level only, so parents must be made first. The ASSERT returns from this helper
// alone: the calling SetUp or test runs on after a failure, which is still recorded.
void MakeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// Counts the bare verb or the verb followed by a space, so "LIST" and "LIST -a" both count while a
// longer verb that merely starts with LIST does not.
std::size_t CountCommands(const std::vector<std::string>& commands, const std::string& verb) {
  std::size_t n = 0;
  for (const std::string& c : commands)
    if (c == verb || c.rfind(verb + " ", 0) == 0) ++n;
  return n;
}

// Copies the values in list order and drops the keys, so a comparison with the result checks the
// order as well as the content.
std::vector<std::string> Items(const util::KeyedList<std::string>& list) {
  std::vector<std::string> out;
  list.ForEach([&](const std::string& v, const std::string&) { out.push_back(v); });
  return out;
}

// Ends with a slash so that entry names can be appended directly. Folder keys of allfiles lack
// that slash, while allpaths and LastDir carry it.
const std::string L = "/dev_hdd0/list/";

// Members are destroyed in reverse order of declaration, so ftp_ goes before the window and event
// sinks whose addresses it was given, and the server goes before the folder it serves. Keep ftp_
// last and root_ first.
class FtpListing : public ::testing::Test {
 protected:
  // Builds the tree before the server starts on it. Below list there are five direct entries and
  // nine in all, six of them files; many expected counts in the tests rest on these numbers.
  void SetUp() override {
    const std::string d = root_.path() + "/dev_hdd0";
    MakeFolder(d);
    MakeFolder(d + "/empty");
    MakeFolder(d + "/list");
    MakeFolder(d + "/list/0first");
    WriteFile(d + "/list/0first/inner.txt", "in");
    WriteFile(d + "/list/a.txt", "hello");
    WriteFile(d + "/list/b.bin", "bin");
    WriteFile(d + "/list/c.TXT", "ct");
    MakeFolder(d + "/list/sub");
    MakeFolder(d + "/list/sub/deep");
    WriteFile(d + "/list/sub/deep/d.txt", "dddd");
    WriteFile(d + "/list/sub/s.txt", "s");
    // The file in here has one leading and two trailing spaces in its name. It lives in its own
    // folder so that the trimming test does not disturb the expectations for list.
    MakeFolder(d + "/odd");
    WriteFile(d + "/odd/ spaced.txt  ", "sp");
    // A time within the last six months, so the listing shows hours and minutes.
    recent_ = std::time(nullptr) - 86400;
    // Rounded down to a whole minute because the listing carries no seconds: 1000000 % 60 is 40,
    // so it would become 999960. Without this the date comparison with seconds 0 would not hold.
    recent_ -= recent_ % 60;
    utimbuf times{recent_, recent_};
    ::utime((d + "/list/a.txt").c_str(), &times);
    // The temporary folder is the server's root, so its dev_hdd0 subfolder is reached as
    // /dev_hdd0.
    sim_ = std::make_unique<testsupport::ConsoleSim>(root_.path());
    ftp_.SetEvents(&events_);
    ftp_.SetWindow(&window_);
    ftp_.SetServerAddress(sim_->host());
    ftp_.SetServerPort(sim_->port());
    ftp_.SetUser("root");
    ftp_.SetPassword("pw");
  }
  void TearDown() override { ftp_.Clear(); }

  // A running total since the server started. Tests that issue several listings save an earlier
  // value and compare the difference.
  std::size_t Lists() const { return CountCommands(sim_->commands(), "LIST"); }

  testsupport::TempDir root_;
  std::unique_ptr<testsupport::ConsoleSim> sim_;
  std::time_t recent_ = 0;
  // SetUp does not pass this object to ftp_; tests steer it through its own fields, such as
  // onPending.
  ScriptedEvents pending_;
  RecordingEvents events_;
  RecordingWindow window_;
  clsFTP ftp_;
};

TEST_F(FtpListing, OneFolderFoldersFirstThenFiles) {
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list")) << ftp_.LastErrorMessage();
  // The names are given in reporting order, where folders carry a trailing slash and files do not.
  EXPECT_EQ(window_.Names(), (std::vector<std::string>{L + "0first/", L + "sub/", L + "a.txt", L + "b.bin", L + "c.TXT"}));
  EXPECT_EQ(Items(ftp_.ftpfiles), window_.Names());
  for (const auto& e : window_.entries) EXPECT_FALSE(e.isFind);
  EXPECT_EQ(window_.entries[2].size, 5);
  EXPECT_EQ(window_.entries[3].size, 3);
  std::tm local{};
  localtime_r(&recent_, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets. The local time zone is used
  // for the expected date, so the test holds in any zone.
  EXPECT_EQ(window_.entries[2].date, util::DateTime::FromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                                               local.tm_hour, local.tm_min, 0));
  EXPECT_EQ(ftp_.LastDir, L);
  EXPECT_EQ(ftp_.LastErrorMessage(), "");
  EXPECT_FALSE(ftp_.CancelOperation);
  // The caches and their entry formats.
  EXPECT_EQ(*ftp_.ftpsizes.Find(L + "a.txt"), 5);
  // The size cache holds 0 for a folder even where the window was told another size;
  // FirstEntryFolderKeepsTheReportedSize pins both values.
  EXPECT_EQ(*ftp_.ftpsizes.Find(L + "0first/"), 0);
  EXPECT_EQ(*ftp_.allpaths.Find(L), L);
  // Folder keys in allfiles have no trailing slash, unlike the names in ftpfiles and ftpsizes. A
  // lookup with the slashed form would use a different key.
  const CacheRecord* folder = ftp_.allfiles.Find(L + "0first");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->isFolder);
  EXPECT_EQ(folder->path, L + "0first");
  EXPECT_EQ(ftp_.allfiles.Find(L + "A.TXT"), nullptr) << "keys are console paths, compared exactly";
  const CacheRecord* file = ftp_.allfiles.Find(L + "a.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, 5);
  EXPECT_FALSE(file->isFolder);
  // Without recursion only the five direct entries are cached; inner.txt and the content of sub
  // are not.
  EXPECT_EQ(ftp_.allfiles.Count(), 5u);
}

TEST_F(FtpListing, FullPathsFollowTheServersSpellingOfTheFolder) {
  // The doubled slash is accepted by the server, and the reported names and the allpaths key come
  // out with a single one. Only LastDir keeps the caller's form.
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0//list")) << ftp_.LastErrorMessage();
  EXPECT_EQ(window_.Names(), (std::vector<std::string>{L + "0first/", L + "sub/", L + "a.txt", L + "b.bin", L + "c.TXT"}));
  EXPECT_TRUE(ftp_.allpaths.Contains(L));
  EXPECT_EQ(ftp_.LastDir, "/dev_hdd0//list/");  // the folder as asked for
}

TEST_F(FtpListing, FirstEntryFolderKeepsTheReportedSize) {
  struct stat st {};
  ASSERT_EQ(::stat((root_.path() + "/dev_hdd0/list/0first").c_str(), &st), 0);
  // A precondition of the test: were the folder's own size 0, the first entry could not be told
  // from the zero given to the second.
  ASSERT_GT(st.st_size, 0) << "the file system reports no folder size to tell apart from 0";
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list"));
  ASSERT_EQ(window_.entries.size(), 5u);
  EXPECT_EQ(window_.entries[0].size, st.st_size);  // 0first/, the first entry of the listing
  EXPECT_EQ(window_.entries[1].size, 0);           // sub/
  EXPECT_EQ(*ftp_.ftpsizes.Find(L + "0first/"), 0);
}

// The order is depth first: each folder is reported, then its whole content, then the next folder,
// and the files of a level come after all its subfolders. That is why a.txt follows everything
// under sub/.
TEST_F(FtpListing, RecursiveWithoutFindDescendsRightAfterEachFolder) {
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list", "*", true)) << ftp_.LastErrorMessage();
  const std::vector<std::string> expected = {L + "0first/", L + "0first/inner.txt", L + "sub/",   L + "sub/deep/",
                                             L + "sub/deep/d.txt", L + "sub/s.txt",  L + "a.txt", L + "b.bin",
                                             L + "c.TXT"};
  EXPECT_EQ(window_.Names(), expected);
  EXPECT_EQ(Items(ftp_.ftpfiles), expected);
  // Folders are descended into also when they are not reported.
  window_.entries.clear();
  // Empties the record cache between the two calls, so the second does not run as a replay of what
  // the first one stored.
  ftp_.ClearAllFilesCache();
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list", "*", true, false));
  EXPECT_EQ(window_.Names(), (std::vector<std::string>{L + "0first/inner.txt", L + "sub/deep/d.txt", L + "sub/s.txt",
                                                       L + "a.txt", L + "b.bin", L + "c.TXT"}));
}

TEST_F(FtpListing, CacheReplayAsksNoServerAndKeepsTheOrder) {
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list", "*", true));
  const std::vector<ftptest::Entry> first = window_.entries;
  // The length of the server's command log is the yardstick here: if it stays the same, the later
  // calls sent nothing at all, not even a change of folder.
  const std::size_t commands = sim_->commands().size();
  window_.entries.clear();
  // The pattern is not applied to the replay.
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list/", "zzz*", true));
  // The second call named the folder with a trailing slash and the first without, yet it is served
  // from the cache: both spellings lead to the same cached folder.
  EXPECT_EQ(sim_->commands().size(), commands);
  ASSERT_EQ(window_.entries.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(window_.entries[i].filename, first[i].filename);
    EXPECT_EQ(window_.entries[i].size, first[i].size);
    EXPECT_EQ(window_.entries[i].date, first[i].date);
  }
  // ftpfiles is rebuilt by each call. Were the replay to append, the count would be 18 instead of
  // 9.
  EXPECT_EQ(Items(ftp_.ftpfiles).size(), first.size());
  // Records the transfers add show up in the replay at the end of their folder; removed ones are gone.
  ftp_.allfiles.Add(CacheRecord{L + "new.bin", 7, {}, false}, L + "new.bin");
  ftp_.allfiles.Remove(L + "b.bin");
  window_.entries.clear();
  // A plain listing can be replayed from what a recursive one cached; only direct children of the
  // folder are picked out of the records.
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list"));
  EXPECT_EQ(window_.Names(), (std::vector<std::string>{L + "0first/", L + "sub/", L + "a.txt", L + "c.TXT", L + "new.bin"}));
  EXPECT_EQ(sim_->commands().size(), commands);
}

TEST_F(FtpListing, CacheOffListsEveryTimeAndEndsInTheFolder) {
  ftp_.SetUseCachedDirectory(false);
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list", "*", true));
  const std::size_t lists = Lists();
  // With the cache off nothing is stored, so no later call could replay it. Summing the two counts
  // checks both for zero in one comparison, as neither can be negative.
  EXPECT_EQ(ftp_.allfiles.Count() + ftp_.allpaths.Count(), 0u);
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list"));
  EXPECT_EQ(Lists(), lists + 1);
  // The session is left inside the listed folder, and pwd gives it with the trailing slash.
  EXPECT_EQ(ftp_.pwd(), L);
  EXPECT_EQ(ftp_.LastErrorMessage(), "");
}

TEST_F(FtpListing, EmptyFolderReportsNothingAndIsAskedAgain) {
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/empty"));
  EXPECT_TRUE(window_.entries.empty());
  EXPECT_EQ(ftp_.ftpfiles.Count(), 0u);
  // An empty folder gets no allpaths entry, which is what makes the second call ask the server
  // again instead of replaying nothing.
  EXPECT_FALSE(ftp_.allpaths.Contains("/dev_hdd0/empty/"));
  EXPECT_EQ(ftp_.LastErrorMessage(), "");
  EXPECT_FALSE(ftp_.CancelOperation);
  const std::size_t lists = Lists();
  // The first call may need more than one LIST, so only a lower bound is required; the repeated
  // call must add exactly one.
  EXPECT_GE(lists, 1u);
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/empty"));
  EXPECT_EQ(Lists(), lists + 1);
}

TEST_F(FtpListing, FolderTreeCallLeavesOnlySubfolders) {
  // The arguments after the pattern are recursion, IncludeFolders, IncludeFoldersOnly and the
  // switch for window reports. With that last one off, ftpfiles is still filled while the window
  // receives no entry.
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list", "*", false, true, true, false));
  EXPECT_TRUE(window_.entries.empty());
  EXPECT_EQ(Items(ftp_.ftpfiles), (std::vector<std::string>{L + "0first/", L + "sub/"}));
  // IncludeFoldersOnly implies IncludeFolders.
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list", "*", false, false, true, false));
  EXPECT_EQ(Items(ftp_.ftpfiles), (std::vector<std::string>{L + "0first/", L + "sub/"}));
}

// Find narrows only what the window is shown. ftpfiles takes every examined entry, so b.bin and
// the folders are in it although they do not match, and *.TXT also accepts a.txt because case is
// ignored.
TEST_F(FtpListing, FindReportsMatchesAndCachesAllExamined) {
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list", "*", true, true, false, true, "*.TXT"));
  // With Find the files of a folder come before its subfolders.
  EXPECT_EQ(window_.Names(), (std::vector<std::string>{L + "a.txt", L + "c.TXT", L + "0first/inner.txt",
                                                       L + "sub/s.txt", L + "sub/deep/d.txt"}));
  for (const auto& e : window_.entries) EXPECT_TRUE(e.isFind);
  EXPECT_EQ(Items(ftp_.ftpfiles),
            (std::vector<std::string>{L + "a.txt", L + "b.bin", L + "c.TXT", L + "0first/", L + "0first/inner.txt",
                                      L + "sub/", L + "sub/s.txt", L + "sub/deep/", L + "sub/deep/d.txt"}));
  // Every file shows the search estimate, growing.
  ASSERT_EQ(window_.progress.size(), 6u);
  // Six values, one for each file; the three folders add none. Equal neighbours are allowed, a
  // step back is not.
  EXPECT_TRUE(std::is_sorted(window_.progress.begin(), window_.progress.end()));
  EXPECT_FLOAT_EQ(window_.progress.front(), 0.0f);  // estimated before the first file joins the list

  // A filter expression: all-of with an exclusion; folders are tested by their whole path.
  window_.entries.clear();
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list", "*", true, true, false, true, "txt -c"));
  // c.TXT is the only path with txt in it that also contains a c, so it alone falls to the
  // exclusion. b.bin and the folders lack txt.
  EXPECT_EQ(window_.Names(),
            (std::vector<std::string>{L + "a.txt", L + "0first/inner.txt", L + "sub/s.txt", L + "sub/deep/d.txt"}));
  window_.entries.clear();
  // A simple pattern is matched against the whole path.
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list", "*", true, true, false, true, "*/SUB/*"));
  // The folder sub/ itself matches because its path ends in a slash: the last star then stands for
  // nothing. SUB matches sub since case is ignored.
  EXPECT_EQ(window_.Names(),
            (std::vector<std::string>{L + "sub/", L + "sub/s.txt", L + "sub/deep/", L + "sub/deep/d.txt"}));
}

TEST_F(FtpListing, CancelEntryKeepsTheEntryOutOfTheLists) {
  // The hook runs before the entry is put into ftpfiles and ftpsizes, so setting the flag can
  // still keep it out of both.
  window_.onEntry = [](const ftptest::Entry& e, bool& cancelEntry) {
    if (e.filename == L + "b.bin" || e.filename == L + "0first/") cancelEntry = true;
  };
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list", "*", true));
  EXPECT_EQ(window_.entries.size(), 9u);  // the listing goes on
  const std::vector<std::string> files = Items(ftp_.ftpfiles);
  EXPECT_EQ(std::count(files.begin(), files.end(), L + "b.bin"), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), L + "0first/"), 0);
  // Refusing 0first/ drops only the folder's own entry. It is still descended into, so its file is
  // reported and listed.
  EXPECT_EQ(std::count(files.begin(), files.end(), L + "0first/inner.txt"), 1);
  EXPECT_FALSE(ftp_.ftpsizes.Contains(L + "b.bin"));
  EXPECT_FALSE(ftp_.ftpsizes.Contains(L + "0first/"));
  // Nine entries were reported and two refused, which leaves seven.
  EXPECT_EQ(files.size(), 7u);
  EXPECT_TRUE(ftp_.allfiles.Contains(L + "b.bin"));  // what the server listed stays cached
}

TEST_F(FtpListing, CancelDuringARecursiveListingUnwinds) {
  window_.onEntry = [&](const ftptest::Entry&, bool&) {
    // The window has stored the current entry before the hook runs, so size 3 means that sub/, the
    // third in depth-first order, is being reported.
    if (window_.entries.size() == 3) ftp_.CancelOperation = true;
  };
  EXPECT_FALSE(ftp_.rdir("/dev_hdd0/list", "*", true));
  EXPECT_EQ(window_.entries.size(), 3u);
  EXPECT_TRUE(ftp_.CancelOperation);
  // The listing was stopped after it had visited 0first, yet LastDir names the folder the caller
  // asked for, not a subfolder.
  EXPECT_EQ(ftp_.LastDir, L);
  // The entry reported while cancelling is dropped.
  EXPECT_EQ(Items(ftp_.ftpfiles), (std::vector<std::string>{L + "0first/", L + "0first/inner.txt"}));

  // The same through a pumped window event, on a replay this time.
  window_.onEntry = nullptr;
  window_.entries.clear();
  // CancelOperation is still true from the first half. A call starts by clearing it, so the hook
  // has to set it again for this listing to stop.
  pending_.onPending = [&](int) { ftp_.CancelOperation = true; };
  EXPECT_FALSE(ftp_.rdir("/dev_hdd0/list", "*", true));
  // Events may be pumped before or after the first report, so zero and one entry are both
  // accepted.
  EXPECT_LE(window_.entries.size(), 1u);
}

TEST_F(FtpListing, AFolderThatCannotBeEntered) {
  EXPECT_FALSE(ftp_.rdir("/dev_hdd0/nope"));
  EXPECT_EQ(ftp_.LastErrorMessage(), "FtpSetCurrentDirectory: Error in path");
  EXPECT_TRUE(ftp_.CancelOperation);
  // The change of folder fails first, so no LIST is sent. The error also raises exactly one
  // ErrorFound event.
  EXPECT_EQ(Lists(), 0u);
  EXPECT_EQ(events_.Named("ErrorFound"), std::vector<std::string>{"ErrorFound(FtpSetCurrentDirectory: Error in path)"});

  // A listed folder that is gone is reported with its own path; the rest of the listing goes on, and the
  // result still says that it is incomplete.
  sim_->setFaults(R"({"extra_list_lines": {"/dev_hdd0/list": ["drwxr-xr-x 2 root root 4096 Jan 01  2020 zghost"]}})");
  window_.entries.clear();
  // The injected line names a folder that does not exist on disk, so entering it fails. The call
  // still walks everything else and returns false at the end.
  EXPECT_FALSE(ftp_.rdir("/dev_hdd0/list", "*", true));
  EXPECT_EQ(ftp_.LastErrorMessage(), "Cannot list " + L + "zghost/: FtpSetCurrentDirectory: Error in path");
  EXPECT_TRUE(ftp_.CancelOperation);
  EXPECT_EQ(ftp_.IncompleteFolders(), 1u);
  EXPECT_EQ(window_.skipped, std::vector<std::string>{"failed " + L + "zghost/: FtpSetCurrentDirectory: Error in path"});
  // zghost/ is reported before the attempt to enter it, so it appears as a tenth name beside the
  // nine real ones, in its place among the folders.
  EXPECT_EQ(window_.Names(), (std::vector<std::string>{L + "0first/", L + "0first/inner.txt", L + "sub/", L + "sub/deep/",
                                                       L + "sub/deep/d.txt", L + "sub/s.txt", L + "zghost/", L + "a.txt",
                                                       L + "b.bin", L + "c.TXT"}));
}

TEST_F(FtpListing, ARefusedListingIsRetriedOnANewConnection) {
  sim_->setFaults(R"({"refuse": ["LIST"]})");
  EXPECT_FALSE(ftp_.rdir("/dev_hdd0/list"));
  // The message ends in an error number that is deliberately left open here; only its form is
  // checked.
  EXPECT_TRUE(std::regex_match(ftp_.LastErrorMessage(), std::regex("FtpFindFirstFile: Error [0-9]+")))
      << ftp_.LastErrorMessage();
  EXPECT_TRUE(ftp_.CancelOperation);
  // One refusal leads to one retry: a LIST on the first connection, a new login, then a LIST on
  // the second. Hence two LIST and two USER commands, after which the call gives up.
  EXPECT_EQ(Lists(), 2u);
  EXPECT_EQ(CountCommands(sim_->commands(), "USER"), 2u);
  EXPECT_TRUE(window_.entries.empty());
}

TEST_F(FtpListing, FreeSpaceNoteFromTheListingReply) {
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/list"));
  // regex_match must cover the whole string, so the leading blank, the two blanks before the
  // middle dot and the one after it are all part of the format. \xC2\xB7 is the UTF-8 form of the
  // dot.
  EXPECT_TRUE(std::regex_match(ftp_.FreeSpaceStatus, std::regex(" [0-9]+ MB free  \xC2\xB7 ")))
      << "[" << ftp_.FreeSpaceStatus << "]";
}

TEST_F(FtpListing, DotsNeverAppearAndNamesAreTrimmed) {
  sim_->setFaults(R"({"extra_list_lines": {"/dev_hdd0/odd": [
      "drwxr-xr-x 2 root root 4096 Jan 01  2020 .",
      "drwxr-xr-x 2 root root 4096 Jan 01  2020 ..",
      "-rw-r--r-- 1 root root 9 Jan 01  2020   lead.txt"]}})");
  // The injected lines add both dot entries and a name with extra blanks in front. Of the four
  // entries in the folder two remain, and their names have lost the outer spaces.
  ASSERT_TRUE(ftp_.rdir("/dev_hdd0/odd"));
  std::vector<std::string> names = window_.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/dev_hdd0/odd/lead.txt", "/dev_hdd0/odd/spaced.txt"}));
  // The dot entries must stay out of the cache too, or a later replay would bring them back.
  for (const char* key : {"/dev_hdd0/odd/.", "/dev_hdd0/odd/.."}) EXPECT_FALSE(ftp_.allfiles.Contains(key));
}

TEST_F(FtpListing, ALineThatCannotBeReadIsReportedAndTheListingIsNotWhole) {
  sim_->setFaults(R"({"extra_list_lines": {"/dev_hdd0/odd": [
      "-rw-r--r-- 1 root root nine Jan 01  2020 unreadable\u0001.txt"]}})");
  EXPECT_FALSE(ftp_.rdir("/dev_hdd0/odd")) << "a listing that lost an entry is no complete listing";
  std::vector<std::string> names = window_.Names();
  EXPECT_EQ(names.size(), 1u) << "the readable entries still come";
  EXPECT_EQ(ftp_.IncompleteFolders(), 1u);
  ASSERT_EQ(window_.skipped.size(), 1u);
  // The skipped line is quoted whole, with the control byte shown as the four visible characters
  // \x01, so it can be displayed or logged as plain text.
  EXPECT_NE(window_.skipped[0].find("cannot read the listing line \"-rw-r--r-- 1 root root nine Jan 01  2020 "
                                    "unreadable\\x01.txt\""),
            std::string::npos)
      << window_.skipped[0];
  EXPECT_NE(ftp_.LastErrorMessage().find("Cannot list /dev_hdd0/odd"), std::string::npos) << ftp_.LastErrorMessage();
}

TEST_F(FtpListing, PlainListingOnVsftpd) {
  // The list folder itself is this server's root, so names start at "/" and not at /dev_hdd0/list.
  testsupport::Vsftpd vs(root_.path() + "/dev_hdd0/list");
  if (!vs.available()) GTEST_SKIP() << vs.unavailableReason();
  // A separate client is used because the fixture's ftp_ is already set up for the simulated
  // console.
  clsFTP other;
  RecordingWindow window;
  other.SetWindow(&window);
  other.SetServerAddress(vs.host());
  other.SetServerPort(vs.port());
  other.SetUser(vs.user());
  other.SetPassword(vs.password());
  ASSERT_TRUE(other.rdir("/", "*", true)) << other.LastErrorMessage();
  std::vector<std::string> names = window.Names();
  // The order in which this server lists is not part of the test, so the names are sorted before
  // comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/0first/", "/0first/inner.txt", "/a.txt", "/b.bin", "/c.TXT", "/sub/",
                                             "/sub/deep/", "/sub/deep/d.txt", "/sub/s.txt"}));
  EXPECT_EQ(other.FreeSpaceStatus, "");  // vsftpd's 226 reply has no free-space note
  EXPECT_EQ(other.LastErrorMessage(), "");
  // The entry is looked up by name since its index depends on the server's order. The comparison
  // of names above has already shown that it is there.
  for (const auto& e : window.entries) {
    if (e.filename == "/a.txt") {
      EXPECT_EQ(e.size, 5);
    }
  }
}

// ---- the local branch ----

class FtpLocalListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing backslash path is what rdir receives and what treeNodes shows; forward_ is the
    // same path as it appears in reported entries. No server is configured, as this branch needs
    // none.
    local_ = platform::fs::FromNative(dir_.path()) + "\\";
    forward_ = util::ReplaceText(local_, "\\", "/");
    ftp_.SetWindow(&window_);
  }
  std::string N(const std::string& name) const { return dir_.path() + "/" + name; }

  testsupport::TempDir dir_;
  std::string local_;
  std::string forward_;
  ScriptedEvents pending_;
  RecordingWindow window_;
  clsFTP ftp_;
};

TEST_F(FtpLocalListing, ReportsForwardSlashPathsAndCachesBareNames) {
  WriteFile(N("a.txt"), "abc");
  MakeFolder(N("sub"));
  WriteFile(N("sub/inner.txt"), "x");
  // Both cache settings must give the same result, as a local folder is read directly and stores
  // nothing in the console caches.
  for (bool cached : {true, false}) {
    ftp_.SetUseCachedDirectory(cached);
    window_.entries.clear();
    window_.treeNodes.clear();
    ASSERT_TRUE(ftp_.rdir(local_)) << ftp_.LastErrorMessage();
    EXPECT_EQ(window_.Names(), (std::vector<std::string>{forward_ + "sub/", forward_ + "a.txt"}));
    EXPECT_EQ(window_.entries[1].size, 3);
    // Unlike on the console, ftpfiles holds file names without their folder, and the subfolder is
    // reported to the window but not listed here.
    EXPECT_EQ(Items(ftp_.ftpfiles), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(*ftp_.ftpsizes.Find("a.txt"), 3);
    EXPECT_EQ(window_.treeNodes, std::vector<std::string>{local_});
    EXPECT_EQ(ftp_.allfiles.Count() + ftp_.allpaths.Count() + ftp_.ftppaths.Count(), 0u);
    EXPECT_EQ(ftp_.hInternet, 0u);  // nothing of this goes to a server
  }
}

TEST_F(FtpLocalListing, RecursionComesFirstWithoutFind) {
  WriteFile(N("top.txt"), "t");
  MakeFolder(N("sub"));
  WriteFile(N("sub/inner.txt"), "x");
  ASSERT_TRUE(ftp_.rdir(local_, "*", true));
  // The content of a subfolder comes before the subfolder itself, the reverse of the console
  // order.
  EXPECT_EQ(window_.Names(),
            (std::vector<std::string>{forward_ + "sub/inner.txt", forward_ + "sub/", forward_ + "top.txt"}));
  // A plain local listing announces its folder as a tree node; a recursive one does not.
  EXPECT_TRUE(window_.treeNodes.empty());
}

TEST_F(FtpLocalListing, FoldersAmongFilesWhenIncludeFoldersIsOff) {
  WriteFile(N("a.txt"), "abc");
  MakeFolder(N("sub"));
  ASSERT_TRUE(ftp_.rdir(local_, "*", false, false));
  std::vector<std::string> names = window_.Names();
  std::sort(names.begin(), names.end());
  // With IncludeFolders off the subfolder is not left out: it arrives as an ordinary entry,
  // without the trailing slash, and enters ftpfiles and ftpsizes with size 0.
  EXPECT_EQ(names, (std::vector<std::string>{forward_ + "a.txt", forward_ + "sub"}));
  std::vector<std::string> files = Items(ftp_.ftpfiles);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_EQ(*ftp_.ftpsizes.Find("sub"), 0);
}

TEST_F(FtpLocalListing, ContentSearch) {
  const std::string phrase = "hello world";
  auto utf16 = [](const std::string& ascii, bool mark) {
    std::string out = mark ? std::string("\xFF\xFE") : std::string();
    // Each ASCII character becomes two bytes, the character and a zero, so "a" is written as 61
    // 00. Without the mark those zeros stand between the letters and break an 8-bit comparison.
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  WriteFile(N("say hello world.bin"), "no text inside");                      // found by its name
  WriteFile(N("note.txt"), "first line\nSo: HeLLo WoRLD!\n");                  // found in the text
  WriteFile(N("README"), "hello world");                                       // no extension: text
  WriteFile(N("u16.txt"), utf16("abc Hello World", true));                     // UTF-16 LE with its mark
  WriteFile(N("u16nobom.txt"), utf16("abc hello world", false));               // read as 8-bit: not found
  WriteFile(N("far.log"), std::string(5000, '.') + phrase);                    // beyond the size limit
  WriteFile(N("near.log"), std::string(10, '.') + phrase);                     // within it
  WriteFile(N("disk.iso"), phrase);                                            // never opened
  WriteFile(N("other.txt"), "nothing to see");
  // The phrase in far.log begins at byte 5000, past this limit, and the one in near.log at byte
  // 10. far.log is still among the files read, so the limit bounds the bytes searched and does not
  // exclude larger files.
  ftp_.SearchMaxFileSize = 4096;
  // The quotes inside the stars turn the pattern into a phrase search over names and text. Case is
  // ignored in both.
  ASSERT_TRUE(ftp_.rdir(local_, "*", false, true, false, true, "*\"" + phrase + "\"*"));
  std::vector<std::string> found = window_.Names();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{forward_ + "README", forward_ + "near.log", forward_ + "note.txt",
                                             forward_ + "say hello world.bin", forward_ + "u16.txt"}));
  for (const auto& e : window_.entries) EXPECT_TRUE(e.isFind);
  // Escape is polled before and after reading each text file: seven were read, the image was not.
  EXPECT_EQ(pending_.escapePolls, 14);
  // All nine files are examined and listed, though only five are reported. Each also moved the
  // search estimate once.
  EXPECT_EQ(ftp_.ftpfiles.Count(), 9u);
  EXPECT_EQ(window_.progress.size(), 9u);
}

TEST_F(FtpLocalListing, EscapeStopsTheListing) {
  WriteFile(N("a.txt"), "a");
  WriteFile(N("b.txt"), "b");
  WriteFile(N("c.txt"), "c");
  pending_.escapeDown = true;
  EXPECT_FALSE(ftp_.rdir(local_, "*", false, true, false, true, "*\"zzz\"*"));
  EXPECT_TRUE(ftp_.CancelOperation);
  // The key is seen at the poll before the first file is read, so the second poll for that file
  // does not take place.
  EXPECT_EQ(pending_.escapePolls, 1);
  EXPECT_EQ(ftp_.ftpfiles.Count(), 1u);  // the listing returns after the current entry
}

TEST_F(FtpLocalListing, CancelEntryEndsTheFolderFiles) {
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFile(N(n), "x");
  // On the console this flag skips one entry and the listing goes on; for a local folder it ends
  // the files of that folder, and the call still succeeds.
  window_.onEntry = [](const ftptest::Entry&, bool& cancelEntry) { cancelEntry = true; };
  ASSERT_TRUE(ftp_.rdir(local_));
  EXPECT_EQ(window_.entries.size(), 1u);
  EXPECT_EQ(ftp_.ftpfiles.Count(), 1u);
  EXPECT_EQ(ftp_.ftpsizes.Count(), 1u);  // the entry itself is cached, unlike on the console

  // Set while a subfolder is reported, it ends the file enumeration after the first name (which is the
  // subfolder itself, skipped, or one of the files, reported).
  MakeFolder(N("sub"));
  window_.entries.clear();
  ASSERT_TRUE(ftp_.rdir(local_));
  ASSERT_FALSE(window_.entries.empty());
  EXPECT_EQ(window_.entries[0].filename, forward_ + "sub/");
  EXPECT_LE(ftp_.ftpfiles.Count(), 1u);
  // Holds in both cases: if the first enumerated name is sub, there is 1 entry and no file; if it
  // is a file, there are 2 entries and one file. The extra one is sub/ itself.
  EXPECT_EQ(window_.entries.size(), ftp_.ftpfiles.Count() + 1);
}

TEST_F(FtpLocalListing, SearchEstimateOverManyEntries) {
  for (int i = 0; i < 6000; ++i) WriteFile(N("f" + std::to_string(i)), "");
  ASSERT_TRUE(ftp_.rdir(local_, "*", true, true, false, true, "*.none"));
  ASSERT_EQ(window_.progress.size(), 6000u);
  // Index 99 is the hundredth file. The average rise slows down: 0.18 over the next 900 files,
  // then 0.4 over the following 4000, so the value can keep growing and stay below 1.
  EXPECT_FLOAT_EQ(window_.progress[99], 0.1f);
  EXPECT_FLOAT_EQ(window_.progress[999], 0.28f);
  EXPECT_FLOAT_EQ(window_.progress[4999], 0.68f);
  EXPECT_TRUE(std::is_sorted(window_.progress.begin(), window_.progress.end()));
  EXPECT_LT(window_.progress.back(), 1.0f);
  EXPECT_TRUE(window_.entries.empty());
  // Pairs such as 100 and 101 sit on both sides of the points pinned above. Comparing each with n
  // - 1 shows that the curve does not drop there; the smallest n is 1, so n - 1 does not wrap.
  for (std::size_t n : {1u, 100u, 101u, 1000u, 1001u, 5000u, 5001u, 100000u}) {
    EXPECT_LT(ftp::detail::SearchProgress(n), 1.0f);
    EXPECT_LE(ftp::detail::SearchProgress(n - 1), ftp::detail::SearchProgress(n));
  }
}

TEST_F(FtpLocalListing, PatternReadsLikeTheHostEnumeration) {
  for (const char* n : {"a.txt", "b.TXT", "c.txt.bak", "d.bin", "txt"}) WriteFile(N(n), "x");
  ASSERT_TRUE(ftp_.rdir(local_, "*.txt"));
  std::vector<std::string> names = Items(ftp_.ftpfiles);
  std::sort(names.begin(), names.end());
  // Case is ignored, and .txt may be followed by a further extension, so c.txt.bak is accepted.
  // The bare name txt has no dot and is not.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.TXT", "c.txt.bak"}));
}

// ---- the allfiles cache against the keyed list it stands for ----

TEST(FilesCache, BehavesLikeTheKeyedList) {
  // The fixed seed makes every run repeat the same operations, so a failing step number can be
  // reproduced. Both containers get identical calls and must give identical answers.
  std::mt19937 random(1234);
  FilesCache cache;
  util::PathKeyedList<CacheRecord> oracle;
  // Spreads the names over seven folders: 15 gives /d1/f15, as 15 % 7 is 1.
  auto name = [&](int n) { return "/d" + std::to_string(n % 7) + "/f" + std::to_string(n); };
  for (int step = 0; step < 20000; ++step) {
    // Half of the steps add, a fifth remove by key, a tenth remove by position and a fifth look
    // up. With only 300 names, duplicates and hits are common.
    const int op = static_cast<int>(random() % 10);
    const int n = static_cast<int>(random() % 300);
    std::string key = name(n);
    // One key in five is upper case while the record keeps its lower-case path, so keys that
    // differ only in case meet in both containers.
    if (random() % 5 == 0) std::transform(key.begin(), key.end(), key.begin(), ::toupper);
    if (op < 5) {
      CacheRecord r{name(n), n, {}, n % 3 == 0};
      // Covers an empty key and a key that differs from the record's path. The cache must not
      // assume that the two agree.
      const std::string k = random() % 10 == 0 ? std::string() : (random() % 10 == 0 ? key + "#own" : key);
      ASSERT_EQ(cache.Add(r, k), oracle.Add(r, k)) << step;
    } else if (op < 7) {
      ASSERT_EQ(cache.Remove(key), oracle.Remove(key)) << step;
    } else if (op < 8) {
      // Yields 0 to Count() + 1, which includes positions outside the list. The added 2 also keeps
      // the modulus above zero when the list is empty.
      const std::size_t pos = random() % (oracle.Count() + 2);
      ASSERT_EQ(cache.RemoveAt(pos), oracle.RemoveAt(pos)) << step;
    } else {
      ASSERT_EQ(cache.Contains(key), oracle.Contains(key)) << step;
      const CacheRecord* a = cache.Find(key);
      const CacheRecord* b = oracle.Find(key);
      ASSERT_EQ(a == nullptr, b == nullptr) << step;
      if (a) {
        ASSERT_EQ(a->path, b->path);
      }
    }
    ASSERT_EQ(cache.Count(), oracle.Count());
    // The full comparison costs far more than one step, so it runs on every 97th step only.
    if (step % 97 == 0) {
      for (std::size_t pos = 0; pos <= oracle.Count() + 1; ++pos) {
        const CacheRecord* a = cache.At(pos);
        const CacheRecord* b = oracle.At(pos);
        ASSERT_EQ(a == nullptr, b == nullptr) << step << " @" << pos;
        if (a) {
          ASSERT_EQ(a->path, b->path) << step << " @" << pos;
          ASSERT_EQ(*cache.KeyAt(pos), *oracle.KeyAt(pos));
        }
      }
      // The folder walk sees exactly the folder's records, in list order.
      for (int folder = 0; folder < 7; ++folder) {
        const std::string f = "/d" + std::to_string(folder) + "/";
        std::vector<std::string> expected, actual;
        oracle.ForEach([&](const CacheRecord& r, const std::string&) {
          // A direct child starts with the folder and has no further slash after it. The test uses
          // the record's path and not its key, so records with odd keys still count.
          if (r.path.rfind(f, 0) == 0 && r.path.find('/', f.size()) == std::string::npos) expected.push_back(r.path);
        });
        cache.ForEachChild(f, [&](const CacheRecord& r) {
          actual.push_back(r.path);
          return true;
        });
        ASSERT_EQ(actual, expected) << step << " " << f;
      }
    }
  }
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_FALSE(cache.Contains(name(1)));
  int visited = 0;
  // The callback counts and returns true, so a walk that still found records after Clear would
  // visit them all.
  cache.ForEachChild("/d1/", [&](const CacheRecord&) { return ++visited > 0; });
  EXPECT_EQ(visited, 0);
}

TEST(FilesCache, ChildrenAreDirectOnlyAndExact) {
  FilesCache cache;
  cache.Add(CacheRecord{"/a/x", 1, {}, false}, "/a/x");
  cache.Add(CacheRecord{"/a/b/y", 2, {}, false}, "/a/b/y");
  cache.Add(CacheRecord{"/A/z", 3, {}, false}, "/A/z");
  // This record is a folder and must show up too: the walk does not tell folders from files.
  cache.Add(CacheRecord{"/a/w", 4, {}, true}, "/a/w");
  std::vector<std::string> seen;
  cache.ForEachChild("/a/", [&](const CacheRecord& r) {
    seen.push_back(r.path);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"/a/x", "/a/w"}));  // case-sensitive, like the replay
  seen.clear();
  cache.ForEachChild("/a/", [&](const CacheRecord& r) {
    seen.push_back(r.path);
    // Returning false ends the walk after the current record, so one of the two children is seen.
    return false;
  });
  EXPECT_EQ(seen.size(), 1u);
  // A record moved to another folder through Find no longer shows in its old folder.
  cache.Find("/a/x")->path = "/q/x";
  seen.clear();
  cache.ForEachChild("/a/", [&](const CacheRecord& r) {
    seen.push_back(r.path);
    return true;
  });
  // Only the path was changed, the key is still /a/x. The walk goes by the path as it is now, so
  // an index by folder must not rely on the path given at Add.
  EXPECT_EQ(seen, std::vector<std::string>{"/a/w"});
}

}  // namespace

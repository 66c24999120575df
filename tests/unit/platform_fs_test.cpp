// The local file system service against real temporary folders: path notation, attributes, enumeration
// patterns, file times across daylight-saving changes, the trash, folder creation and whole-file writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/modfile.h"
#include "support/profile.h"
#include "util/console_path.h"
#include "util/datetime.h"

namespace {

namespace fs = platform::fs;
using util::DateTime;

// Fixtures are made with plain POSIX and stream calls, the service is then called with
// program-notation paths, and results are checked through native calls or a second service
// function. The fixture gives its tests an empty work folder inside an isolated profile, whose
// data home also holds the trash they inspect. Path tables come first, then attributes and
// listing, times, trash, folders and whole-file writes. Time tests change the process-wide TZ
// through a scope object, so the zone must be set before a time is written and stay set until it
// is read back.
std::string P(const std::string& native) { return fs::FromNative(native); }

// Binary mode keeps the bytes unchanged, and an existing file is truncated first. The stream
// closes on return, so a stat or chmod that follows sees the full file.
void WriteNative(const std::string& native, const std::string& bytes) {
  std::ofstream out(native, std::ios::binary);
  out << bytes;
}

// A file that cannot be opened yields an empty string, so comparing the result with non-empty text
// also proves that the file exists.
std::string ReadNative(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes a native folder and relies on the default pattern. Sorting makes the result comparable as
// a whole, since the order of enumeration is not something to count on. Names the service cannot
// represent do not appear here.
std::vector<std::string> ListNative(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::Enumerate(dir)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PathMapping, ToNative) {
  // The drive letter is dropped whichever it is, and a missing root slash is supplied, so "Z:tmp"
  // becomes "/tmp". A leading double backslash stays a double slash to keep the host. Brackets and
  // "#" are ordinary characters, and text without a drive or backslashes passes through as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"Z:\\home\\me\\Sync\\x", "/home/me/Sync/x"},
      {"C:\\home\\me\\", "/home/me/"},
      {"z:\\", "/"},
      {"Z:", "/"},
      {"Z:tmp", "/tmp"},
      {"\\\\host\\share\\x", "//host/share/x"},
      {"Z:\\dev_hdd0\\game\\BLES[1]#x\\", "/dev_hdd0/game/BLES[1]#x/"},
      {"/already/native", "/already/native"},
      {"relative", "relative"},
      {"", ""},
  };
  for (const auto& [program, native] : cases) EXPECT_EQ(fs::ToNative(program), native) << program;
}

TEST(PathMapping, FromNative) {
  // An empty result is the failure signal, given for a native name that holds a backslash, because
  // that would read as a separator. A trailing slash survives, and UTF-8 bytes and a leading space
  // are carried over untouched.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/me/Sync/x", "Z:\\home\\me\\Sync\\x"},
      {"/home/me/Sync/", "Z:\\home\\me\\Sync\\"},
      {"/", "Z:\\"},
      {"//host/share/x", "\\\\host\\share\\x"},
      {"/a/b\\c", ""},  // a backslash in a native name cannot be represented
      {"\\", ""},
      {"/caf\xC3\xA9/ x", "Z:\\caf\xC3\xA9\\ x"},
  };
  for (const auto& [native, program] : cases) EXPECT_EQ(fs::FromNative(native), program) << native;
}

TEST(PathMapping, RoundTripOfNativePaths) {
  // "/tmp" and "/tmp/" must stay distinct through the round trip, because a trailing separator
  // changes what a path means to some calls. For these paths the display form equals the native
  // one.
  for (const std::string native : {"/", "/tmp", "/tmp/", "/a/b/c.txt", "//host/share/", "/x y/[z]#?"}) {
    EXPECT_EQ(fs::ToNative(fs::FromNative(native)), native);
    EXPECT_EQ(fs::ForDisplay(fs::FromNative(native)), native);
  }
}

class FsTest : public ::testing::Test {
 protected:
  // Must be declared before dir: members are initialised in this order, and dir is computed from
  // the profile's root.
  testsupport::IsolatedProfile profile;
  std::string dir = profile.Root() + "/work";
  // mkdir fails on an existing folder, so a test cannot start with leftovers. A fatal failure here
  // keeps the test body from running.
  void SetUp() override { ASSERT_EQ(mkdir(dir.c_str(), 0755), 0); }
};

TEST_F(FsTest, StatReportsAttributesSizesAndMissingPaths) {
  WriteNative(dir + "/file.bin", std::string(1234, 'x'));
  WriteNative(dir + "/.hidden", "h");
  WriteNative(dir + "/ro", "r");
  // Done after writing, since the owner could not normally open the file for writing once the
  // write bits are gone.
  chmod((dir + "/ro").c_str(), 0444);
  mkdir((dir + "/sub").c_str(), 0755);

  fs::FileInfo f = fs::Stat(P(dir + "/file.bin"));
  EXPECT_TRUE(f.exists);
  EXPECT_FALSE(f.isFolder);
  EXPECT_EQ(f.size, 1234);
  // Compared for equality, not as a bit test: an ordinary writable, visible file carries this
  // attribute and no other.
  EXPECT_EQ(f.attributes, fs::kAttrArchive);

  fs::FileInfo d = fs::Stat(P(dir + "/sub") + "\\");
  EXPECT_TRUE(d.exists);
  EXPECT_TRUE(d.isFolder);
  EXPECT_TRUE(d.attributes & fs::kAttrDirectory);
  // A folder reports zero, not the directory size that the native stat would give.
  EXPECT_EQ(d.size, 0);

  EXPECT_TRUE(fs::Stat(P(dir + "/.hidden")).attributes & fs::kAttrHidden);
  EXPECT_TRUE(fs::Stat(P(dir + "/ro")).attributes & fs::kAttrReadOnly);
  EXPECT_FALSE(fs::Stat(P(dir + "/file.bin")).attributes & fs::kAttrHidden);

  EXPECT_FALSE(fs::Stat(P(dir + "/missing")).exists);
  // Here a file stands where a folder is needed, which the system reports differently from a
  // missing name. Both must come out as not existing.
  EXPECT_FALSE(fs::Stat(P(dir + "/file.bin/below")).exists);
  EXPECT_FALSE(platform::modfile::PathExists(P(dir + "/missing")));
  EXPECT_FALSE(platform::modfile::PathExists(""));
  EXPECT_TRUE(platform::modfile::PathExists(P(dir + "/sub")));
  EXPECT_TRUE(platform::modfile::PathExists(P(dir + "/file.bin")));
}

TEST_F(FsTest, SizesAboveFourGigabytes) {
  const std::string big = dir + "/big.img";
  int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The value is 5368709127. Cut to 32 bits it would read 1073741831, so a narrow size anywhere on
  // the way shows up as a mismatch.
  const off_t size = (5LL << 30) + 7;  // sparse
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
  EXPECT_EQ(fs::Stat(P(big)).size, size);
  auto entries = fs::Enumerate(P(dir) + "\\", "*.img");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].info.size, size);
}

TEST_F(FsTest, EnumeratePatterns) {
  // Five of these six names can be represented. The one with the backslash is there to be skipped
  // and counted.
  for (const char* f : {"a.txt", "b.TXT", "noext", ".hidden", "back\\slash", "two.dots.x"}) WriteNative(dir + "/" + f, f);
  mkdir((dir + "/dir.d").c_str(), 0755);
  mkdir((dir + "/folder").c_str(), 0755);

  struct Case {
    std::string pattern;
    std::set<std::string> names;
  };
  const std::set<std::string> all = {"a.txt", "b.TXT", "noext", ".hidden", "two.dots.x", "dir.d", "folder"};
  // "*.*" and the empty pattern mean everything, even names without a dot, while "*." selects only
  // names without one. Matching is case-sensitive, so "*.txt" leaves out "b.TXT". "*" includes
  // hidden names, and "*.*.*" asks for two real dots, which only "two.dots.x" has.
  const Case cases[] = {
      {"*", all},
      {"*.*", all},
      {"", all},
      {"*.", {"noext", "folder"}},
      {"*.txt", {"a.txt"}},
      {"*.TXT", {"b.TXT"}},
      {"?older", {"folder"}},
      {"[ab].*", {"a.txt", "b.TXT"}},
      {".*", {".hidden"}},
      {"*.*.*", {"two.dots.x"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    // Starts at a value no count can have, so the later check also proves that Enumerate wrote to
    // it.
    int skipped = -1;
    std::set<std::string> got;
    for (const auto& e : fs::Enumerate(P(dir) + "\\", c.pattern, &skipped)) {
      // The set would silently swallow a name listed twice, so the insert result is checked.
      EXPECT_TRUE(got.insert(e.name).second) << e.name;
      EXPECT_TRUE(e.info.exists);
      EXPECT_EQ(e.info.isFolder, e.name == "dir.d" || e.name == "folder") << e.name;
      EXPECT_EQ((e.info.attributes & fs::kAttrDirectory) != 0, e.info.isFolder);
      EXPECT_EQ((e.info.attributes & fs::kAttrHidden) != 0, e.name == ".hidden");
    }
    EXPECT_EQ(got, c.names) << "pattern " << c.pattern;
    // The count does not depend on the pattern: it is 1 even for "nothing", which matches no
    // entry.
    EXPECT_EQ(skipped, 1) << "pattern " << c.pattern;  // "back\slash" cannot be represented
  }
  EXPECT_TRUE(fs::Enumerate(P(dir + "/missing"), "*").empty());
  // The folder may be given with or without its trailing separator, in either notation.
  EXPECT_EQ(fs::Enumerate(P(dir), "*").size(), all.size());
  EXPECT_EQ(fs::Enumerate(dir, "*").size(), all.size());
}

// Entries and Lstat describe a link itself, so no walk follows one; Stat follows and still says it was a link.
TEST_F(FsTest, SymbolicLinksAreEntriesOfTheirOwn) {
  WriteNative(dir + "/file.bin", std::string(300, 'x'));
  mkdir((dir + "/sub").c_str(), 0755);
  // Link targets are relative and resolve against the folder holding the link, not the working
  // directory of the test.
  ASSERT_EQ(symlink("file.bin", (dir + "/to-file").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir + "/to-folder").c_str()), 0);
  // Points at its own folder, so a recursive walk that followed links would come back here again
  // and again.
  ASSERT_EQ(symlink(".", (dir + "/loop").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir + "/dangling").c_str()), 0);

  struct Case {
    std::string name;
    bool isLink, isFolder;
    std::int64_t size;
  };
  // A link is listed as neither folder nor sized item: "to-file" shows 0, not the 300 bytes of its
  // target, and "to-folder" lacks the directory attribute.
  const Case entries[] = {{"file.bin", false, false, 300}, {"sub", false, true, 0},    {"to-file", true, false, 0},
                          {"to-folder", true, false, 0},   {"loop", true, false, 0},   {"dangling", true, false, 0}};
  std::map<std::string, fs::FileInfo> listed;
  for (const auto& e : fs::Enumerate(P(dir) + "\\", "*")) listed[e.name] = e.info;
  // Must hold before the loop, because listed[c.name] would insert an empty record for an absent
  // name. With the count equal, the exists check exposes a wrong name.
  ASSERT_EQ(listed.size(), std::size(entries));
  for (const Case& c : entries) {
    SCOPED_TRACE(c.name);
    // Enumerate and Lstat have to agree, so one set of expectations is applied to the results of
    // both.
    for (const fs::FileInfo& info : {listed[c.name], fs::Lstat(P(dir + "/" + c.name))}) {
      EXPECT_TRUE(info.exists);
      EXPECT_EQ(info.isLink, c.isLink);
      EXPECT_EQ(info.isFolder, c.isFolder);
      EXPECT_EQ((info.attributes & fs::kAttrDirectory) != 0, c.isFolder);
      EXPECT_EQ(info.size, c.size);
    }
  }
  // Stat names the target, and keeps the news that the last element was a link.
  const fs::FileInfo file = fs::Stat(P(dir + "/to-file"));
  EXPECT_TRUE(file.isLink);
  EXPECT_FALSE(file.isFolder);
  EXPECT_EQ(file.size, 300);
  const fs::FileInfo folder = fs::Stat(P(dir + "/to-folder"));
  EXPECT_TRUE(folder.isLink);
  EXPECT_TRUE(folder.isFolder);
  // There is no target to describe, so following the link fails, yet the path must not be reported
  // as free.
  EXPECT_TRUE(fs::Stat(P(dir + "/dangling")).exists) << "a dangling link is still an entry";
  EXPECT_FALSE(fs::Stat(P(dir + "/file.bin")).isLink);
  // The trailing slash makes the system resolve the link before it looks at the last element, so
  // the link itself is no longer what is examined.
  EXPECT_FALSE(fs::Stat(P(dir + "/to-folder/")).isLink) << "with a separator the path names the folder";
  EXPECT_FALSE(fs::Lstat(P(dir + "/missing")).exists);
}

TEST_F(FsTest, EnumerationReportsModificationTimesAsLocalTime) {
  WriteNative(dir + "/t", "t");
  // Month, day, hour, minute and second are all different, so two swapped fields cannot go
  // unnoticed.
  const DateTime when = DateTime::FromCivil(2021, 6, 5, 4, 3, 2);
  ASSERT_TRUE(fs::SetFileTimes(P(dir + "/t"), when));
  auto entries = fs::Enumerate(P(dir), "t");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].info.modified, when);
}

// Sets TZ for one test and puts the old value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The text is copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library reread TZ, so that later local-time conversions use the new zone.
    tzset();
  }
  ~ZoneScope() {
    // A variable that was unset is removed again, not set to empty text, since the two can select
    // different zones.
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Without a value, TZ was not set when the scope began.
  std::optional<std::string> old_;
};

// Reads the time past the service, as raw UTC seconds. Failure gives -1, which is none of the
// instants the tests expect.
std::time_t MTime(const std::string& native) {
  struct stat st{};
  return stat(native.c_str(), &st) == 0 ? st.st_mtime : -1;
}

std::time_t ATime(const std::string& native) {
  struct stat st{};
  return stat(native.c_str(), &st) == 0 ? st.st_atime : -1;
}

TEST_F(FsTest, SetFileDateTimeGivesTheUtcInstantOfTheLocalTime) {
  ZoneScope zone("Europe/Berlin");
  const std::string file = dir + "/f";
  WriteNative(file, "x");
  struct Case {
    DateTime local;
    // Holds more than one value when the clock shows the same local time twice.
    std::vector<std::time_t> instants;  // any of these
  };
  // Noon on 15 January is 11:00 UTC, while noon on 1 July is 10:00 UTC. On 31 March 01:59:59 and
  // 03:00:00 are adjacent seconds, 1711846799 and 1711846800. On 27 October 02:30 has two instants
  // 3600 seconds apart, and either is accepted. Midnight on 1 January 1970 lies an hour before the
  // epoch, so negative times must work too.
  const Case cases[] = {
      {DateTime::FromCivil(2024, 1, 15, 12, 0, 0), {1705316400}},            // CET, UTC+1
      {DateTime::FromCivil(2024, 7, 1, 12, 0, 0), {1719828000}},             // CEST, UTC+2
      {DateTime::FromCivil(2024, 3, 31, 1, 59, 59), {1711846799}},           // last second of winter time
      {DateTime::FromCivil(2024, 3, 31, 3, 0, 0), {1711846800}},             // first second of summer time
      {DateTime::FromCivil(2024, 10, 27, 2, 30, 0), {1729989000, 1729992600}},  // occurs twice
      {DateTime::FromCivil(1970, 1, 1, 0, 0, 0), {-3600}},
      {DateTime::FromCivil(2040, 2, 29, 23, 59, 59), {2214169199}},         // beyond 32-bit seconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local.ToIso());
    platform::modfile::SetFileDateTime(P(file), c.local);
    std::time_t m = MTime(file);
    EXPECT_NE(std::find(c.instants.begin(), c.instants.end(), m), c.instants.end()) << m;
    // Access time is set along with modification time, to the same instant.
    EXPECT_EQ(ATime(file), m);
    EXPECT_EQ(fs::Stat(P(file)).modified, c.local);
  }
}

// Whether any instant reads as this civil time in the current zone (brute force over quarter hours).
bool LocalTimeExists(const DateTime& local) {
  // The fields are first read as if they were UTC, then shifted by each candidate offset and
  // converted back to local time. For Berlin on 2024-03-31 at 02:30, offset 3600 reads as 03:30
  // and offset 7200 as 01:30. No other offset gives 02:30 either, so the time does not exist.
  DateTime::Fields f = local.Civil();
  std::tm utc{};
  // std::tm counts years from 1900 and months from 0; the conversion back below undoes both.
  utc.tm_year = f.year - 1900;
  utc.tm_mon = f.month - 1;
  utc.tm_mday = f.day;
  utc.tm_hour = f.hour;
  utc.tm_min = f.minute;
  utc.tm_sec = f.second;
  std::time_t asUtc = timegm(&utc);
  // Steps of 900 seconds reach half-hour and quarter-hour zones, such as Lord Howe's 10:30. The
  // range from -14 to +14 hours makes 113 candidates.
  for (long offset = -14 * 3600; offset <= 14 * 3600; offset += 900) {
    std::time_t t = asUtc - offset;
    std::tm l{};
    localtime_r(&t, &l);
    if (DateTime::FromCivil(l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec) == local)
      return true;
  }
  return false;
}

// The date is the local calendar day in that zone, the one whose 24 hours are sampled.
struct DstDay {
  const char* zone;
  int year, month, day;
  bool skipsTime;  // clocks go forward that day
};

// Every ten minutes of the days with a change: a time that exists reads back unchanged; one that the change
// skips still gives the file a time within the skipped span's length.
TEST_F(FsTest, TimesReadBackUnchangedAcrossDaylightSavingChanges) {
  const DstDay days[] = {
      {"Europe/Berlin", 2024, 3, 31, true},
      {"Europe/Berlin", 2024, 10, 27, false},
      {"Australia/Lord_Howe", 2024, 4, 7, false},  // back by half an hour
      {"Australia/Lord_Howe", 2024, 10, 6, true},
      {"America/Sao_Paulo", 2018, 11, 4, true},    // midnight skipped
      {"America/Sao_Paulo", 2019, 2, 16, false},   // the last hour of the day twice
  };
  const std::string file = dir + "/dst";
  WriteNative(file, "x");
  for (const DstDay& d : days) {
    // Built anew for each day, so the previous zone is restored before the next one is set.
    ZoneScope zone(d.zone);
    int skipped = 0;
    for (int minute = 0; minute < 24 * 60; minute += 10) {
      // The constant 7 seconds shows that seconds survive. Ten-minute steps give 144 samples a
      // day, three of which fall into Lord Howe's half-hour gap and six into Berlin's full hour.
      DateTime local = DateTime::FromCivil(d.year, d.month, d.day, minute / 60, minute % 60, 7);
      SCOPED_TRACE(std::string(d.zone) + " " + local.ToIso());
      ASSERT_TRUE(fs::SetFileTimes(P(file), local));
      DateTime back = fs::Stat(P(file)).modified;
      if (LocalTimeExists(local)) {
        ASSERT_EQ(back, local);
      } else {
        ++skipped;
        // For a skipped 02:30 in Berlin, both 01:30 and 03:30 are acceptable, and each is exactly
        // 3600 seconds away.
        EXPECT_LE(std::abs(back.seconds - local.seconds), 3600);
      }
    }
    // Guards the test itself: if the zone had not taken effect, the days marked as skipping would
    // count no missing times and fail here.
    EXPECT_EQ(skipped > 0, d.skipsTime) << d.zone << " " << d.month;
  }
}

TEST_F(FsTest, SetFileDateTimeOnMissingPathCreatesNothing) {
  const std::string missing = dir + "/not-there";
  // Nothing is returned to the caller here, so the check that follows looks for a file created by
  // mistake. The direct call below reports the failure.
  platform::modfile::SetFileDateTime(P(missing), DateTime::FromCivil(2020, 1, 1));
  EXPECT_NE(access(missing.c_str(), F_OK), 0);
  EXPECT_FALSE(fs::SetFileTimes(P(missing), DateTime::FromCivil(2020, 1, 1)));
}

TEST_F(FsTest, SetFileDateTimeOnFolder) {
  mkdir((dir + "/sub").c_str(), 0755);
  const DateTime when = DateTime::FromCivil(2019, 12, 24, 18, 0, 0);
  // The trailing separator must not prevent the folder's own time from being set.
  platform::modfile::SetFileDateTime(P(dir + "/sub") + "\\", when);
  EXPECT_EQ(fs::Stat(P(dir + "/sub")).modified, when);
}

// Lists the "files" half of the trash, where the items themselves lie. Each has a matching record
// in the "info" folder beside it.
std::vector<std::string> TrashedNames(const testsupport::IsolatedProfile& profile) {
  return ListNative(profile.DataHome() + "/Trash/files");
}

TEST_F(FsTest, TrashMovesFilesAndFoldersIntoTheUserTrash) {
  const std::string file = dir + "/victim.txt";
  WriteNative(file, "precious");
  // Zero means success, unlike the true-on-success functions of the service.
  ASSERT_EQ(platform::modfile::DeleteToRecycleBin(P(file)), 0);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  auto names = TrashedNames(profile);
  ASSERT_EQ(names.size(), 1u);
  // The item is found through its listed name, because the trash may store it under a name other
  // than its own.
  EXPECT_EQ(ReadNative(profile.DataHome() + "/Trash/files/" + names[0]), "precious");
  std::string info = ReadNative(profile.DataHome() + "/Trash/info/" + names[0] + ".trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  EXPECT_NE(info.find("Path=" + file), std::string::npos) << info;

  // The same name again is kept beside the first, never over it.
  WriteNative(file, "second");
  ASSERT_EQ(fs::MoveToTrash(P(file)), 0);
  names = TrashedNames(profile);
  ASSERT_EQ(names.size(), 2u);
  std::set<std::string> contents;
  // Contents are compared as a set, so the test does not depend on how the second copy is named or
  // on listing order.
  for (const auto& n : names) contents.insert(ReadNative(profile.DataHome() + "/Trash/files/" + n));
  EXPECT_EQ(contents, (std::set<std::string>{"precious", "second"}));

  // A folder goes with its contents, also when given with a trailing separator.
  mkdir((dir + "/tree").c_str(), 0755);
  WriteNative(dir + "/tree/inner", "i");
  ASSERT_EQ(platform::modfile::DeleteToRecycleBin(P(dir + "/tree") + "\\"), 0);
  EXPECT_NE(access((dir + "/tree").c_str(), F_OK), 0);
  // The folder adds one entry to the two files; its inner file is not trashed separately.
  EXPECT_EQ(TrashedNames(profile).size(), 3u);
}

TEST_F(FsTest, TrashCreatesAMissingDataFolderInsteadOfATrashAtTheTop) {
  const std::string dataHome = profile.Root() + "/fresh/share";
  // Replaces the profile's data home for this test. Neither "fresh" nor "share" exists yet, so the
  // whole chain has to be created.
  setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
  const std::string file = dir + "/x";
  WriteNative(file, "x");
  ASSERT_EQ(fs::MoveToTrash(P(file)), 0);
  EXPECT_EQ(ListNative(dataHome + "/Trash/files").size(), 1u);
}

TEST_F(FsTest, FailedTrashKeepsTheItemAndReportsACode) {
  const std::string file = dir + "/keep.txt";
  WriteNative(file, "keep me");
  // A trash whose information folder is a file cannot take the item.
  ASSERT_EQ(mkdir((profile.DataHome() + "/Trash").c_str(), 0700), 0);
  WriteNative(profile.DataHome() + "/Trash/info", "not a folder");
  EXPECT_NE(platform::modfile::DeleteToRecycleBin(P(file)), 0);
  EXPECT_EQ(ReadNative(file), "keep me");
  // A failed attempt must not leave a copy in the trash either.
  EXPECT_TRUE(TrashedNames(profile).empty());

  // A trash that is itself a file.
  unlink((profile.DataHome() + "/Trash/info").c_str());
  // The result is ignored, since the failed attempt may or may not have created this folder. It
  // has to be gone before the trash folder can be removed.
  rmdir((profile.DataHome() + "/Trash/files").c_str());
  rmdir((profile.DataHome() + "/Trash").c_str());
  WriteNative(profile.DataHome() + "/Trash", "not a folder");
  EXPECT_NE(fs::MoveToTrash(P(file)), 0);
  EXPECT_EQ(ReadNative(file), "keep me");

  EXPECT_NE(platform::modfile::DeleteToRecycleBin(P(dir + "/missing")), 0);
}

TEST(ShellFileOperation, OnlyTrashingIsOffered) {
  testsupport::IsolatedProfile profile;
  const std::string a = profile.Root() + "/a", b = profile.Root() + "/b";
  WriteNative(a, "a");
  WriteNative(b, "b");
  // Entries are separated by one NUL and the list ends with two. The counted constructor is needed
  // because a "\0" literal would add nothing to the string.
  std::string list = P(a) + std::string(1, '\0') + P(b) + std::string(2, '\0');
  // Without allow-undo the operation would destroy; it is refused and nothing is touched.
  EXPECT_NE(platform::modfile::ShellFileOperation(list, "", platform::modfile::kFoDelete, platform::modfile::kFofSilent | platform::modfile::kFofNoConfirmation), 0);
  // Allow-undo alone is not enough: another operation code is refused as well.
  EXPECT_NE(platform::modfile::ShellFileOperation(list, "", 1, platform::modfile::kFofAllowUndo), 0);
  EXPECT_EQ(ReadNative(a), "a");
  EXPECT_EQ(ReadNative(b), "b");
  // One call handles the whole list, so both files have to leave their places and appear in the
  // trash.
  EXPECT_EQ(platform::modfile::ShellFileOperation(list, "", platform::modfile::kFoDelete, 0x54), 0);
  EXPECT_NE(access(a.c_str(), F_OK), 0);
  EXPECT_NE(access(b.c_str(), F_OK), 0);
  EXPECT_EQ(ListNative(profile.DataHome() + "/Trash/files").size(), 2u);
}

TEST_F(FsTest, MakeSureDirectoryPathExistsCreatesUpToTheLastSeparator) {
  const std::string base = P(dir);
  // The text after the last separator is taken as a file name and is not created.
  EXPECT_TRUE(fs::MakeSureDirectoryPathExists(base + "\\a\\b\\c\\file.txt"));
  EXPECT_TRUE(fs::Stat(base + "\\a\\b\\c").isFolder);
  EXPECT_FALSE(fs::Stat(base + "\\a\\b\\c\\file.txt").exists);

  // With a trailing separator nothing is left over as a file name, so "y" itself is created.
  EXPECT_TRUE(fs::MakeSureDirectoryPathExists(base + "\\x\\y\\"));
  EXPECT_TRUE(fs::Stat(base + "\\x\\y").isFolder);
  EXPECT_TRUE(fs::MakeSureDirectoryPathExists(base + "\\x\\y\\"));  // already there

  WriteNative(dir + "/plain", "p");
  // A file in the middle of the path stops the creation and is not replaced by a folder.
  EXPECT_FALSE(fs::MakeSureDirectoryPathExists(base + "\\plain\\below\\f"));
  EXPECT_FALSE(fs::Stat(base + "\\plain\\below").exists);
}

TEST_F(FsTest, CreateFolderRenameRemoveAndFreeBytes) {
  const std::string base = P(dir);
  EXPECT_TRUE(fs::CreateFolder(base + "\\new\\"));
  EXPECT_TRUE(fs::CreateFolder(base + "\\new"));  // exists as a folder
  // Only one level is created, unlike MakeSureDirectoryPathExists, so a missing parent is a
  // failure.
  EXPECT_FALSE(fs::CreateFolder(base + "\\no\\such\\parent"));
  WriteNative(dir + "/f", "f");
  // An existing name counts as success only when it is a folder.
  EXPECT_FALSE(fs::CreateFolder(base + "\\f"));

  WriteNative(dir + "/from", "from");
  WriteNative(dir + "/to", "old target");
  // An existing target is replaced. The second attempt further down fails because the source has
  // moved away.
  EXPECT_TRUE(fs::RenameFile(base + "\\from", base + "\\to"));
  EXPECT_EQ(ReadNative(dir + "/to"), "from");
  EXPECT_FALSE(fs::RenameFile(base + "\\from", base + "\\to"));

  EXPECT_TRUE(fs::RemoveFile(base + "\\to"));
  EXPECT_FALSE(fs::RemoveFile(base + "\\to"));
  EXPECT_FALSE(fs::RemoveFile(base + "\\new"));  // folders are not files

  EXPECT_GT(fs::FreeBytes(base), 0);
  // A failure gives -1, which keeps it distinct from a full disk with 0 bytes free.
  EXPECT_EQ(fs::FreeBytes(base + "\\missing\\"), -1);
}

TEST_F(FsTest, WholeFileReadAndWrite) {
  const std::string native = dir + "/data.bin";
  // The length 7 is given because the text starts with a NUL, at which a plain conversion would
  // stop. The high byte and the line ending would reveal any text translation.
  const std::string bytes = std::string("\0\x01\xFFzz\r\n", 7) + std::string(200000, 'q');
  ASSERT_TRUE(fs::WriteWholeFile(P(native), bytes));
  std::string back;
  ASSERT_TRUE(fs::ReadWholeFile(P(native), back));
  EXPECT_EQ(back, bytes);
  // Writing nothing must leave an empty file. The buffer still holds 200007 bytes, so the read
  // that follows also has to replace its contents, not append.
  ASSERT_TRUE(fs::WriteWholeFile(P(native), ""));
  ASSERT_TRUE(fs::ReadWholeFile(P(native), back));
  EXPECT_EQ(back, "");

  // A failed read must clear the buffer, so a caller cannot mistake old contents for the file's.
  back = "stale";
  EXPECT_FALSE(fs::ReadWholeFile(P(dir + "/missing"), back));
  EXPECT_EQ(back, "");
  EXPECT_FALSE(fs::ReadWholeFile(P(dir), back));
  EXPECT_FALSE(fs::WriteWholeFile(P(dir + "/no/such/folder/f"), "x"));
  EXPECT_FALSE(fs::WriteWholeFile(P(dir), "x"));
}

TEST_F(FsTest, WholeFileWriteReplacesAtomically) {
  const std::string native = dir + "/doc.sfo";
  WriteNative(native, "old contents");
  // The replacement is a new file, so these permissions survive only if they are carried over to
  // it.
  chmod(native.c_str(), 0640);
  struct stat before{};
  ASSERT_EQ(stat(native.c_str(), &before), 0);
  // A reader that opened the old file keeps seeing it whole: the new file is a different one put in its place.
  int reader = open(native.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  ASSERT_TRUE(fs::WriteWholeFile(P(native), "new contents, longer than the old"));

  struct stat after{};
  ASSERT_EQ(stat(native.c_str(), &after), 0);
  // The open reader keeps the old inode alive, so its number cannot be reused and a different
  // number proves a different file.
  EXPECT_NE(after.st_ino, before.st_ino);
  // The mask removes the file type bits and leaves the permission bits.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  char buf[64] = {};
  ssize_t n = read(reader, buf, sizeof buf);
  close(reader);
  // A failed read returns -1, which would turn into a huge length if it were converted directly.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "old contents");
  EXPECT_EQ(ReadNative(native), "new contents, longer than the old");
  // No temporary file is left beside it.
  EXPECT_EQ(ListNative(dir), (std::vector<std::string>{"doc.sfo"}));
}

TEST(ParentFolder, Table) {
  // The result keeps its final separator, so a path that already ends in one comes back unchanged,
  // and a bare name gives an empty string. With a drive letter the backslash separates as well.
  // Without one it belongs to the name, so "/dev_hdd0/a\b" splits after "/dev_hdd0/".
  const std::pair<std::string, std::string> cases[] = {
      {"/dev_hdd0/home", "/dev_hdd0/"},
      {"/dev_hdd0/home/", "/dev_hdd0/home/"},
      {"name", ""},
      {"", ""},
      {"Z:\\a\\b.txt", "Z:\\a\\"},
      {"Z:\\a/b\\c", "Z:\\a/b\\"},
      {"/a/b?x=/c/d", "/a/b?x=/c/"},  // "?" is part of a name
      {"Z:\\Why?\\f.dat", "Z:\\Why?\\"},
      {"name?q=/x", "name?q=/"},
      {"/dev_hdd0/a\\b", "/dev_hdd0/"},  // a console path splits at "/" only
      {"http://host/dir/page?id=1", "http://host/dir/"},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(util::ParentFolder(path), parent) << path;
}

}  // namespace

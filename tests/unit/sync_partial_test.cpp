// The record of a cut-off transfer's part: when a fetch or send may go on from it, and its rows in the state
// database (also in a database written before the table existed).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "support/servers.h"
#include "sync/partial.h"
#include "sync/state_db.h"

namespace {

using namespace tsync;

// A fetch cut off in a copy of 1000 bytes, 400 of them checked and hashed. The tests below change
// single fields of it, so each refusal can be put down to one difference.
PartialRow FetchRow() {
  PartialRow row;
  row.path = "/dev_hdd0/GAMES/X/big.pkg";
  row.way = PartialRow::Way::Fetch;
  row.part = "Z:\\b\\dev_hdd0\\GAMES\\X\\.big.pkg.tessaly-part";
  row.consoleSize = 1000;
  row.consoleExact = 1700000000;
  row.exactToSecond = true;
  row.checked = 400;
  row.checkedHash = std::string(32, 'h');
  return row;
}

// FetchResumeAt answers with the byte to go on from, and 0 means fetching from the start. Every
// condition has to hold at once: a fetch's record of this very part, the same console size and
// time, a hash, and a checked length that lies within the part.
TEST(SyncPartial, AFetchGoesOnOnlyFromAPartOfTheVerySameConsoleCopy) {
  const PartialRow row = FetchRow();
  const std::string part = row.part;
  struct Case {
    const char* what;
    std::optional<PartialRow> row;
    std::string part;
    std::int64_t partSize;
    std::int64_t consoleSize;
    std::optional<std::int64_t> exact;
    bool toSecond;
    std::int64_t from;
  };
  PartialRow send = row;
  send.way = PartialRow::Way::Send;
  PartialRow minutes = row;
  // Only the precision changes here, the time itself stays 1700000000. It must be the same then
  // and now: a time to the minute can't confirm one known to the second, even when the numbers
  // agree.
  minutes.exactToSecond = false;
  PartialRow unchecked = row;
  unchecked.checked = 0;
  unchecked.checkedHash.clear();
  PartialRow noHash = row;
  noHash.checkedHash.clear();
  PartialRow checkedAll = row;
  checkedAll.checked = 1000;
  // A part of 700 bytes goes on from 400, not 700, since the hash covers only the first 400; the
  // 300 after them are fetched again. At 399 bytes the part is shorter than what the hash covers,
  // so nothing of it can be confirmed. A part of 1000 or 1200 bytes leaves nothing to go on to,
  // and starts over as well.
  const Case cases[] = {
      {"the same copy", row, part, 400, 1000, 1700000000, true, 400},
      {"bytes after the last checked ones", row, part, 700, 1000, 1700000000, true, 400},
      {"fewer bytes than were checked", row, part, 399, 1000, 1700000000, true, 0},
      {"nothing checked yet", unchecked, part, 400, 1000, 1700000000, true, 0},
      {"no hash of the checked bytes", noHash, part, 400, 1000, 1700000000, true, 0},
      {"every byte checked", checkedAll, part, 1000, 1000, 1700000000, true, 0},
      {"no record", std::nullopt, part, 400, 1000, 1700000000, true, 0},
      {"another size now", row, part, 400, 1001, 1700000000, true, 0},
      {"another time now", row, part, 400, 1000, 1700000001, true, 0},
      {"no exact time now", row, part, 400, 1000, std::nullopt, true, 0},
      {"the time to the minute only now", row, part, 400, 1000, 1700000000, false, 0},
      {"to the minute then and now", minutes, part, 400, 1000, 1700000000, false, 400},
      {"another part's record", row, part + "x", 400, 1000, 1700000000, true, 0},
      {"a send's record", send, part, 400, 1000, 1700000000, true, 0},
      {"an empty part", row, part, 0, 1000, 1700000000, true, 0},
      {"a part as long as the copy", row, part, 1000, 1000, 1700000000, true, 0},
      {"a part longer than the copy", row, part, 1200, 1000, 1700000000, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FetchResumeAt(c.row, c.part, c.partSize, c.consoleSize, c.exact, c.toSecond), c.from) << c.what;
  }
}

// For a send it is the PC's copy that must not have changed, so size and time to the nanosecond
// are compared with the record. The answer is only yes or no; unlike FetchResumeAt it gives no
// position.
TEST(SyncPartial, ASendGoesOnOnlyWhileThePcCopyIsAsItWas) {
  PartialRow row;
  row.path = "/dev_hdd0/x/big.pkg";
  row.way = PartialRow::Way::Send;
  row.part = "/dev_hdd0/x/.big.pkg.tessaly-part";
  row.localSize = 5000;
  row.localMtimeNs = 1700000000123456789LL;
  EXPECT_TRUE(SendMayResume(row, row.part, 5000, row.localMtimeNs));
  EXPECT_FALSE(SendMayResume(row, row.part, 5001, row.localMtimeNs)) << "another size";
  EXPECT_FALSE(SendMayResume(row, row.part, 5000, row.localMtimeNs + 1)) << "touched";
  EXPECT_FALSE(SendMayResume(row, row.part + "x", 5000, row.localMtimeNs)) << "another part";
  EXPECT_FALSE(SendMayResume(std::nullopt, row.part, 5000, row.localMtimeNs)) << "no record";
  // Path, part, size and time all still match, so the way alone is what refuses this one.
  PartialRow fetch = row;
  fetch.way = PartialRow::Way::Fetch;
  EXPECT_FALSE(SendMayResume(fetch, row.part, 5000, row.localMtimeNs)) << "a fetch's record";
}

TEST(SyncPartial, TheSizeFromWhichPartsAreKeptCanBeLoweredForTests) {
  const char* before = std::getenv("TESSALY_RESUME_FROM");
  // The text is copied before the variable is touched, because the pointer from getenv may no
  // longer hold once the environment changes. After that the pointer serves only to tell whether
  // the variable was set.
  std::string kept = before ? before : "";
  ::unsetenv("TESSALY_RESUME_FROM");
  EXPECT_EQ(ResumeFrom(), kResumeFrom);
  EXPECT_EQ(kResumeFrom, 64LL * 1024 * 1024);
  ::setenv("TESSALY_RESUME_FROM", "4096", 1);
  EXPECT_EQ(ResumeFrom(), 4096);
  // Anything but a whole positive number falls back to the built-in size; "12k" must not be read
  // as 12.
  for (const char* bad : {"", "x", "-5", "0", "12k"}) {
    ::setenv("TESSALY_RESUME_FROM", bad, 1);
    EXPECT_EQ(ResumeFrom(), kResumeFrom) << bad;
  }
  // The environment belongs to the whole process, so it is put back for the tests that run after
  // this one.
  if (before)
    ::setenv("TESSALY_RESUME_FROM", kept.c_str(), 1);
  else
    ::unsetenv("TESSALY_RESUME_FROM");
}

// A row's key is its path together with its way, so a fetch and a send of the same file stand side
// by side. The test takes an older state through opening, then follows two such rows through
// writing, checking, replacing and dropping.
TEST(SyncPartial, RowsRoundTripOnePerFileAndWayAndAnOlderStateGainsTheirTable) {
  testsupport::TempDir dir;
  const std::string folder = platform::fs::FromNative(dir.path());
  {
    // The inner block closes the database before plain SQLite changes the same file.
    auto fresh = StateDb::Open(folder, nullptr);
    ASSERT_TRUE(fresh);
  }
  // Back to what schema 4 wrote: no table of parts.
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() + "/.tessaly/state.sqlite").c_str(), &old), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(old, "DROP TABLE partial; PRAGMA user_version=4;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(old);
  {
    std::string note;
    // Opened to read, a state without the table has to answer with no rows rather than fail.
    auto read = StateDb::OpenToRead(folder, &note);
    ASSERT_TRUE(read) << note;
    EXPECT_FALSE(read->Partial("/a", PartialRow::Way::Fetch)) << "none in a state before them";
    EXPECT_TRUE(read->Partials().empty());
  }
  std::string note;
  auto db = StateDb::Open(folder, &note);
  ASSERT_TRUE(db) << note;
  PartialRow fetch = FetchRow();
  // FetchRow says true, so false here shows that the field is really stored and read back.
  fetch.exactToSecond = false;
  fetch.startedAt = 1700000500;
  ASSERT_TRUE(db->PutPartial(fetch));
  PartialRow send;
  send.path = fetch.path;
  send.way = PartialRow::Way::Send;
  send.part = "/dev_hdd0/GAMES/X/.big.pkg.tessaly-part";
  send.localSize = 77;
  send.localMtimeNs = 1700000000123456789LL;
  ASSERT_TRUE(db->PutPartial(send));
  auto back = db->Partial(fetch.path, PartialRow::Way::Fetch);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->part, fetch.part);
  EXPECT_EQ(back->consoleSize, 1000);
  EXPECT_EQ(back->consoleExact, 1700000000);
  EXPECT_FALSE(back->exactToSecond);
  EXPECT_EQ(back->startedAt, 1700000500);
  EXPECT_EQ(back->checked, 400);
  EXPECT_EQ(back->checkedHash, fetch.checkedHash);
  // Only the checked length and its hash move on, from 400 to 700. The call takes no way, as
  // checked bytes belong to a fetch.
  ASSERT_TRUE(db->CheckedPartial(fetch.path, 700, std::string(32, 'k')));
  back = db->Partial(fetch.path, PartialRow::Way::Fetch);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->checked, 700);
  EXPECT_EQ(back->checkedHash, std::string(32, 'k'));
  EXPECT_EQ(back->consoleSize, 1000) << "the rest of the row stays";
  auto sent = db->Partial(send.path, PartialRow::Way::Send);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->part, send.part);
  EXPECT_EQ(sent->localSize, 77);
  EXPECT_EQ(sent->localMtimeNs, send.localMtimeNs);
  EXPECT_NE(sent->startedAt, 0) << "started now when not said";
  EXPECT_EQ(db->Partials().size(), 2u);
  // A new part of the same file and way replaces the old row.
  fetch.consoleSize = 2000;
  ASSERT_TRUE(db->PutPartial(fetch));
  EXPECT_EQ(db->Partial(fetch.path, PartialRow::Way::Fetch)->consoleSize, 2000);
  EXPECT_EQ(db->Partials().size(), 2u);
  ASSERT_TRUE(db->DropPartial(fetch.path, PartialRow::Way::Fetch));
  EXPECT_FALSE(db->Partial(fetch.path, PartialRow::Way::Fetch));
  EXPECT_TRUE(db->Partial(send.path, PartialRow::Way::Send)) << "the other way stays";
  // Another console: what was learnt of this one's copies goes, parts' records too.
  ASSERT_TRUE(db->ForgetConsole());
  EXPECT_TRUE(db->Partials().empty());
}

// A part recorded before its bytes were checked as they came (a state of schema 5) is not gone on from: it is
// not known which of its bytes reached the disk.
TEST(SyncPartial, APartRecordedBeforeCheckpointsIsNotGoneOn) {
  testsupport::TempDir dir;
  const std::string folder = platform::fs::FromNative(dir.path());
  {
    auto fresh = StateDb::Open(folder, nullptr);
    ASSERT_TRUE(fresh);
  }
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() + "/.tessaly/state.sqlite").c_str(), &old), SQLITE_OK);
  // This table has no columns for the checked length or its hash. The path is cast because SQLite
  // never finds a text equal to a blob, and the column's paths are blobs.
  ASSERT_EQ(sqlite3_exec(old,
                         "DROP TABLE partial; CREATE TABLE partial(path BLOB NOT NULL, way INTEGER NOT NULL,"
                         " part BLOB NOT NULL, c_size INTEGER NOT NULL, c_exact INTEGER NOT NULL,"
                         " c_to_second INTEGER NOT NULL, p_size INTEGER NOT NULL, p_mtime_ns INTEGER NOT NULL,"
                         " started_at INTEGER NOT NULL, PRIMARY KEY(path, way)) WITHOUT ROWID;"
                         " INSERT INTO partial VALUES(CAST('/dev_hdd0/x/big.iso' AS BLOB), 0, CAST('p' AS BLOB),"
                         " 1000, 1700000000, 1, -1, 0, 5);"
                         " PRAGMA user_version=5;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(old);
  std::string note;
  auto db = StateDb::Open(folder, &note);
  ASSERT_TRUE(db) << note;
  auto row = db->Partial("/dev_hdd0/x/big.iso", PartialRow::Way::Fetch);
  ASSERT_TRUE(row) << "the row stays";
  EXPECT_EQ(row->consoleSize, 1000);
  EXPECT_EQ(row->checked, 0);
  // Part, size and time all match and 400 of 1000 bytes are there, so it is the checked length of
  // 0 alone that sends the fetch back to the start. Once 300 bytes are recorded as checked, the
  // same row is good to go on from 300.
  EXPECT_EQ(FetchResumeAt(row, row->part, 400, 1000, 1700000000, true), 0);
  ASSERT_TRUE(db->CheckedPartial(row->path, 300, std::string(32, 'c')));
  EXPECT_EQ(FetchResumeAt(db->Partial(row->path, PartialRow::Way::Fetch), row->part, 400, 1000, 1700000000, true),
            300);
}

// At the start of a sync: the parts of copies still as they were stay, with their records; the others are
// leftovers now, and their records go. A folder that could not be listed keeps its parts.
TEST(SyncPartial, ThePartsThatStayAreThoseOfCopiesStillAsTheyWere) {
  testsupport::TempDir dir;
  const std::string folder = platform::fs::FromNative(dir.path());
  std::string note;
  auto db = StateDb::Open(folder, &note);
  ASSERT_TRUE(db) << note;
  // The way is left at its default, which the lookups below read as Fetch. An ASSERT inside a
  // lambda leaves only the lambda, so a failed write is reported but the test runs on.
  auto fetchRow = [&](const std::string& path, std::int64_t size) {
    PartialRow row;
    row.path = path;
    row.part = "Z:\\parts\\" + path.substr(path.rfind('/') + 1);
    row.consoleSize = size;
    row.consoleExact = 1;
    ASSERT_TRUE(db->PutPartial(row));
  };
  fetchRow("/dev_hdd0/a/same.iso", 100);
  fetchRow("/dev_hdd0/a/resized.iso", 100);
  fetchRow("/dev_hdd0/a/gone.iso", 100);
  fetchRow("/dev_hdd0/b/unlisted.iso", 100);
  // A file missing from a folder listed completely is gone; in a folder whose listing failed, its
  // absence says nothing. For same.iso only the size is set, not the time in its record, and its
  // part still stays: the size is enough to keep a part, while FetchResumeAt also asks for the
  // time.
  ConsoleSide console;
  console.folders["/dev_hdd0/"] = Listed::Complete;
  console.folders["/dev_hdd0/a/"] = Listed::Complete;
  console.folders["/dev_hdd0/b/"] = Listed::Failed;
  console.files["/dev_hdd0/a/same.iso"].size = 100;
  console.files["/dev_hdd0/a/resized.iso"].size = 101;
  // The call does two things: it gives back the paths of the parts to keep, and it drops the rows
  // of the others from the database, which the four lookups after it check.
  const auto fetchParts = FetchPartsToKeep(*db, console);
  EXPECT_EQ(fetchParts, (std::unordered_set<std::string>{"Z:\\parts\\same.iso", "Z:\\parts\\unlisted.iso"}));
  EXPECT_TRUE(db->Partial("/dev_hdd0/a/same.iso", PartialRow::Way::Fetch));
  EXPECT_FALSE(db->Partial("/dev_hdd0/a/resized.iso", PartialRow::Way::Fetch));
  EXPECT_FALSE(db->Partial("/dev_hdd0/a/gone.iso", PartialRow::Way::Fetch));
  EXPECT_TRUE(db->Partial("/dev_hdd0/b/unlisted.iso", PartialRow::Way::Fetch));

  auto sendRow = [&](const std::string& path) {
    const std::string native = dir.path() + path;
    std::filesystem::create_directories(std::filesystem::path(native).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the ten bytes are
    // written out before the size and time are read for the record.
    std::ofstream(native, std::ios::binary) << "0123456789";
    const platform::fs::ExactInfo info = platform::fs::StatExact(platform::fs::FromNative(native));
    PartialRow row;
    row.path = path;
    row.way = PartialRow::Way::Send;
    row.part = path.substr(0, path.rfind('/') + 1) + ".part-of-" + path.substr(path.rfind('/') + 1);
    row.localSize = info.size;
    row.localMtimeNs = info.mtimeNs;
    ASSERT_TRUE(db->PutPartial(row));
  };
  sendRow("/dev_hdd0/s/kept.pkg");
  sendRow("/dev_hdd0/s/edited.pkg");
  sendRow("/dev_hdd0/s/removed.pkg");
  // Four more bytes make the size 14 against the recorded 10, so the change shows even where the
  // file's time is too coarse to tell.
  std::ofstream(dir.path() + "/dev_hdd0/s/edited.pkg", std::ios::binary | std::ios::app) << "more";
  std::filesystem::remove(dir.path() + "/dev_hdd0/s/removed.pkg");
  // The PC's copies are looked at on disk under the folder, so no console listing is needed here.
  const auto sendParts = SendPartsToKeep(*db, folder);
  EXPECT_EQ(sendParts, (std::unordered_set<std::string>{"/dev_hdd0/s/.part-of-kept.pkg"}));
  EXPECT_TRUE(db->Partial("/dev_hdd0/s/kept.pkg", PartialRow::Way::Send));
  EXPECT_FALSE(db->Partial("/dev_hdd0/s/edited.pkg", PartialRow::Way::Send));
  EXPECT_FALSE(db->Partial("/dev_hdd0/s/removed.pkg", PartialRow::Way::Send));
  // The three are the fetches of same.iso and unlisted.iso and the send of kept.pkg.
  EXPECT_EQ(db->Partials().size(), 3u) << "the fetches' rows are the fetches' business";
}

}  // namespace

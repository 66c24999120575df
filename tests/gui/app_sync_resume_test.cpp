// A big file's fetch or send cut off (a dropped connection, a kill) goes on at the next sync from where it
// stopped, and only onto a part of the very same copy: syncs of the real program against the console
// simulator, with the size from which parts are kept lowered so that a few MiB will do.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <random>
#include <thread>

#include <QPushButton>

#include "app_fixture.h"
#include "app/progress_panel.h"
#include "ftp/detail.h"
#include "platform/content_hash.h"
#include "sync/partial.h"
#include "sync/state_db.h"

namespace apptest {
namespace {

const std::string kUser = "/dev_hdd0/home/00000001/";
const std::string kGame = "/dev_hdd0/GAMES/";
const std::string kBig = kGame + "BIG/disc.iso";
// The bytes before a part's end that a fetch going on from it asks for again, to compare them.
constexpr std::int64_t kJoin = 256 * 1024;

std::vector<std::pair<std::string, std::string>> GameTree() { return {{"/dev_hdd0/", "10"}, {kGame, "11"}}; }

std::string Bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(random() & 0xff);
  return data;
}

unsigned Seed() {
  static const unsigned seed = std::random_device{}();
  return seed;
}

std::vector<std::string> Since(const testsupport::ConsoleSim& sim, std::size_t from, const std::string& verb) {
  std::vector<std::string> out;
  const std::vector<std::string> all = sim.commands();
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i].rfind(verb + " ", 0) == 0 && all[i].find("tessaly-clock") == std::string::npos &&
        all[i].find("tessaly-rename") == std::string::npos)
      out.push_back(all[i]);
  return out;
}

std::int64_t SizeOf(const std::string& path) {
  std::error_code error;
  const auto size = sfs::file_size(path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

std::string PartOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + ftp::detail::PartNameFor(path.substr(slash + 1));
}

class ResumeTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    app::ReleaseInstance();
    setenv("TESSALY_RESUME_FROM", "1048576", 1);
  }
  void TearDown() override {
    WindowTest::TearDown();
    unsetenv("TESSALY_RESUME_FROM");
  }
  std::optional<tsync::PartialRow> Row(tsync::PartialRow::Way way) {
    std::string note;
    auto db = tsync::StateDb::OpenToRead(platform::fs::FromNative(Backup()), &note);
    if (!db) return std::nullopt;
    return db->Partial(kBig, way);
  }
  std::string RecordedHash() {
    std::string note;
    auto db = tsync::StateDb::OpenToRead(platform::fs::FromNative(Backup()), &note);
    if (!db) return {};
    auto records = db->LoadRecords({});
    return records.count(kBig) ? records.at(kBig).hash : std::string();
  }
};

// A dropped connection at a random byte: the part stays with its record, the next sync asks for the rest
// (REST) and the whole file takes its name, its hash that of the whole. A small file cut off leaves nothing.
TEST_F(ResumeTest, AFetchCutOffGoesOnFromWhereItStopped) {
  SCOPED_TRACE("seed " + std::to_string(Seed()));
  std::mt19937 random(Seed());
  const std::string whole = Bytes(6'000'000, Seed());
  Put(OnConsole(kBig), whole, MinuteDaysAgo(3));
  Put(OnConsole(kGame + "SMALL/save.dat"), Bytes(600'000, 2), MinuteDaysAgo(3));
  const std::int64_t cut = std::uniform_int_distribution<std::int64_t>(kJoin + 1, 5'999'999)(random);
  SCOPED_TRACE("cut at " + std::to_string(cut));
  StartConsole({"--preset", "local"});
  sim_->setFaults(R"({"drop_after_bytes": )" + std::to_string(cut) + "}");
  StoreProfile(GameTree(), 2);
  Open();
  form_->btnSync_Click();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Failed);
  EXPECT_FALSE(sfs::exists(InBackup(kBig)));
  ASSERT_EQ(SizeOf(InBackup(PartOf(kBig))), cut) << "the bytes that came are kept";
  EXPECT_FALSE(sfs::exists(InBackup(PartOf(kGame + "SMALL/save.dat")))) << "below the size parts are kept from";
  auto row = Row(tsync::PartialRow::Way::Fetch);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->consoleSize, static_cast<std::int64_t>(whole.size()));

  sim_->setFaults("");
  const std::size_t before = sim_->commands().size();
  form_->btnSync_Click();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << form_->LogText();
  EXPECT_EQ(Since(*sim_, before, "REST"), std::vector<std::string>{"REST " + std::to_string(cut - kJoin)})
      << "from a little before the part's end, to compare the bytes at the join";
  EXPECT_TRUE(Slurp(InBackup(kBig)) == whole);
  EXPECT_FALSE(sfs::exists(InBackup(PartOf(kBig))));
  EXPECT_FALSE(Row(tsync::PartialRow::Way::Fetch)) << "done with";
  EXPECT_EQ(RecordedHash(), platform::hash::Of(whole));
  EXPECT_NE(form_->LogText().find("Resuming"), std::string::npos) << form_->LogText();
}

// The console's copy changed since the part was fetched (another time, the same size): the part is no part of
// it, and the fetch starts over.
TEST_F(ResumeTest, APartOfAnotherConsoleCopyIsNeverGoneOnFrom) {
  const std::string first = Bytes(3'000'000, 3);
  const std::string second = Bytes(3'000'000, 4);
  Put(OnConsole(kBig), first, MinuteDaysAgo(3));
  StartConsole({"--preset", "local"});
  sim_->setFaults(R"({"drop_after_bytes": 1500000})");
  StoreProfile(GameTree(), 2);
  Open();
  form_->btnSync_Click();
  ASSERT_EQ(SizeOf(InBackup(PartOf(kBig))), 1'500'000);
  Put(OnConsole(kBig), second, MinuteDaysAgo(2));
  sim_->setFaults("");
  const std::size_t before = sim_->commands().size();
  form_->btnSync_Click();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << form_->LogText();
  EXPECT_TRUE(Since(*sim_, before, "REST").empty());
  EXPECT_TRUE(Slurp(InBackup(kBig)) == second);
}

// A part whose end was damaged (what a power cut can leave: zeros where bytes were) no longer holds the bytes
// whose hash was recorded when the fetch was cut off: it never takes the name, and the file comes from its
// first byte in the same sync. A part too short to compare is fetched afresh at once.
TEST_F(ResumeTest, APartDamagedAtItsEndIsFoundAndFetchedAfresh) {
  const std::string whole = Bytes(4'000'000, 5);
  Put(OnConsole(kBig), whole, MinuteDaysAgo(3));
  StartConsole({"--preset", "local"});
  sim_->setFaults(R"({"drop_after_bytes": 2000000})");
  StoreProfile(GameTree(), 2);
  Open();
  form_->btnSync_Click();
  ASSERT_EQ(SizeOf(InBackup(PartOf(kBig))), 2'000'000);
  {
    std::fstream part(InBackup(PartOf(kBig)), std::ios::binary | std::ios::in | std::ios::out);
    part.seekp(2'000'000 - 4096);
    part.write(std::string(4096, '\0').data(), 4096);
  }
  sim_->setFaults("");
  std::size_t before = sim_->commands().size();
  form_->btnSync_Click();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << form_->LogText();
  EXPECT_TRUE(Since(*sim_, before, "REST").empty()) << "found before anything is asked for";
  EXPECT_EQ(Since(*sim_, before, "RETR").size(), 1u) << "the whole file";
  EXPECT_TRUE(Slurp(InBackup(kBig)) == whole) << "a wrong copy never takes the name";
  EXPECT_FALSE(sfs::exists(InBackup(PartOf(kBig))));
  EXPECT_FALSE(Row(tsync::PartialRow::Way::Fetch));
  EXPECT_EQ(RecordedHash(), platform::hash::Of(whole));
  EXPECT_NE(form_->LogText().find("Cannot go on from the part of " + kBig +
                                  ": its first 2000000 bytes are no longer those it held; it is fetched from its "
                                  "start"),
            std::string::npos)
      << form_->LogText();

  // Cut off within the first bytes: nothing worth going on from.
  const std::string next = Bytes(4'100'000, 6);
  Put(OnConsole(kBig), next, MinuteDaysAgo(2));
  sim_->setFaults(R"({"drop_after_bytes": 100000})");
  form_->btnSync_Click();
  ASSERT_EQ(SizeOf(InBackup(PartOf(kBig))), 100'000) << form_->LogText();
  sim_->setFaults("");
  before = sim_->commands().size();
  form_->btnSync_Click();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << form_->LogText();
  EXPECT_TRUE(Since(*sim_, before, "REST").empty());
  EXPECT_TRUE(Slurp(InBackup(kBig)) == next);
}

// Damage in the middle of a part (a power cut losing pages never written, a disk error), well before its end:
// the part's bytes are read again and their hash compared with the one recorded as they were synced, so the
// damaged part never becomes the backup's file, and the hash recorded for it is that of the console's bytes.
TEST_F(ResumeTest, APartDamagedInItsMiddleIsFoundAndFetchedAfresh) {
  SCOPED_TRACE("seed " + std::to_string(Seed()));
  std::mt19937 random(Seed() + 11);
  const std::string whole = Bytes(6'000'000, Seed() + 11);
  Put(OnConsole(kBig), whole, MinuteDaysAgo(3));
  StartConsole({"--preset", "local"});
  const std::int64_t cut = std::uniform_int_distribution<std::int64_t>(2'000'000, 5'500'000)(random);
  const std::int64_t damageAt = std::uniform_int_distribution<std::int64_t>(0, cut - 2 * kJoin)(random);
  SCOPED_TRACE("cut at " + std::to_string(cut) + ", zeros at " + std::to_string(damageAt));
  sim_->setFaults(R"({"drop_after_bytes": )" + std::to_string(cut) + "}");
  StoreProfile(GameTree(), 2);
  Open();
  form_->btnSync_Click();
  ASSERT_EQ(SizeOf(InBackup(PartOf(kBig))), cut);
  {
    std::fstream part(InBackup(PartOf(kBig)), std::ios::binary | std::ios::in | std::ios::out);
    part.seekp(damageAt);
    part.write(std::string(4096, '\0').data(), 4096);
  }
  sim_->setFaults("");
  const std::size_t before = sim_->commands().size();
  form_->btnSync_Click();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << form_->LogText();
  EXPECT_TRUE(Since(*sim_, before, "REST").empty());
  EXPECT_TRUE(Slurp(InBackup(kBig)) == whole) << "a damaged part never takes the name";
  EXPECT_EQ(RecordedHash(), platform::hash::Of(whole));
  EXPECT_FALSE(sfs::exists(InBackup(PartOf(kBig))));
  EXPECT_NE(form_->LogText().find("Cannot go on from the part of " + kBig + ": its first " + std::to_string(cut) +
                                  " bytes are no longer those it held; it is fetched from its start"),
            std::string::npos)
      << form_->LogText();
}

// A console that refuses the offset (REST) of a download: the file comes whole in the same sync instead of
// failing at every sync while its part shrinks, and the next sync moves nothing.
TEST_F(ResumeTest, AConsoleThatRefusesTheOffsetGetsTheWholeFileAtOnce) {
  const std::string whole = Bytes(3'000'000, 14);
  Put(OnConsole(kBig), whole, MinuteDaysAgo(3));
  StartConsole({"--preset", "local"});
  sim_->setFaults(R"({"drop_after_bytes": 1700000})");
  StoreProfile(GameTree(), 2);
  Open();
  form_->btnSync_Click();
  ASSERT_EQ(SizeOf(InBackup(PartOf(kBig))), 1'700'000);
  sim_->setFaults(R"({"refuse": ["REST"]})");
  form_->btnSync_Click();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << form_->LogText();
  EXPECT_TRUE(Slurp(InBackup(kBig)) == whole);
  EXPECT_FALSE(sfs::exists(InBackup(PartOf(kBig))));
  EXPECT_FALSE(Row(tsync::PartialRow::Way::Fetch));
  EXPECT_EQ(RecordedHash(), platform::hash::Of(whole));
  EXPECT_NE(form_->LogText().find("Cannot go on from the part of " + kBig), std::string::npos) << form_->LogText();
  EXPECT_EQ(form_->LogText().find("the next sync goes on from there"), std::string::npos) << form_->LogText();
  const std::size_t before = sim_->commands().size();
  form_->btnSync_Click();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << form_->LogText();
  EXPECT_TRUE(Since(*sim_, before, "RETR").empty()) << form_->LogText();
}

// The progress panel's speed counts the bytes that move now: a fetch going on from a part of 8 MB at 2 MB/s
// shows no more than that (the part's bytes are done already, not moved in the first instant).
TEST_F(ResumeTest, TheSpeedOfAResumedFetchCountsOnlyTheBytesThatMove) {
  const std::string whole = Bytes(12'000'000, 15);
  Put(OnConsole(kBig), whole, MinuteDaysAgo(3));
  StartConsole({"--preset", "local"});
  sim_->setFaults(R"({"drop_after_bytes": 8000000})");
  StoreProfile(GameTree(), 2);
  Open();
  form_->btnSync_Click();
  ASSERT_GE(SizeOf(InBackup(PartOf(kBig))), 6'000'000) << "(what arrived before the cut)";
  sim_->setFaults(R"({"rate": 2000000})");
  double fastest = 0;
  int measured = 0;
  ScriptedEvents events;
  events.onPump = [&] {
    const app::ProgressFigures& figures = form_->ProgressView().Figures();
    if (!form_->SyncRunning() || figures.Slots().empty()) return;
    if (const std::optional<double> speed = figures.BytesPerSecond()) {
      fastest = std::max(fastest, *speed);
      ++measured;
    }
  };
  form_->btnSync_Click();
  events.onPump = nullptr;
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << form_->LogText();
  EXPECT_TRUE(Slurp(InBackup(kBig)) == whole);
  ASSERT_GT(measured, 0) << "the rest takes two seconds: a speed is shown";
  EXPECT_LT(fastest, 3'000'000.0) << "the console moves at most 2 MB/s";
  EXPECT_EQ(form_->ProgressView().Figures().DoneBytes(), static_cast<std::int64_t>(whole.size()));
}

// Cancel pressed in the middle of a big file's fetch: a cancel, not a failure; the part stays, and the next
// sync goes on from it.
TEST_F(ResumeTest, AFetchCancelledGoesOnAtTheNextSync) {
  SCOPED_TRACE("seed " + std::to_string(Seed()));
  std::mt19937 random(Seed() + 3);
  const std::string whole = Bytes(6'000'000, Seed() + 3);
  Put(OnConsole(kBig), whole, MinuteDaysAgo(3));
  StartConsole({"--preset", "local", "--rate", "3M"});
  StoreProfile(GameTree(), 2);
  const std::int64_t pressAt = std::uniform_int_distribution<std::int64_t>(kJoin + 1, 4'000'000)(random);
  SCOPED_TRACE("cancel at " + std::to_string(pressAt));
  Open();
  bool pressed = false;
  ScriptedEvents events;
  events.onPump = [&] {
    if (pressed || modFTP::TransferProgress.BytesReceived < pressAt) return;
    pressed = true;
    form_->Controls().btnSync->click();
  };
  form_->btnSync_Click();
  ASSERT_TRUE(pressed);
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Cancelled);
  const std::int64_t held = SizeOf(InBackup(PartOf(kBig)));
  ASSERT_GE(held, pressAt);
  ASSERT_LT(held, static_cast<std::int64_t>(whole.size()));
  EXPECT_NE(form_->LogText().find("the next sync goes on from there"), std::string::npos) << form_->LogText();
  events.onPump = nullptr;
  const std::size_t before = sim_->commands().size();
  form_->btnSync_Click();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << form_->LogText();
  EXPECT_EQ(Since(*sim_, before, "REST"), std::vector<std::string>{"REST " + std::to_string(held - kJoin)});
  EXPECT_TRUE(Slurp(InBackup(kBig)) == whole);
}

// tessaly /start killed in the middle of the fetch: the next sync goes on from the last point the part was
// synced at.
TEST_F(ResumeTest, AFetchKilledGoesOnAtTheNextSync) {
  SCOPED_TRACE("seed " + std::to_string(Seed()));
  std::mt19937 random(Seed() + 7);
  const std::string whole = Bytes(8'000'000, Seed() + 7);
  Put(OnConsole(kBig), whole, MinuteDaysAgo(3));
  StartConsole({"--preset", "local", "--rate", "2M"});
  StoreProfile(GameTree(), 2);
  const std::int64_t killAt = std::uniform_int_distribution<std::int64_t>(1'500'000, 6'000'000)(random);
  SCOPED_TRACE("kill at " + std::to_string(killAt));
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const pid_t child = fork();
  if (child == 0) {
    unsetenv("QT_QPA_PLATFORM");
    const std::string program = std::string(TESSALY_BINARY_DIR) + "/src/tessaly";
    execl(program.c_str(), program.c_str(), "/start", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (SizeOf(InBackup(PartOf(kBig))) < killAt && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  const std::int64_t held = SizeOf(InBackup(PartOf(kBig)));
  ASSERT_GE(held, killAt);
  ASSERT_LT(held, static_cast<std::int64_t>(whole.size())) << "killed before the end";
  // What came after the last point the part was synced at may not have reached the disk (a power cut): it
  // is not trusted, and zeros there do no harm.
  auto row = Row(tsync::PartialRow::Way::Fetch);
  ASSERT_TRUE(row);
  const std::int64_t checked = row->checked;
  EXPECT_GT(checked, held - 2 * tsync::CheckpointEvery());
  ASSERT_LE(checked, held);
  {
    std::fstream part(InBackup(PartOf(kBig)), std::ios::binary | std::ios::in | std::ios::out);
    part.seekp(checked);
    part.write(std::string(static_cast<std::size_t>(held - checked), '\0').data(), held - checked);
  }
  app::ReleaseInstance();
  const std::size_t before = sim_->commands().size();
  Open();
  form_->btnSync_Click();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << form_->LogText();
  auto rests = Since(*sim_, before, "REST");
  ASSERT_EQ(rests.size(), 1u);
  EXPECT_EQ(std::stoll(rests[0].substr(5)), checked - kJoin) << "from where the part was last synced";
  EXPECT_TRUE(Slurp(InBackup(kBig)) == whole);
}

// A send cut off leaves its part on the console; the next sync asks its SIZE, sends the rest after it (REST,
// STOR), finds the whole file by SIZE and renames it into place. A console that ignores the REST is found out
// by that SIZE: the file goes once more from its start, and later sends there start over at once.
TEST_F(ResumeTest, ASendCutOffGoesOnWhereTheConsoleWritesAtTheOffset) {
  for (const char* habit : {"ok", "append", "ignore"}) {
    SCOPED_TRACE(habit);
    sfs::remove_all(ConsoleRoot() + "/dev_hdd0");
    sfs::remove_all(Backup());
    sfs::create_directories(ConsoleRoot() + kGame + "BIG");
    sfs::create_directories(Backup());
    std::mt19937 random(Seed() + 11);
    const std::string whole = Bytes(5'000'000, Seed() + 11);
    Put(InBackup(kBig), whole, MinuteDaysAgo(1));
    const std::int64_t cut = std::uniform_int_distribution<std::int64_t>(1, 4'999'999)(random);
    SCOPED_TRACE("cut at " + std::to_string(cut));
    StartConsole({"--preset", "local", "--rest-stor", habit});
    sim_->setFaults(R"({"drop_after_bytes": )" + std::to_string(cut) + "}");
    StoreProfile(GameTree(), 3);
    Open();
    form_->btnSync_Click();
    EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Failed);
    ASSERT_EQ(SizeOf(OnConsole(PartOf(kBig))), cut) << "what arrived stays on the console";
    ASSERT_TRUE(Row(tsync::PartialRow::Way::Send));

    sim_->setFaults("");
    const std::size_t before = sim_->commands().size();
    form_->btnSync_Click();
    EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << form_->LogText();
    EXPECT_TRUE(Slurp(OnConsole(kBig)) == whole);
    EXPECT_FALSE(sfs::exists(OnConsole(PartOf(kBig))));
    EXPECT_EQ(Since(*sim_, before, "REST"), std::vector<std::string>{"REST " + std::to_string(cut)});
    const auto stores = Since(*sim_, before, "STOR");
    EXPECT_EQ(stores.size(), std::string(habit) == "ignore" ? 2u : 1u) << "sent again whole where the REST was ignored";
    EXPECT_FALSE(Row(tsync::PartialRow::Way::Send));

    if (std::string(habit) == "ignore") {
      // Found out once: the next cut-off send starts over without asking.
      Put(InBackup(kBig), Bytes(5'000'000, 99), MinuteDaysAgo(0));
      sim_->setFaults(R"({"drop_after_bytes": 2000000})");
      form_->btnSync_Click();
      sim_->setFaults("");
      const std::size_t later = sim_->commands().size();
      form_->btnSync_Click();
      EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << form_->LogText();
      EXPECT_TRUE(Since(*sim_, later, "REST").empty());
      EXPECT_TRUE(Slurp(OnConsole(kBig)) == Bytes(5'000'000, 99));
    }
    form_->hide();
    form_.reset();
    sim_.reset();
    app::ReleaseInstance();
  }
}

}  // namespace
}  // namespace apptest

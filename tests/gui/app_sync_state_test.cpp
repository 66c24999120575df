// The sync's own state through the real program ("/start" runs against the console simulator): a state that
// cannot be written (a folder in its place, read-only file, folder or disk, a lock held by another program,
// a full disk), a state that came with another backup folder, a console that answers at another address,
// two syncs of one backup folder at once, and a console that cannot be reached at all.
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "app_fixture.h"
#include "platform/file_stat.h"
#include "sync/state_db.h"
#include "state_dump.h"

namespace apptest {
namespace {

const std::string kUser = "/dev_hdd0/home/00000001/";
const std::string kSave = kUser + "savedata/";
const std::string kTrophy = kUser + "trophy/";

std::string Program() { return std::string(TESSALY_BINARY_DIR) + "/src/tessaly"; }

std::vector<std::pair<std::string, std::string>> UserTree(const std::string& savedata, const std::string& trophy) {
  return {{"/dev_hdd0/", "10"}, {"/dev_hdd0/home/", "10"}, {kUser, "10"}, {kSave, savedata}, {kTrophy, trophy}};
}

// The commands the server received from position `from` on that start with a verb.
std::vector<std::string> Since(const testsupport::ConsoleSim& sim, std::size_t from, const std::string& verb) {
  std::vector<std::string> out;
  const std::vector<std::string> all = sim.commands();
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i].rfind(verb + " ", 0) == 0 && all[i].find("tessaly-clock") == std::string::npos) out.push_back(all[i]);
  return out;
}

// Files kept as versions of a console path in a backup folder.
std::vector<std::string> Versions(const std::string& backup, const std::string& consolePath) {
  std::vector<std::string> out;
  const std::string root = backup + "/.tessaly/versions";
  if (!sfs::exists(root)) return out;
  for (const auto& run : sfs::directory_iterator(root))
    if (sfs::exists(run.path().string() + consolePath)) out.push_back(Slurp(run.path().string() + consolePath));
  return out;
}

// One value of a query on a database file ("" when there is none), read without changing the file.
std::string Query(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW &&
        sqlite3_column_text(q, 0) != nullptr)
      out = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return out;
}

// Names in a folder that begin with a prefix.
int CountNamed(const std::string& folder, const std::string& prefix) {
  int n = 0;
  if (!sfs::is_directory(folder)) return 0;
  for (const auto& e : sfs::directory_iterator(folder)) n += e.path().filename().string().rfind(prefix, 0) == 0;
  return n;
}

class StateTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    app::ReleaseInstance();  // the program under test is the only instance of this profile
  }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    WindowTest::TearDown();
  }

  // Runs a command line with no display, as cron does; `script` for /bin/sh, with the program as $0.
  testsupport::ProcessResult Headless(const std::vector<std::string>& argv) {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    testsupport::ProcessResult r = testsupport::RunProcess(argv, 240);
    for (const auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    return r;
  }
  testsupport::ProcessResult Start(std::vector<std::string> prefix = {}) {
    prefix.push_back(Program());
    prefix.push_back("/start");
    return Headless(prefix);
  }
  testsupport::ProcessResult Shell(const std::string& script) { return Headless({"/bin/sh", "-c", script, Program()}); }

  // As a user without root's right to write anything: root bypasses file modes, a user does not.
  std::vector<std::string> AsPlainUser() {
    if (geteuid() != 0) return {};
    return {"/usr/bin/setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"};
  }
  bool PlainUserPossible() {
    std::vector<std::string> argv = AsPlainUser();
    argv.push_back("/bin/true");
    return testsupport::RunProcess(argv, 30).exitCode == 0;
  }

  bool Mount(const char* source, const std::string& point, const char* type, unsigned long flags, const char* data) {
    if (mount(source, point.c_str(), type, flags, data) != 0) return false;
    mounts_.push_back(point);
    return true;
  }
  bool MountTmpfs(const std::string& point, const std::string& size) {
    sfs::create_directories(point);
    return Mount("tmpfs", point, "tmpfs", 0, ("size=" + size).c_str());
  }
  // The folder on itself, read-only: not even root can write there.
  bool MountReadOnly(const std::string& folder) {
    if (!Mount(folder.c_str(), folder, nullptr, MS_BIND, nullptr)) return false;
    return mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  void Unmount(const std::string& point) {
    umount2(point.c_str(), MNT_DETACH);
    mounts_.erase(std::remove(mounts_.begin(), mounts_.end(), point), mounts_.end());
  }

  std::string State() const { return Backup() + "/.tessaly/state.sqlite"; }

  // The program on a PC clock that many seconds off.
  static std::vector<std::string> OnClockOff(long long seconds) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"/usr/bin/env", std::string("LD_PRELOAD=") + TESSALY_CLOCK_SHIFT,
            "CLOCK_SHIFT_SECONDS=" + std::to_string(seconds),
            // The shim comes before the sanitizers' runtime in the program.
            std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
  }

  // A first sync of one save in the default mode: a record of it in the state.
  void FirstSync() {
    sfs::remove_all(ConsoleRoot() + "/dev_hdd0");
    sfs::remove_all(Backup());
    sfs::create_directories(Backup());
    Put(OnConsole(kSave + "S/DATA.BIN"), "the console's save", MinuteDaysAgo(3));
    Put(OnConsole(kSave + "S/ICON0.PNG"), "icon", MinuteDaysAgo(3));
    Put(OnConsole(kSave + "S/PARAM.SFO"), "param", MinuteDaysAgo(3));
    if (!sim_) StartConsole();
    StoreProfile(UserTree("11", "00"), 0);
    const testsupport::ProcessResult r = Start();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(Slurp(InBackup(kSave + "S/DATA.BIN")), "the console's save");
  }

 private:
  std::vector<std::string> mounts_;
};

// A state that cannot be written: nothing is copied, one line says where and why, exit 2. Without its
// record the sync would take the console's copy for the newer one and replace the PC's edit with no version.
TEST_F(StateTest, AStateThatCannotBeWrittenStopsTheSyncBeforeAnyCopy) {
  const bool plainUser = PlainUserPossible();
  const std::string dir = Backup() + "/.tessaly";
  struct Case {
    const char* name;
    std::function<bool()> spoil;  // false: not possible on this machine
    std::function<void()> mend;
    std::string where;
    std::string reason;
    bool asPlainUser = false;
    bool locked = false;
  };
  const Case cases[] = {
      {"a folder where the file should be",
       [&] {
         sfs::remove(State());
         sfs::remove(State() + "-wal");
         sfs::remove(State() + "-shm");
         return sfs::create_directory(State());
       },
       [&] { sfs::remove(State()); }, State(), "it is a folder, not a file"},
      {"a read-only file", [&] { return plainUser && chmod(State().c_str(), 0444) == 0; },
       [&] { chmod(State().c_str(), 0644); }, State(), "the file is read-only", true},
      {"a read-only state folder", [&] { return plainUser && chmod(dir.c_str(), 0555) == 0; },
       [&] { chmod(dir.c_str(), 0755); }, dir, "the folder is read-only", true},
      {"a read-only versions folder",
       [&] { return plainUser && sfs::create_directories(dir + "/versions") && chmod((dir + "/versions").c_str(), 0555) == 0; },
       [&] { chmod((dir + "/versions").c_str(), 0755); }, dir + "/versions", "the folder is read-only", true},
      {"locked by another program for longer than the busy wait", [] { return true; }, [] {}, State(),
       "another program has held it locked for more than 5 seconds", false, true},
  };
  std::string notRun;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirstSync();
    // The PC's edit carries an older time than the console's copy (a file put back from elsewhere).
    Put(InBackup(kSave + "S/DATA.BIN"), "the PC's edit, not kept anywhere else", MinuteDaysAgo(5));
    if (!c.spoil()) {
      notRun += std::string(notRun.empty() ? "" : "; ") + c.name;
      continue;
    }
    const std::size_t mark = sim_->commands().size();
    testsupport::ProcessResult r;
    if (c.locked) {
      r = Shell("/usr/bin/python3 -c 'import sqlite3, sys, time\n"
                "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                "c.execute(\"BEGIN EXCLUSIVE\")\n"
                "open(sys.argv[2], \"w\").write(\"held\")\n"
                "time.sleep(20)' '" + State() + "' '" + Backup() + "/held' & holder=$!\n"
                "while [ ! -s '" + Backup() + "/held' ]; do sleep 0.05; done\n"
                "\"$0\" /start; rc=$?; kill $holder; wait $holder 2>/dev/null; exit $rc");
    } else {
      r = Start(c.asPlainUser ? AsPlainUser() : std::vector<std::string>{});
    }
    c.mend();
    const std::vector<std::string> out = Lines(r.output);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(Has(out, "Cannot write the sync's state in " + c.where + ": " + c.reason + "; nothing was copied"))
        << r.output;
    EXPECT_EQ(Count(out, "Cannot write the sync's state in "), 1) << r.output;
    EXPECT_EQ(EndLine(out), "Completed with 1 failure.") << r.output;
    EXPECT_EQ(r.output.find("unable to open database file"), std::string::npos) << r.output;
    EXPECT_EQ(Slurp(InBackup(kSave + "S/DATA.BIN")), "the PC's edit, not kept anywhere else");
    EXPECT_EQ(Since(*sim_, mark, "RETR"), std::vector<std::string>{}) << r.output;
    EXPECT_EQ(Since(*sim_, mark, "STOR"), std::vector<std::string>{}) << r.output;
    EXPECT_EQ(CountNamed(dir, "state.sqlite.unreadable-"), 0) << "a state that cannot be written is not damaged";
  }
  if (!notRun.empty()) GTEST_SKIP() << "cases this machine cannot make (a user without root's rights): " << notRun;
}

// The same on a disk that is read-only (mounted so: not even root can write there).
TEST_F(StateTest, AStateOnAReadOnlyDiskStopsTheSyncToo) {
  FirstSync();
  Put(InBackup(kSave + "S/DATA.BIN"), "the PC's edit, not kept anywhere else", MinuteDaysAgo(5));
  const std::string dir = Backup() + "/.tessaly";
  if (!MountReadOnly(dir)) GTEST_SKIP() << "cannot mount here (needs root)";
  const std::size_t mark = sim_->commands().size();
  const testsupport::ProcessResult r = Start();
  Unmount(dir);
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_TRUE(Has(out, "Cannot write the sync's state in " + State() + ": the backup disk is read-only; nothing was "
                       "copied"))
      << r.output;
  EXPECT_EQ(Slurp(InBackup(kSave + "S/DATA.BIN")), "the PC's edit, not kept anywhere else");
  EXPECT_EQ(Since(*sim_, mark, "RETR"), std::vector<std::string>{}) << r.output;
}

// A full backup disk while the state is written is no damage: the file stays as it is, the sync stops with
// the disk named, and once there is room again the next sync finds every record (no false conflicts).
TEST_F(StateTest, AFullDiskKeepsTheStateAndStopsTheSync) {
  FirstSync();
  const std::string dir = Backup() + "/.tessaly";
  const std::string saved = Backup() + "-state";
  sfs::copy(dir, saved, sfs::copy_options::recursive);
  if (!MountTmpfs(dir, "1m")) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  sfs::copy(saved, dir, sfs::copy_options::recursive);
  const std::string records = Query(State(), "SELECT count(*) FROM entry");
  ASSERT_EQ(records, "3");
  for (int i = 0; i < 60; ++i)
    Put(OnConsole(kSave + "MANY/f" + std::to_string(i) + ".dat"), std::string(3000, 'm'), MinuteDaysAgo(2));

  // Full before the sync begins.
  { std::ofstream(dir + "/filler", std::ios::binary) << std::string(1024 * 1024, 'f'); }
  testsupport::ProcessResult r = Start();
  std::vector<std::string> out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_TRUE(Has(out, "The backup disk is full: cannot write the sync's state in " + dir + "; nothing was copied"))
      << r.output;
  EXPECT_EQ(Count(out, "Downloading "), 0) << r.output;
  EXPECT_EQ(CountNamed(dir, "state.sqlite."), 0) << "nothing set aside";
  EXPECT_EQ(Query(State(), "SELECT count(*) FROM entry"), records);

  // Full in the middle: room for the check and a few records, not for sixty.
  sfs::remove(dir + "/filler");
  const std::uintmax_t used = sfs::file_size(State()) + (sfs::exists(State() + "-wal") ? sfs::file_size(State() + "-wal") : 0);
  { std::ofstream(dir + "/filler", std::ios::binary) << std::string(1024 * 1024 - used - 110 * 1024, 'f'); }
  r = Start();
  out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_TRUE(Has(out, "The backup disk is full: cannot write the sync's state in " + State() + "; the sync stopped here"))
      << r.output;
  EXPECT_EQ(Count(out, "Failed "), 0) << r.output;
  EXPECT_EQ(CountNamed(dir, "state.sqlite."), 0) << "nothing set aside";
  EXPECT_EQ(Query(State(), "PRAGMA integrity_check"), "ok");

  // Room again: the records are all there, nothing is a conflict.
  sfs::remove(dir + "/filler");
  r = Start();
  out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Count(out, "Conflict "), 0) << r.output;
  EXPECT_EQ(Query(State(), "SELECT count(*) FROM entry"), "63");
  EXPECT_EQ(CountNamed(dir, "state.sqlite."), 0);
}

// Versions that fill the backup disk are named where the disk is full, with the setting that keeps them.
TEST_F(StateTest, VersionsThatFillTheDiskAreNamed) {
  StartConsole();
  if (!MountTmpfs(Backup(), "1m")) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  Put(Backup() + "/.tessaly/versions/2026-01-01 100000" + kSave + "OLD/BIG.BIN", std::string(700 * 1024, 'v'),
      MinuteDaysAgo(10));
  for (int i = 1; i <= 3; ++i)
    Put(OnConsole(kSave + "S/f" + std::to_string(i) + ".dat"), std::string(150 * 1024, 'c'), MinuteDaysAgo(2));
  StoreProfile(UserTree("11", "00"), 2);
  const testsupport::ProcessResult r = Start();
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_GE(Count(out, "Failed " + kSave + "S/"), 1) << r.output;
  for (const std::string& line : out)
    if (line.rfind("Failed ", 0) == 0) {
      EXPECT_NE(line.find("(no space left on the backup disk)"), std::string::npos) << line;
    }
  EXPECT_TRUE(Has(out, "The backup disk is full; the versions kept in " + Backup() +
                           "/.tessaly/versions hold 700.0 KB of it (setting KeepVersionsDays: 30 days)."))
      << r.output;
}

// A .tessaly copied or linked from another backup folder: that folder's records never decide here.
TEST_F(StateTest, AStateFromAnotherBackupFolderIsNoRecordHere) {
  FirstSync();
  const std::string file = kSave + "S/DATA.BIN";
  testsupport::TempDir other;
  const std::string second = other.path() + "/backup";
  sfs::create_directories(second);
  sfs::copy(Backup() + "/.tessaly", second + "/.tessaly", sfs::copy_options::recursive);
  // This folder's own copy differs from what the copied record says the PC held.
  Put(second + file, "another folder's newer copy", MinuteDaysAgo(1));
  Put(second + kSave + "S/ICON0.PNG", "icon", MinuteDaysAgo(3));
  Put(second + kSave + "S/PARAM.SFO", "param", MinuteDaysAgo(3));
  Store("Settings", "LocalPath", second);
  testsupport::ProcessResult r = Start();
  std::vector<std::string> out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Count(out, "The sync state " + second + "/.tessaly/state.sqlite was set aside as "), 1) << r.output;
  EXPECT_NE(r.output.find("(it was made for the backup folder " + sfs::canonical(Backup()).string() +
                          "); this sync decides as on a first sync."),
            std::string::npos)
      << r.output;
  // Decided as on a first sync: the newer copy went to the console, the one it replaced was kept first.
  EXPECT_EQ(Slurp(OnConsole(file)), "another folder's newer copy");
  EXPECT_EQ(Versions(second, file), std::vector<std::string>{"the console's save"}) << r.output;

  // Linked: it is the other folder's own state; this folder cannot have one there and is not synced.
  const std::string third = other.path() + "/linked";
  sfs::create_directories(third);
  sfs::create_directory_symlink(Backup() + "/.tessaly", third + "/.tessaly");
  Put(third + file, "a third copy", MinuteDaysAgo(1));
  const std::string before = Slurp(State());
  const std::size_t mark = sim_->commands().size();
  Store("Settings", "LocalPath", third);
  r = Start();
  out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_TRUE(Has(out, "Cannot write the sync's state in " + third + "/.tessaly/state.sqlite: it is the state of the backup "
                       "folder " + sfs::canonical(Backup()).string() + ", linked here; nothing was copied"))
      << r.output;
  EXPECT_EQ(Since(*sim_, mark, "STOR"), std::vector<std::string>{});
  EXPECT_EQ(Slurp(State()), before) << "the first folder's state is untouched";
  EXPECT_EQ(CountNamed(Backup() + "/.tessaly", "state.sqlite."), 0);
}

// The console's identity: a run that could not list writes nothing; another address that lists the recorded
// files as they were is the same console; one that lists them otherwise is another console.
TEST_F(StateTest, AConsoleAtAnotherAddressIsJudgedByWhatItLists) {
  FirstSync();
  const std::string file = kSave + "S/DATA.BIN";
  const std::string known = Query(State(), "SELECT value FROM meta WHERE key='console'");
  ASSERT_EQ(known, "127.0.0.1:" + std::to_string(sim_->port()));

  // The wrong port: nothing listed, nothing rewritten.
  Store("LastFolders", "ServerPort", std::to_string(testsupport::RefusedPort()));
  const std::string before = SyncStateOf(State());
  const std::size_t runs = HistoryOf(State()).size();
  testsupport::ProcessResult r = Start();
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_EQ(Query(State(), "SELECT value FROM meta WHERE key='console'"), known);
  EXPECT_EQ(SyncStateOf(State()), before) << "a run that listed nothing changes nothing in the state";
  EXPECT_EQ(HistoryOf(State()).size(), runs + 1) << "but the History has it";

  // The right port again, after the save was deleted on the console: the two-way sync does not send it back.
  Store("LastFolders", "ServerPort", std::to_string(sim_->port()));
  sfs::remove(OnConsole(file));
  std::size_t mark = sim_->commands().size();
  r = Start();
  EXPECT_EQ(Since(*sim_, mark, "STOR"), std::vector<std::string>{}) << r.output;
  EXPECT_FALSE(sfs::exists(OnConsole(file)));

  // Another name for the same console: its records hold.
  Store("LastFolders", "ServerAddress", "localhost");
  mark = sim_->commands().size();
  r = Start();
  std::vector<std::string> out = Lines(r.output);
  const std::string same = "localhost:" + std::to_string(sim_->port()) + " lists ";
  EXPECT_EQ(Count(out, same), 1) << r.output;
  for (const std::string& line : out)
    if (line.rfind(same, 0) == 0) {
      EXPECT_NE(line.find(" files of the last sync (with " + known + ") as they were: the same console; its records are "
                          "kept."),
                std::string::npos)
          << line;
    }
  EXPECT_EQ(Since(*sim_, mark, "STOR"), std::vector<std::string>{}) << r.output;
  EXPECT_EQ(Query(State(), "SELECT value FROM meta WHERE key='console'"), "localhost:" + std::to_string(sim_->port()));

  // Another console at another port, with other copies: decided as on a first sync, and said so.
  testsupport::TempDir otherRoot;
  Put(otherRoot.path() + kSave + "S/ICON0.PNG", "another console's icon", MinuteDaysAgo(4));
  testsupport::ConsoleSim stranger(otherRoot.path());
  Store("LastFolders", "ServerAddress", "127.0.0.1");
  Store("LastFolders", "ServerPort", std::to_string(stranger.port()));
  r = Start();
  out = Lines(r.output);
  const std::string other = "127.0.0.1:" + std::to_string(stranger.port()) + " lists 0 of the ";
  EXPECT_EQ(Count(out, other), 1) << r.output;
  for (const std::string& line : out)
    if (line.rfind(other, 0) == 0) {
      EXPECT_NE(line.find(" files of the last sync (with localhost:" + std::to_string(sim_->port()) +
                          ") as they were: another console, so this sync decides as on a first sync."),
                std::string::npos)
          << line;
    }
  EXPECT_EQ(Slurp(otherRoot.path() + file), "the console's save") << "a first sync sends what this console lacks";
}

// Two syncs of one backup folder at once (two profiles): the second changes nothing and says so, exit 3.
TEST_F(StateTest, ASecondSyncOfTheSameBackupFolderCopiesNothing) {
  for (int i = 0; i < 4; ++i)
    Put(OnConsole(kSave + "BIG/f" + std::to_string(i) + ".bin"), std::string(300000, 'a' + i), MinuteDaysAgo(2));
  StartConsole();
  sim_->setFaults(R"({"stall_after_bytes": 100000, "stall_seconds": 2})");
  StoreProfile(UserTree("11", "00"), 2);
  // The second profile: the same settings in folders of its own.
  const std::string second = profile_.Root() + "/second";
  sfs::create_directories(second + "/config/Tessaly");
  sfs::create_directories(second + "/data");
  sfs::create_directories(second + "/app");
  platform::settings::Flush("Tessaly");
  sfs::copy_file(profile_.ConfigHome() + "/Tessaly/Tessaly.ini", second + "/config/Tessaly/Tessaly.ini");
  const testsupport::ProcessResult r = Shell(
      "\"$0\" /start > '" + profile_.Root() + "/first.out' 2>&1 & first=$!\n"
      "until grep -q '^Downloading' '" + profile_.Root() + "/first.out'; do sleep 0.05; done\n"
      "HOME='" + second + "' XDG_CONFIG_HOME='" + second + "/config' XDG_DATA_HOME='" + second + "/data' "
      "TESSALY_APP_PATH='" + second + "/app' \"$0\" /start; echo \"second=$?\"\n"
      "wait $first; echo \"first=$?\"");
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_TRUE(Has(out, "The backup folder " + Backup() + " is being synced by another Tessaly; nothing was copied"))
      << r.output;
  EXPECT_TRUE(Has(out, "second=3")) << r.output;
  EXPECT_EQ(Count(out, "Downloading "), 0) << "the second run copied nothing";
  EXPECT_TRUE(Has(out, "first=0")) << r.output << Slurp(profile_.Root() + "/first.out");
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Slurp(InBackup(kSave + "BIG/f" + std::to_string(i) + ".bin")), std::string(300000, 'a' + i));
}

// Kept copies are ordered by the syncs that made them, not by the clock: a run on a PC clock a year ahead does
// not make its copy the newest for good, and the really newest copy stays once it is older than
// KeepVersionsDays (nothing newer came); a copy is pruned by today's clock only.
TEST_F(StateTest, KeptCopiesAreOrderedByTheRunsThatMadeThemNotByTheClock) {
  const std::string file = kSave + "S/DATA.BIN";
  const long long day = 86400;
  StartConsole();
  StoreProfile(UserTree("11", "00"), 2);
  Put(OnConsole(file), "the first save", MinuteDaysAgo(6));
  testsupport::ProcessResult r = Start();
  ASSERT_EQ(r.exitCode, 0) << r.output;

  Put(OnConsole(file), "the second save", MinuteDaysAgo(5));
  r = Start(OnClockOff(365 * day));  // keeps the first save, in a run folder a year ahead
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(Versions(Backup(), file), std::vector<std::string>{"the first save"});

  Put(OnConsole(file), "the third save, longer", MinuteDaysAgo(4));
  r = Start();  // keeps the second save: the newest kept copy
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(Versions(Backup(), file).size(), 2u) << r.output;

  r = Start(OnClockOff(40 * day));  // nothing to copy; copies older than 30 days by this clock may go
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::string> kept = Versions(Backup(), file);
  EXPECT_NE(std::find(kept.begin(), kept.end(), "the second save"), kept.end()) << "the newest kept copy stays";
  EXPECT_NE(std::find(kept.begin(), kept.end(), "the first save"), kept.end())
      << "made (by its clock) a year from now: not older than 30 days today";
  EXPECT_EQ(Slurp(InBackup(file)), "the third save, longer");

  // A clock set a year back: its copy is the newest all the same, old as its run folder's name looks.
  const std::string other = kSave + "S/OTHER.BIN";
  Put(OnConsole(other), "other one", MinuteDaysAgo(3));
  ASSERT_EQ(Start().exitCode, 0);
  Put(OnConsole(other), "other two, longer", MinuteDaysAgo(2));
  ASSERT_EQ(Start().exitCode, 0);  // keeps "other one"
  Put(OnConsole(other), "other three, longer still", MinuteDaysAgo(1));
  r = Start(OnClockOff(-365 * day));  // keeps "other two, longer", in a run folder a year back
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = Start();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::string> others = Versions(Backup(), other);
  EXPECT_NE(std::find(others.begin(), others.end(), "other two, longer"), others.end()) << "the newest kept copy stays";
  EXPECT_EQ(Slurp(InBackup(other)), "other three, longer still");
}

// A send a kill or a Cancel cut off after it had taken its own name on a console whose clock is behind the PC's:
// the console's time says nothing, so the bytes decide, and an identical copy is adopted, not a conflict.
TEST_F(StateTest, AnInterruptedSendIsAdoptedByItsBytesWhenTheClocksCannotTell) {
  FirstSync();
  const std::string file = kSave + "S/DATA.BIN";
  Put(InBackup(file), "the PC's edit, sent", MinuteDaysAgo(1));
  const platform::fs::ExactInfo pc = platform::fs::StatExact(platform::fs::FromNative(InBackup(file)));
  {
    auto db = tsync::StateDb::Open(platform::fs::FromNative(Backup()), nullptr);
    ASSERT_TRUE(db);
    db->BeginPending(file, "upload", pc.size, pc.mtimeNs);
  }
  // What the send left on the console, stamped by a clock ten minutes behind.
  Put(OnConsole(file), "the PC's edit, sent", std::time(nullptr) - 600);
  const std::size_t mark = sim_->commands().size();
  const testsupport::ProcessResult r = Start();
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Count(out, "Conflict "), 0) << r.output;
  EXPECT_EQ(Since(*sim_, mark, "STOR"), std::vector<std::string>{}) << r.output;
  EXPECT_EQ(Slurp(InBackup(file)), "the PC's edit, sent");
  EXPECT_EQ(Query(State(), "SELECT count(*) FROM pending"), "0");
  EXPECT_EQ(Query(State(), "SELECT c_size FROM entry WHERE CAST(path AS TEXT)='" + file + "'"),
            std::to_string(std::string("the PC's edit, sent").size()))
      << "the record is the adopted copy";
}

// A send cut off before its first byte (a kill right after it began) on a console whose clock runs a minute
// ahead: the console still lists the copy the last sync sent and recorded, stamped "later" than the send began by
// the PC's clock; it is not taken for the new one, and the next sync sends the PC's edit.
TEST_F(StateTest, ASendCutOffBeforeItsFirstByteIsSentAgainWhenTheConsolesClockIsAhead) {
  StartConsole({"--preset", "local", "--clock-offset", "60"});
  FirstSync();
  const std::string file = kSave + "S/DATA.BIN";
  Put(InBackup(file), "the PC's first edit", std::time(nullptr) - 30);
  testsupport::ProcessResult r = Start();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(Slurp(OnConsole(file)), "the PC's first edit");
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the next send begins seconds after that record
  Put(InBackup(file), "the PC's 2nd edit!!", std::time(nullptr));  // the same size
  const platform::fs::ExactInfo pc = platform::fs::StatExact(platform::fs::FromNative(InBackup(file)));
  {
    auto db = tsync::StateDb::Open(platform::fs::FromNative(Backup()), nullptr);
    ASSERT_TRUE(db);
    db->BeginPending(file, "upload", pc.size, pc.mtimeNs);
  }
  r = Start();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Slurp(OnConsole(file)), "the PC's 2nd edit!!") << r.output;
  EXPECT_EQ(Query(State(), "SELECT count(*) FROM pending"), "0");
  r = Start();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("sent 0 files"), std::string::npos) << r.output;
}

// A console that cannot be reached at all is one failure with one line, however many folders are checked.
TEST_F(StateTest, AnUnreachableConsoleIsOneFailure) {
  StoreProfile(UserTree("11", "11"), 0);
  Store("LastFolders", "ServerPort", std::to_string(testsupport::RefusedPort()));
  const testsupport::ProcessResult r = Start();
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_EQ(Count(out, "Failed "), 0) << r.output;
  EXPECT_EQ(Count(out, "Cannot reach the console: "), 1) << r.output;
  EXPECT_NE(r.output.find("connection refused"), std::string::npos) << r.output;
  EXPECT_EQ(EndLine(out), "Completed with 1 failure.") << r.output;
  EXPECT_NE(out.back().find(", 1 failed,"), std::string::npos) << out.back();
}

}  // namespace
}  // namespace apptest

// The per-user services in isolated profiles: settings store and its defaults, protected secrets, the
// single-instance guard, AppPath and the data folder, events and the throttled pump, and the shell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/apppath.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "platform/instance.h"
#include "platform/qt/folder_picker.h"
#include "platform/secrets.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "support/profile.h"

namespace {

namespace settings = platform::settings;
namespace secrets = platform::secrets;
namespace events = platform::events;

// Gives the whole run a single QApplication, made before the first test and deleted after the
// last. The tests that use timers, widgets, dialogs or the event loop rely on it being there.
class QtApp : public ::testing::Environment {
 public:
  void SetUp() override { app_ = new QApplication(argc_, argv_); }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  // QApplication takes argc by reference and needs it and argv to stay valid for its whole
  // lifetime, so they are members that outlive app_. The name is a writable array and argv_ ends
  // in a null pointer, as for a real main().
  int argc_ = 1;
  char name_[16] = "services_test";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};
// Registered during static initialisation, so it is in place before the tests are started.
// GoogleTest takes ownership of the environment and deletes it; the variable exists just to make
// the call happen.
[[maybe_unused]] ::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new QtApp);

// Returns the file's raw bytes. A file that is missing or can't be opened gives an empty string,
// not an error, so callers can poll a file that another process has yet to create.
std::string ReadNative(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The stream's destructor flushes and closes it, so the bytes can be
// read as soon as this returns. It doesn't create folders, which is why callers make them first.
void WriteNative(const std::string& native, const std::string& bytes) {
  std::ofstream out(native, std::ios::binary);
  out << bytes;
}

// Yields the permission bits without the file type, so a regular file with mode 0600 gives 0600
// and not 0100600. A failed stat gives 0, which matches none of the modes the tests expect.
mode_t ModeOf(const std::string& native) {
  struct stat st{};
  return stat(native.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Waits for a condition that another process brings about.
bool WaitFor(const std::function<bool()>& done, int seconds = 20) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

// ---- settings store -------------------------------------------------------------------------------------

TEST(Settings, RoundTripInTheUsersIniFile) {
  testsupport::IsolatedProfile profile;
  const std::string ini = profile.ConfigHome() + "/Tessaly/Tessaly.ini";
  EXPECT_EQ(settings::FilePath("Tessaly"), ini);
  EXPECT_EQ(settings::FilePath("Corvane"), profile.ConfigHome() + "/Corvane/Corvane.ini");

  settings::Save("Tessaly", "Settings", "LocalPath", "/home/me/Sync/");
  settings::Save("Tessaly", "LastFolders", "0001f", "/dev_hdd0/");
  settings::Save("Tessaly", "LastFolders", "0001s", "11");
  EXPECT_EQ(settings::Get("Tessaly", "Settings", "LocalPath"), "/home/me/Sync/");
  EXPECT_EQ(settings::Get("Tessaly", "LastFolders", "0001f", "none"), "/dev_hdd0/");
  EXPECT_EQ(settings::Get("Tessaly", "LastFolders", "0002f", "none"), "none");
  EXPECT_EQ(settings::Get("Tessaly", "Other", "0001f", "none"), "none");
  EXPECT_EQ(settings::Get("Corvane", "LastFolders", "0001f", "none"), "none");

  // Sections are INI groups of that one file.
  settings::Flush("Tessaly");
  std::string text = ReadNative(ini);
  EXPECT_NE(text.find("[Settings]"), std::string::npos) << text;
  EXPECT_NE(text.find("[LastFolders]"), std::string::npos) << text;
  EXPECT_NE(text.find("0001f=/dev_hdd0/"), std::string::npos) << text;

  // Qt's own user-scope INI location for application Tessaly, pointed at this profile, is the same file.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(profile.ConfigHome()));
  QSettings qt(QSettings::IniFormat, QSettings::UserScope, "Tessaly", "Tessaly");
  EXPECT_EQ(qt.fileName().toStdString(), ini);
  // QSettings uses a slash to part group and key, so this reads key 0001s in section LastFolders.
  EXPECT_EQ(qt.value("LastFolders/0001s").toString().toStdString(), "11");
}

TEST(Settings, ValuesAreKeptAsTheyAre) {
  testsupport::IsolatedProfile profile;
  // Each entry holds something that an INI file or QSettings gives a meaning of its own: non-ASCII
  // bytes, commas (lists), "=", ";" and "#", outer spaces, backslashes, quotes, a leading "@"
  // (typed values), nothing at all, and a section header. All of them must come back byte for
  // byte.
  const std::string values[] = {
      "caf\xC3\xA9 \xE2\x9C\x93",
      "a,b , c",
      "key=value; #not a comment",
      "  padded  ",
      "back\\slash\\",
      "\"quoted\"",
      "@Variant(not one)",
      "",
      "[Section]",
  };
  int i = 0;
  for (const std::string& v : values) settings::Save("Tessaly", "LastFolders", "k" + std::to_string(i++), v);
  i = 0;
  // The fallback "default" tells a stored empty value from an absent one: k7 was saved as "" and
  // must come back as "", not as the fallback.
  for (const std::string& v : values)
    EXPECT_EQ(settings::Get("Tessaly", "LastFolders", "k" + std::to_string(i++), "default"), v) << v;
}

TEST(Settings, HandEditedValuesAndTheSiblingProgram) {
  testsupport::IsolatedProfile profile;
  std::filesystem::create_directories(profile.ConfigHome() + "/Corvane");
  WriteNative(profile.ConfigHome() + "/Corvane/Corvane.ini", "[Connections]\nPS3Address=192.168.1.20\n");
  EXPECT_EQ(settings::Get("Corvane", "Connections", "PS3Address"), "192.168.1.20");
  // The default server address is taken from the other program's file, [Connections] PS3Address in
  // Corvane.ini. DefaultsTable checks the opposite case, where there is no such file and the
  // default is empty.
  EXPECT_EQ(settings::Default("LastFolders", "ServerAddress"), "192.168.1.20");

  std::filesystem::create_directories(profile.ConfigHome() + "/Tessaly");
  WriteNative(profile.ConfigHome() + "/Tessaly/Tessaly.ini", "[Settings]\nLocalPath=/srv/a,b\nSyncMode=2\n");
  // QSettings by itself reads an unquoted comma as a list separator and would split this into
  // "/srv/a" and "b". A value typed in by hand must still come back as one string.
  EXPECT_EQ(settings::Get("Tessaly", "Settings", "LocalPath"), "/srv/a,b");
  EXPECT_EQ(settings::Get("Tessaly", "Settings", "SyncMode"), "2");
}

TEST(Settings, DeleteSectionRemovesOnlyThatSection) {
  testsupport::IsolatedProfile profile;
  for (int i = 1; i <= 40; ++i) settings::Save("Tessaly", "LastFolders", std::to_string(i) + "f", "/x/");
  settings::Save("Tessaly", "Settings", "SyncMode", "3");
  settings::DeleteSection("Tessaly", "LastFolders");
  EXPECT_EQ(settings::Get("Tessaly", "LastFolders", "1f", "gone"), "gone");
  // The same key is read before and after the flush, so the section has to be gone from what Get
  // answers at once and must not come back once the file has been written.
  settings::Flush("Tessaly");
  EXPECT_EQ(settings::Get("Tessaly", "LastFolders", "1f", "gone"), "gone");
  EXPECT_EQ(settings::Get("Tessaly", "LastFolders", "40f", "gone"), "gone");
  EXPECT_EQ(settings::Get("Tessaly", "Settings", "SyncMode"), "3");
  // The section header must go as well as its keys. The name appears nowhere else in this file, so
  // a plain search is enough.
  EXPECT_EQ(ReadNative(settings::FilePath("Tessaly")).find("LastFolders"), std::string::npos);
}

TEST(Settings, FollowsTheProfileWhenTheEnvironmentChanges) {
  testsupport::IsolatedProfile first;
  settings::Save("Tessaly", "Settings", "SyncMode", "1");
  {
    // The inner profile moves the environment while the outer one still exists. Program, section
    // and key are the same as before, so a store remembered by program name alone would wrongly
    // answer "1" here.
    testsupport::IsolatedProfile second;
    EXPECT_EQ(settings::Get("Tessaly", "Settings", "SyncMode", "absent"), "absent");
    settings::Save("Tessaly", "Settings", "SyncMode", "2");
    EXPECT_EQ(settings::Get("Tessaly", "Settings", "SyncMode"), "2");
  }
  // The inner profile has ended and put the environment back, so the first file is in use again
  // and the "2" saved in between must not show.
  EXPECT_EQ(settings::Get("Tessaly", "Settings", "SyncMode"), "1");
  // Without XDG_CONFIG_HOME the store lives in ~/.config.
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(settings::FilePath("Tessaly"), first.Home() + "/.config/Tessaly/Tessaly.ini");
  settings::Save("Tessaly", "Settings", "SyncMode", "3");
  settings::Flush("Tessaly");
  EXPECT_NE(ReadNative(first.Home() + "/.config/Tessaly/Tessaly.ini").find("SyncMode=3"), std::string::npos);
}

// Writes go to the file at once; between Hold and Flush they are kept and go out together (at the next pass
// of the event loop should Flush not come).
TEST(Settings, HeldWritesReachTheFile) {
  testsupport::IsolatedProfile profile;
  const std::string ini = profile.ConfigHome() + "/Tessaly/Tessaly.ini";
  settings::Save("Tessaly", "LastFolders", "Count", "2");
  // No Flush comes before this read: outside a hold, Save has to reach the file before it returns.
  EXPECT_NE(ReadNative(ini).find("Count=2"), std::string::npos);

  settings::Hold("Tessaly");
  settings::DeleteSection("Tessaly", "LastFolders");
  for (int i = 1; i <= 1000; ++i) {
    settings::Save("Tessaly", "LastFolders", std::to_string(10000 + i) + "f", "/dev_hdd0/f" + std::to_string(i) + "/");
    settings::Save("Tessaly", "LastFolders", std::to_string(10000 + i) + "s", "11");
  }
  // During a hold Get answers from the pending changes, so Count is already gone here while the
  // file checked below still has it.
  EXPECT_EQ(settings::Get("Tessaly", "LastFolders", "Count", "gone"), "gone");
  // The last pass of the loop, i = 1000, made key 10000 + 1000 = 11000 with the folder f1000.
  EXPECT_EQ(settings::Get("Tessaly", "LastFolders", "11000f"), "/dev_hdd0/f1000/");
  EXPECT_NE(ReadNative(ini).find("Count=2"), std::string::npos);  // not written yet
  settings::Flush("Tessaly");
  std::string text = ReadNative(ini);
  EXPECT_EQ(text.find("Count="), std::string::npos);
  EXPECT_NE(text.find("11000f=/dev_hdd0/f1000/"), std::string::npos);
  QSettings reader(QString::fromStdString(ini), QSettings::IniFormat);
  EXPECT_EQ(reader.value("LastFolders/10001s").toString().toStdString(), "11");

  // After Flush, writes go straight through again.
  settings::Save("Tessaly", "Settings", "SyncMode", "1");
  EXPECT_NE(ReadNative(ini).find("SyncMode=1"), std::string::npos);

  // A hold nobody flushes ends at the next pass of the event loop.
  settings::Hold("Tessaly");
  settings::Save("Tessaly", "Settings", "SyncMode", "2");
  EXPECT_EQ(ReadNative(ini).find("SyncMode=2"), std::string::npos);
  // This pass of the event loop does what Flush would have done; it needs the QApplication made at
  // the start of the run.
  QCoreApplication::processEvents();
  EXPECT_NE(ReadNative(ini).find("SyncMode=2"), std::string::npos);
}

TEST(Settings, SectionsAndKeysWithSeparatorsAreRefused) {
  testsupport::IsolatedProfile profile;
  // The slash is the group separator in QSettings, so section "Settings" with key "a/b" and
  // section "Settings/a" with key "b" would name the same entry. Such names are dropped on saving,
  // and the reads below try both ways of splitting them and get the fallback each time.
  settings::Save("Tessaly", "Settings", "a/b", "x");
  settings::Save("Tessaly", "Set/tings", "k", "x");
  EXPECT_EQ(settings::Get("Tessaly", "Settings", "a/b", "none"), "none");
  EXPECT_EQ(settings::Get("Tessaly", "Set", "tings/k", "none"), "none");
  EXPECT_EQ(settings::Get("Tessaly", "Settings/a", "b", "none"), "none");
}

TEST(Settings, DefaultsTable) {
  testsupport::IsolatedProfile profile;
  EXPECT_EQ(settings::Default("Settings", "SyncMode"), "0");
  EXPECT_EQ(settings::Default("LastFolders", "ServerPort"), "21");
  EXPECT_EQ(settings::Default("LastFolders", "ServerUser"), "root");
  EXPECT_EQ(settings::Default("LastFolders", "ProxyAddress"), "");
  EXPECT_EQ(settings::Default("LastFolders", "Count"), "0");
  // Numbered folder entries share defaults by their last letter: digits followed by "s" give "10"
  // however many digits there are, and 0001f gives an empty string. A bare "s" has no number, so
  // it isn't such an entry and gets the empty default.
  EXPECT_EQ(settings::Default("LastFolders", "0001s"), "10");
  EXPECT_EQ(settings::Default("LastFolders", "12345s"), "10");
  EXPECT_EQ(settings::Default("LastFolders", "0001f"), "");
  EXPECT_EQ(settings::Default("LastFolders", "s"), "");
  EXPECT_EQ(settings::Default("Connections", "PS3Address"), "");
  EXPECT_EQ(settings::Default("LastFolders", "ServerAddress"), "");  // no sibling program
  EXPECT_EQ(settings::Default("Nowhere", "Nothing"), "");
  // The backup folder lies in the program's folder, as a native path.
  EXPECT_EQ(settings::Default("Settings", "LocalPath"), profile.AppFolder() + "/Sync/");
  // The default password is a setting like the others (compared without printing it).
  const std::string pass = settings::Default("LastFolders", "ServerPass");
  EXPECT_TRUE(pass.size() == 4 && pass[0] == 'k' && pass[3] == 'p');
  // Nothing has been saved in this new profile, so Get hands back the fallback it was given.
  EXPECT_TRUE(settings::Get("Tessaly", "LastFolders", "ServerPass", pass) == pass);
}

TEST(Settings, TheDefaultPasswordIsWrittenInOnePlaceOnly) {
  // Reads the value from the defaults table instead of repeating it here, so this test goes on
  // working when the default changes.
  const std::string password = settings::Default("LastFolders", "ServerPass");
  ASSERT_FALSE(password.empty());
  std::vector<std::string> holders;
  for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(TESSALY_SOURCE_DIR) + "/src")) {
    if (!e.is_regular_file()) continue;
    std::string text = ReadNative(e.path().string());
    // Looks for the value as a complete quoted literal and records the file once per hit. Two uses
    // within settings.cpp would therefore give two entries and fail the comparison below, just as
    // a use in another file would.
    for (std::size_t p = text.find("\"" + password + "\""); p != std::string::npos;
         p = text.find("\"" + password + "\"", p + 1))
      holders.push_back(e.path().filename().string());
  }
  // The list holds file names, so a failure prints where the literal was found and not the value
  // itself.
  EXPECT_EQ(holders, (std::vector<std::string>{"settings.cpp"}));
}

// ---- protected secrets ----------------------------------------------------------------------------------

TEST(Secrets, ProtectAndUnprotect) {
  testsupport::IsolatedProfile profile;
  // The explicit length keeps the zero byte after "pa ss", where a plain C string would end. The
  // literal has 13 characters, so 14 takes in its closing zero byte too, and the secret has one
  // zero byte inside and one at its end.
  const std::string plain = std::string("pa ss\0w\xC3\xB6rd:@", 14);
  std::string token = secrets::Protect(plain);
  ASSERT_TRUE(secrets::IsProtected(token));
  EXPECT_EQ(token.rfind("sbox1:", 0), 0u);
  EXPECT_EQ(token.find("w\xC3\xB6rd"), std::string::npos);
  // The count of 3 makes the zero byte part of the set searched for. A token must stay a single
  // line of text so that it can be kept as an INI value.
  EXPECT_EQ(token.find_first_of("\r\n\0", 0, 3), std::string::npos);
  bool ok = false;
  // Compared inside EXPECT_TRUE so that a failure doesn't print the secret.
  EXPECT_TRUE(secrets::Unprotect(token, &ok) == plain);
  EXPECT_TRUE(ok);
  // A fresh nonce every time.
  EXPECT_NE(secrets::Protect(plain), token);
  // An empty secret gets a real token as well. Opening it gives "" with ok true, while a failed
  // opening gives "" with ok false, so callers have to look at ok to tell the two apart.
  std::string empty = secrets::Protect("");
  EXPECT_TRUE(secrets::IsProtected(empty));
  EXPECT_EQ(secrets::Unprotect(empty, &ok), "");
  EXPECT_TRUE(ok);
  // A token survives the settings store.
  settings::Save("Tessaly", "LastFolders", "ServerPass", token);
  EXPECT_TRUE(secrets::Unprotect(settings::Get("Tessaly", "LastFolders", "ServerPass"), &ok) == plain);
  EXPECT_TRUE(ok);
}

TEST(Secrets, KeyFileIsPrivateAndMadeOnFirstUse) {
  testsupport::IsolatedProfile profile;
  const std::string folder = profile.DataHome() + "/Tessaly/keys";
  const std::string key = folder + "/secret.key";
  bool ok = true;
  // The prefix marks this as a token, so it has to be opened and can't pass as a plain value. ok
  // starts out true, so the false below must come from the call.
  EXPECT_EQ(secrets::Unprotect("sbox1:AAAA", &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_NE(access(key.c_str(), F_OK), 0);  // opening never makes a key

  ASSERT_FALSE(secrets::Protect("x").empty());
  EXPECT_EQ(ModeOf(key), 0600u);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  // The second Protect must use the key that is already there. A new key would make the tokens
  // written earlier impossible to open.
  std::string before = ReadNative(key);
  secrets::Protect("y");
  EXPECT_EQ(ReadNative(key), before);  // one key per profile

  // A folder made earlier with wider rights is narrowed.
  chmod(folder.c_str(), 0755);
  // The key file is widened along with its folder, and the next Protect has to narrow both.
  chmod(key.c_str(), 0644);
  std::string token = secrets::Protect("z");
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(key), 0600u);
  EXPECT_EQ(secrets::Unprotect(token, &ok), "z");
  EXPECT_TRUE(ok);
}

TEST(Secrets, PlainValuesAreAccepted) {
  testsupport::IsolatedProfile profile;
  // A value counts as a token when it begins with exactly "sbox1:". A missing colon, capitals or a
  // leading space make it plain text, which Unprotect returns unchanged with ok true. This lets
  // settings that hold an unprotected value be read through the same call.
  for (const std::string plain : {"hunter2", "", "sbox1", "SBOX1:x", " sbox1:x"}) {
    bool ok = false;
    EXPECT_FALSE(secrets::IsProtected(plain)) << plain;
    EXPECT_EQ(secrets::Unprotect(plain, &ok), plain);
    EXPECT_TRUE(ok);
  }
}

TEST(Secrets, DamagedOrForeignTokensFail) {
  testsupport::IsolatedProfile profile;
  const std::string token = secrets::Protect("secret value");
  ASSERT_FALSE(token.empty());
  std::vector<std::string> bad;
  // Index 6 is the first character after the six-character prefix; the other two lie in the middle
  // and near the end, so damage is tried all along the token.
  for (std::size_t at : {std::size_t{6}, token.size() / 2, token.size() - 3}) {
    std::string t = token;
    // Swaps in a character that is sure to differ: an 'A' becomes 'B' and any other becomes 'A'.
    t[at] = t[at] == 'A' ? 'B' : 'A';
    bad.push_back(t);
  }
  // Four characters make one whole base64 group of three bytes, so a length check on the text
  // alone would not notice this cut.
  bad.push_back(token.substr(0, token.size() - 4));
  bad.push_back(token.substr(0, 20));
  bad.push_back("sbox1:");
  bad.push_back("sbox1:not base64 at all!");
  bad.push_back(token + "AAAA");
  for (const std::string& t : bad) {
    bool ok = true;
    EXPECT_EQ(secrets::Unprotect(t, &ok), "");
    EXPECT_FALSE(ok);
  }
  // Another profile has another key.
  testsupport::IsolatedProfile other;
  // Gives the second profile a key of its own, so the failure below comes from a key that doesn't
  // match and not from having no key at all.
  secrets::Protect("make a key here");
  bool ok = true;
  EXPECT_EQ(secrets::Unprotect(token, &ok), "");
  EXPECT_FALSE(ok);
}

// ---- single instance, data folder, AppPath --------------------------------------------------------------

TEST(Instance, SecondAcquireFailsUntilTheFirstEnds) {
  testsupport::IsolatedProfile profile;
  auto first = platform::instance::Acquire("Tessaly");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(access((profile.DataHome() + "/Tessaly/Tessaly.lock").c_str(), F_OK), 0);
  EXPECT_EQ(platform::instance::Acquire("Tessaly"), nullptr);
  // The lock goes by name, so another program can start while Tessaly runs. The returned guard is
  // a temporary and lets go at the end of the statement.
  EXPECT_NE(platform::instance::Acquire("Other"), nullptr);
  {
    testsupport::IsolatedProfile elsewhere;  // another user profile runs its own instance
    EXPECT_NE(platform::instance::Acquire("Tessaly"), nullptr);
  }
  // However long the first instance has been running, its lock holds.
  const std::string lock = profile.DataHome() + "/Tessaly/Tessaly.lock";
  // Puts the access and modification times back two hours (7200 seconds). A lock that was judged
  // stale by the age of its file would be handed out a second time here.
  struct timespec old[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), old, 0), 0);
  EXPECT_EQ(platform::instance::Acquire("Tessaly"), nullptr);
  // Destroying the guard is what releases the lock; the next Acquire then succeeds within the same
  // process.
  first.reset();
  EXPECT_NE(platform::instance::Acquire("Tessaly"), nullptr);
}

TEST(Instance, AnotherProcessIsRefusedAndADeadHoldersLockIsTakenOver) {
  testsupport::IsolatedProfile profile;
  auto held = platform::instance::Acquire("Tessaly");
  ASSERT_NE(held, nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status: 0 when it was refused, 1 when it got the lock. It
  // leaves with _exit so that its copies of the guard and the profile run no destructors, which
  // could release the parent's lock or delete the folder still in use.
  if (child == 0) _exit(platform::instance::Acquire("Tessaly") == nullptr ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the lock";
  // The parent has to let go first, or the second child would be refused and end with status 2.
  held.reset();

  // A holder that died without unlocking leaves its lock file behind; the next start takes it over.
  child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto mine = platform::instance::Acquire("Tessaly");
    if (mine == nullptr) _exit(2);
    (void)mine.release();  // never unlocked
    _exit(0);
  }
  // Waiting also reaps the child. Until then it would linger as a zombie, whose process id still
  // exists and could make the holder look alive.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Confirms that the lock file really was left behind, so the Acquire below is a takeover and not
  // a first start.
  EXPECT_EQ(access((profile.DataHome() + "/Tessaly/Tessaly.lock").c_str(), F_OK), 0);
  EXPECT_NE(platform::instance::Acquire("Tessaly"), nullptr);
}

TEST(DataFolder, FollowsXdgDataHomeOrTheHomeFolder) {
  testsupport::IsolatedProfile profile;
  EXPECT_EQ(platform::instance::DataFolder(), profile.DataHome() + "/Tessaly");
  // DataFolder creates the folder as well as naming it; nothing in this test made it beforehand.
  EXPECT_TRUE(std::filesystem::is_directory(profile.DataHome() + "/Tessaly"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(platform::instance::DataFolder(), profile.Home() + "/.local/share/Tessaly");
  EXPECT_TRUE(std::filesystem::is_directory(profile.Home() + "/.local/share/Tessaly"));
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // The XDG rules accept absolute paths only, so a relative value counts as unset and the home
  // folder is used.
  EXPECT_EQ(platform::instance::DataFolder(), profile.Home() + "/.local/share/Tessaly");
}

TEST(AppPath, OverrideExecutableFolderAndExplicitValue) {
  testsupport::IsolatedProfile profile;
  EXPECT_EQ(platform::AppPath(), profile.AppPath());
  EXPECT_EQ(platform::AppPath().back(), '\\');

  unsetenv("TESSALY_APP_PATH");
  // A test program lives in a build folder the user can write to.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  // With neither an explicit value nor the environment variable, the path is the folder of the
  // running executable, in the drive-letter form and with a closing backslash.
  EXPECT_EQ(platform::AppPath(), platform::fs::FromNative(exe) + "\\");

  platform::SetAppPath("Z:\\opt\\tessaly");
  // An explicit value gets the closing backslash it lacks; the next one, a native path, is turned
  // into the Z: form. An empty value drops the override, so the executable's folder is used again
  // and later tests don't inherit a setting from here.
  EXPECT_EQ(platform::AppPath(), "Z:\\opt\\tessaly\\");
  platform::SetAppPath("/srv/portable/");
  EXPECT_EQ(platform::AppPath(), "Z:\\srv\\portable\\");
  platform::SetAppPath("");
  EXPECT_EQ(platform::AppPath(), platform::fs::FromNative(exe) + "\\");
}

TEST(IsolatedProfile, PointsTheEnvironmentAwayAndPutsItBack) {
  const char* home = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may no longer be valid once the variable
  // is changed.
  const std::optional<std::string> oldHome = home ? std::optional<std::string>(home) : std::nullopt;
  // Set beforehand so that the profile has a value to put back; the check after the block would
  // fail if it merely removed the variable.
  setenv("XDG_CACHE_HOME", "/cache/before", 1);
  std::string root;
  {
    testsupport::IsolatedProfile profile;
    root = profile.Root();
    EXPECT_EQ(std::getenv("HOME"), profile.Home());
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), profile.ConfigHome());
    EXPECT_EQ(std::getenv("XDG_DATA_HOME"), profile.DataHome());
    EXPECT_EQ(std::getenv("XDG_CACHE_HOME"), profile.CacheHome());
    EXPECT_EQ(std::getenv("TESSALY_APP_PATH"), profile.AppFolder());
    EXPECT_TRUE(std::filesystem::is_directory(profile.DataHome()));
    EXPECT_TRUE(std::filesystem::is_directory(profile.Home()));
    WriteNative(profile.DataHome() + "/f", "x");
    // A folder without write permission, beside a file in the data folder: the profile's clean-up
    // has to remove the whole tree all the same.
    mkdir((profile.Root() + "/locked").c_str(), 0500);
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_STREQ(std::getenv("XDG_CACHE_HOME"), "/cache/before");
  unsetenv("XDG_CACHE_HOME");
  if (oldHome) {
    EXPECT_EQ(std::getenv("HOME"), *oldHome);
  }
}

// ---- events and the throttled pump ----------------------------------------------------------------------

// A scripted event source: a fake tick clock that moves on by a fixed step at every reading, counted pumps,
// and a hook that runs at a chosen pump (a click on Cancel in the middle of a long loop).
class ScriptedSource : public events::Source {
 public:
  // The tick that the next reading will return.
  std::uint64_t now = 0;
  std::uint64_t step = 1;
  int pumps = 0;
  std::vector<std::uint64_t> pumpTimes;
  // Called at each pump with its number, counting from 1.
  std::function<void(int)> onPump;
  bool escape = false;
  // The tick last handed out. Pumps are logged with this and not with now, because now has already
  // moved on by the time the pump runs.
  std::uint64_t lastRead = 0;

  void ProcessPending() override {
    ++pumps;
    pumpTimes.push_back(lastRead);
    if (onPump) onPump(pumps);
  }
  // Returns the tick as it was before the step, so with the initial values the first reading is 0,
  // the second 1, and so on.
  std::uint64_t TickMs() override {
    lastRead = now;
    now += step;
    return lastRead;
  }
  bool KeyDown(events::Key key) override { return key == events::Key::Escape && escape; }
};

// Runs each test on a scripted clock of its own. The source is process-wide, so the earlier one is
// kept and put back before the member it points to is destroyed. The pump's memory is reset at
// both ends, because a time taken from one clock means nothing on another.
class PumpTest : public ::testing::Test {
 protected:
  ScriptedSource source;
  events::Source* previous = nullptr;
  void SetUp() override {
    previous = events::SetSource(&source);
    platform::events::ResetPumpEvents();
  }
  void TearDown() override {
    events::SetSource(previous);
    platform::events::ResetPumpEvents();
  }
};

TEST_F(PumpTest, TightLoopPumpsTwoAndAHalfTimesASecond) {
  // One call per simulated millisecond for ten seconds.
  for (int i = 0; i < 10000; ++i) platform::events::PumpEvents(400);
  // A pump needs a gap of more than 400, so the pumps fall at ticks 0, 401, 802 and so on up to 24
  // * 401 = 9624. That makes 25; the next would be at 10025, after the last call at tick 9999.
  EXPECT_EQ(source.pumps, 25);
  ASSERT_FALSE(source.pumpTimes.empty());
  EXPECT_EQ(source.pumpTimes.front(), 0u);  // the first call pumps, even at tick 0
  for (std::size_t i = 1; i < source.pumpTimes.size(); ++i)
    EXPECT_GT(source.pumpTimes[i] - source.pumpTimes[i - 1], 400u);
}

TEST_F(PumpTest, RateHoldsForOtherCallFrequencies) {
  // The gap is the first multiple of the step above 400: 402, 406 and 450. Over 60000 ticks that
  // gives 150, 148 and 134 pumps, or 2.5, 2.47 and 2.23 a second, all within the limits below.
  for (std::uint64_t step : {3u, 7u, 50u}) {
    source.now = 100000;
    source.step = step;
    source.pumps = 0;
    platform::events::ResetPumpEvents();
    const std::uint64_t span = 60000;  // one simulated minute
    while (source.now < 100000 + span) platform::events::PumpEvents(400);
    double perSecond = source.pumps / (span / 1000.0);
    EXPECT_GE(perSecond, 2.2) << step;
    // The extra 1/60 allows for one more pump in the minute, since the first call pumps without
    // waiting.
    EXPECT_LE(perSecond, 2.5 + 1.0 / 60) << step;
  }
  // Calls further apart than the interval pump every time.
  source.step = 1000;
  source.pumps = 0;
  platform::events::ResetPumpEvents();
  for (int i = 0; i < 10; ++i) platform::events::PumpEvents(400);
  EXPECT_EQ(source.pumps, 10);
}

TEST_F(PumpTest, ScriptedCancelRunsAtTheThirdPump) {
  bool cancel = false;
  source.onPump = [&](int n) {
    if (n == 3) cancel = true;
  };
  int processed = 0;
  // The upper limit ends the loop if the cancel never arrives, so the test fails instead of
  // hanging.
  while (!cancel && processed < 100000) {
    ++processed;  // one step of a long listing
    platform::events::PumpEvents(400);
  }
  EXPECT_TRUE(cancel);
  EXPECT_EQ(source.pumps, 3);
  EXPECT_EQ(processed, 803);  // pumps at the 1st, 402nd and 803rd step
}

TEST_F(PumpTest, SourceSwitching) {
  EXPECT_EQ(events::SetSource(nullptr), &source);
  // SetSource returns the source it replaces, so this shows that the null in the line before had
  // put the default source in place.
  EXPECT_EQ(events::SetSource(&source), events::DefaultSource());
  source.escape = true;
  EXPECT_TRUE(events::KeyDown(events::Key::Escape));
  EXPECT_FALSE(events::KeyDown(events::Key::Shift));
  const std::uint64_t before = source.now;
  // The call must read the scripted clock exactly once; a second reading would move now on by two
  // steps.
  EXPECT_EQ(events::TickMs(), before);
  EXPECT_EQ(source.now, before + source.step);
}

TEST(DefaultEvents, ProcessPendingRunsQueuedQtEventsAndTheClockIsMonotonic) {
  // Both the precondition and a check: the default source must already be in use, so the earlier
  // tests have to have put it back.
  ASSERT_EQ(events::SetSource(nullptr), events::DefaultSource());
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  // The timer need not fire in the first pass, so up to 100 passes are allowed before the test
  // gives up.
  for (int i = 0; i < 100 && !ran; ++i) events::ProcessPending();
  EXPECT_TRUE(ran);
  std::uint64_t a = events::TickMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::uint64_t b = events::TickMs();
  EXPECT_GE(b - a, 30u);
}

TEST(DefaultEvents, EscapeIsWatchedApplicationWide) {
  // Has to come before the key events, since a key is known to be down just from the events that
  // were watched. They go to a widget that is never shown and knows nothing of the watch, so they
  // must be noticed at application level.
  events::WatchKeys();
  QWidget target;
  auto send = [&](QEvent::Type type, int key, bool autoRepeat = false) {
    QKeyEvent e(type, key, Qt::NoModifier, QString(), autoRepeat);
    // sendEvent delivers the event before it returns, so the event can live on the stack and the
    // next poll already sees its effect.
    QCoreApplication::sendEvent(&target, &e);
  };
  EXPECT_FALSE(events::KeyDown(events::Key::Escape));
  send(QEvent::KeyPress, Qt::Key_Escape);
  EXPECT_TRUE(events::KeyDown(events::Key::Escape));
  EXPECT_TRUE(events::KeyDown(events::Key::Escape));  // still held
  send(QEvent::KeyRelease, Qt::Key_Escape, true);     // auto-repeat: still held
  EXPECT_TRUE(events::KeyDown(events::Key::Escape));
  send(QEvent::KeyRelease, Qt::Key_Escape);
  EXPECT_FALSE(events::KeyDown(events::Key::Escape));
  // A tap between two polls is seen once.
  send(QEvent::KeyPress, Qt::Key_Escape);
  send(QEvent::KeyRelease, Qt::Key_Escape);
  // A press is remembered until it has been polled once. The first poll therefore answers true
  // although the key is up again, and the second answers false.
  EXPECT_TRUE(events::KeyDown(events::Key::Escape));
  EXPECT_FALSE(events::KeyDown(events::Key::Escape));
  // Other keys are not Escape.
  send(QEvent::KeyPress, Qt::Key_A);
  EXPECT_FALSE(events::KeyDown(events::Key::Escape));
}

// ---- shell ----------------------------------------------------------------------------------------------

// A stand-in for xdg-open early in PATH that writes down what it was asked to open.
class FakeOpener {
 public:
  // Writes a small script that appends each argument it gets as a line of its own to the log, then
  // puts its folder first in PATH. Create it after the profile that owns the folder, so that PATH
  // is put back before the folder is removed.
  explicit FakeOpener(const std::string& folder) : log_(folder + "/opened.txt") {
    std::string bin = folder + "/bin";
    mkdir(bin.c_str(), 0755);
    WriteNative(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log_ + "'\n");
    // WriteNative makes an ordinary file; without the execute bit the PATH search would pass over
    // the script.
    chmod((bin + "/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
  }
  ~FakeOpener() { setenv("PATH", oldPath_.c_str(), 1); }

  // The lines written so far, waiting for the first one to arrive.
  std::vector<std::string> Opened(std::size_t atLeast) const {
    // The opener runs as a separate process, so its lines arrive some time after Open returns.
    // When the wait runs out, the lines there are come back anyway and the caller's check of the
    // size fails.
    WaitFor([&] { return Lines().size() >= atLeast; });
    return Lines();
  }

 private:
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadNative(log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string log_;
  std::string oldPath_;
};

std::string LocalFileOf(const std::string& url) {
  return QUrl(QString::fromStdString(url)).toLocalFile().toStdString();
}

TEST(Shell, OpenHandsPathsAndAddressesToTheDesktop) {
  testsupport::IsolatedProfile profile;
  FakeOpener opener(profile.Root());
  // The leading "-" could be taken for an option, and "#" and "?" would begin a fragment and a
  // query in an address unless they are encoded.
  const std::string file = profile.Root() + "/-name with #hash?.txt";
  WriteNative(file, "x");
  ASSERT_TRUE(platform::shell::Open(platform::fs::FromNative(file)));
  auto opened = opener.Opened(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].rfind("file://", 0), 0u) << opened[0];  // a path never becomes an option or an address
  EXPECT_EQ(LocalFileOf(opened[0]), file);

  ASSERT_TRUE(platform::shell::Open("http://127.0.0.1:9/page?x=1"));
  opened = opener.Opened(2);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], "http://127.0.0.1:9/page?x=1");

  ASSERT_TRUE(platform::shell::ShowInFolder(platform::fs::FromNative(file)));
  opened = opener.Opened(3);
  ASSERT_EQ(opened.size(), 3u);
  // What gets opened is the folder that holds the file, not the file.
  EXPECT_EQ(LocalFileOf(opened[2]), profile.Root());

  EXPECT_FALSE(platform::shell::Open(""));
  EXPECT_FALSE(platform::shell::ShowInFolder(platform::fs::FromNative(profile.Root() + "/missing")));
}

TEST(Shell, StartPassesArgumentsWithoutAShell) {
  testsupport::IsolatedProfile profile;
  const std::string work = profile.Root() + "/work dir";
  mkdir(work.c_str(), 0755);
  // After -c and the script, "sh" becomes $0 and the other five words become "$@", written out one
  // per line. The sleep keeps the process alive long enough for the first IsRunning check to find
  // it.
  const std::vector<std::string> args = {"-c", "printf '%s\\n' \"$@\" > out.txt; sleep 0.5", "sh",
                                         "two words", "$HOME", ";touch pwned", "*", "a\"b'c"};
  long long pid = platform::shell::Start("/bin/sh", args, platform::fs::FromNative(work));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(platform::shell::IsRunning(pid));
  // An ended child remains as a zombie until it is waited for, so merely asking whether the
  // process id exists could go on answering yes. IsRunning has to turn false for it.
  EXPECT_TRUE(WaitFor([&] { return !platform::shell::IsRunning(pid); }));
  // Each word arrived as one unchanged argument: the spaces didn't split it, $HOME and * weren't
  // expanded, and the semicolon started no command. The relative out.txt also shows that the
  // working folder was applied.
  EXPECT_EQ(ReadNative(work + "/out.txt"), "two words\n$HOME\n;touch pwned\n*\na\"b'c\n");
  EXPECT_FALSE(std::filesystem::exists(work + "/pwned"));

  // A program found on PATH.
  pid = platform::shell::Start("true", {});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor([&] { return !platform::shell::IsRunning(pid); }));

  // A start that fails gives 0, which the check below shows is never reported as running.
  EXPECT_EQ(platform::shell::Start(profile.Root() + "/no-such-program", {}), 0);
  EXPECT_EQ(platform::shell::Start("", {}), 0);
  EXPECT_FALSE(platform::shell::IsRunning(0));
  // To kill(), zero and negative numbers stand for groups of processes, so passing them on could
  // answer yes for something that isn't a single process.
  EXPECT_FALSE(platform::shell::IsRunning(-5));
  EXPECT_TRUE(platform::shell::IsRunning(getpid()));
}

// Answers the next folder chooser: picks `choice` (accept) or cancels when it is empty.
void AnswerChooser(const std::string& choice, std::string* title, std::string* startFolder) {
  // Must be called before the chooser opens, because BrowseForFolder doesn't return until the
  // dialog is answered. The timer fires inside the dialog's own event loop. It writes through
  // title and startFolder then, so both must still exist.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [=] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // The dialog isn't up yet, or another window is the modal one; the timer tries again 20 ms
    // later.
    if (dialog == nullptr) return;
    // Stopped before the dialog is answered, so this timer can't answer a later chooser as well.
    timer->stop();
    timer->deleteLater();
    *title = dialog->windowTitle().toStdString();
    *startFolder = dialog->directory().absolutePath().toStdString();
    if (choice.empty()) {
      dialog->reject();
    } else {
      // With nothing typed in, the chooser answers with the folder it shows.
      dialog->setDirectory(QString::fromStdString(choice));
      dialog->selectFile(QString());
      // accept() is protected in QFileDialog, so it is called by name through the meta-object
      // system.
      QMetaObject::invokeMethod(dialog, "accept");
    }
  });
  timer->start(20);
}

TEST(Shell, BrowseForFolderUsesTheToolkitChooser) {
  testsupport::IsolatedProfile profile;
  const std::string start = profile.Root() + "/start";
  const std::string pick = profile.Root() + "/picked folder";
  mkdir(start.c_str(), 0755);
  mkdir(pick.c_str(), 0755);
  std::string title, shownStart;

  AnswerChooser(pick, &title, &shownStart);
  std::string got = platform::qt::BrowseForFolder("Choose the backup folder", nullptr, platform::fs::FromNative(start), true);
  EXPECT_EQ(got, platform::fs::FromNative(pick));
  EXPECT_EQ(title, "Choose the backup folder");
  EXPECT_EQ(shownStart, start);

  AnswerChooser("", &title, &shownStart);
  // A cancelled chooser gives an empty string, even though a start folder was passed in.
  EXPECT_EQ(platform::qt::BrowseForFolder("Cancel me", nullptr, platform::fs::FromNative(start), true), "");

  // With its owner window.
  QWidget owner;
  AnswerChooser(pick, &title, &shownStart);
  // An empty start folder is allowed; the chooser still opens and the folder picked in it is
  // returned.
  EXPECT_EQ(platform::qt::BrowseForFolder("Backup folder", &owner, "", true), platform::fs::FromNative(pick));
  EXPECT_EQ(title, "Backup folder");
}

}  // namespace

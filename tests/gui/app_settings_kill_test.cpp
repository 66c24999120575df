// The settings written at exit survive a kill at any moment: the real program, started as a "/start" job with
// a large saved tree, is killed (SIGKILL) at random moments of its exit write, a few hundred times; after
// every kill the settings file reads back whole, with the address, the login and every node of the tree.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <QFileInfo>
#include <QSettings>

#include "app_fixture.h"
#include "platform/secrets.h"

namespace apptest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNodes = 2000;
constexpr int kKills = 200;

std::string Program() { return std::string(TESSALY_BINARY_DIR) + "/src/tessaly"; }

class SettingsKillTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    app::ReleaseInstance();  // the program under test is the only instance of this profile
    sfs::create_directories(OnConsole("/dev_hdd0/empty"));
    StartConsole();
    namespace st = platform::settings;
    st::Hold("Tessaly");
    Store("Settings", "LocalPath", Backup());
    Store("Settings", "SyncMode", "2");
    Store("LastFolders", "ServerAddress", "127.0.0.1");
    Store("LastFolders", "ServerPort", std::to_string(sim_->port()));
    Store("LastFolders", "ServerUser", "root");
    Store("LastFolders", "ServerPass", platform::secrets::Protect("Kill-Proof-7"));
    Store("LastFolders", "Count", std::to_string(kNodes));
    for (int i = 1; i <= kNodes; ++i) {
      const std::string n = app::NodeNumber(i);
      Store("LastFolders", n + "f", Key(i));
      Store("LastFolders", n + "s", i == 2 ? "11" : "10");
    }
    st::Flush("Tessaly");
  }

  // Node 1 is the internal disk, node 2 the one checked (and empty) folder, the rest siblings of it.
  static std::string Key(int i) {
    if (i == 1) return "/dev_hdd0/";
    if (i == 2) return "/dev_hdd0/empty/";
    return "/dev_hdd0/folder" + std::to_string(i) + "/";
  }

  // What the file holds now is a whole set of settings (read in one go, as the program reads its tree).
  void ExpectWhole(const std::string& when) {
    SCOPED_TRACE(when);
    const QString ini = QString::fromStdString(platform::settings::FilePath("Tessaly"));
    ASSERT_TRUE(QFileInfo::exists(ini));
    QSettings file(ini, QSettings::IniFormat);
    ASSERT_EQ(file.status(), QSettings::NoError);
    auto value = [&](const char* key) { return file.value(QLatin1String(key)).toString().toStdString(); };
    EXPECT_EQ(value("LastFolders/ServerAddress"), "127.0.0.1");
    EXPECT_EQ(value("LastFolders/ServerUser"), "root");
    bool opened = false;
    EXPECT_EQ(platform::secrets::Unprotect(value("LastFolders/ServerPass"), &opened), "Kill-Proof-7");
    EXPECT_TRUE(opened);
    ASSERT_EQ(value("LastFolders/Count"), std::to_string(kNodes));
    for (int i = 1; i <= kNodes; ++i) {
      const std::string n = "LastFolders/" + app::NodeNumber(i);
      ASSERT_EQ(value((n + "f").c_str()), Key(i)) << n;
      ASSERT_EQ(value((n + "s").c_str()), i == 2 ? "11" : "10") << n;
    }
    EXPECT_EQ(value("Settings/LocalPath"), Backup());
  }

  // Starts the program; returns its pid and the read end of its stdout.
  std::pair<pid_t, int> Start() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      execl(Program().c_str(), Program().c_str(), "/start", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    return {pid, out[0]};
  }

  // Reads the program's output until it has written `line` (true), or ended without it (false); `seen` gets
  // what it wrote.
  static bool WaitForLine(int fd, const std::string& line, std::string& seen) {
    seen.clear();
    char buf[4096];
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
      if (seen.find(line) != std::string::npos) return true;
    }
    return false;
  }
  // The end of a run that did not get as far as the line.
  static std::string Ended(pid_t pid, const std::string& seen) {
    int status = 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return "status " + std::to_string(status) + ", output:\n" + seen;
  }
};

TEST_F(SettingsKillTest, AKillAtAnyMomentOfTheExitWriteLeavesWholeSettings) {
  // The time from the sync's last line ("Completed", with or without failures) to the end of the program, the
  // exit write among it.
  double longest = 0;
  for (int run = 0; run < 3; ++run) {
    auto [pid, fd] = Start();
    std::string seen;
    ASSERT_TRUE(WaitForLine(fd, "Completed", seen)) << "the job runs to its end; " << Ended(pid, seen);
    const auto completed = Clock::now();
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - completed).count());
    ExpectWhole("after a normal end");
  }
  const int window = static_cast<int>(longest) + 5;

  std::mt19937 random(20240613);
  int killed = 0;
  for (int i = 0; i < kKills; ++i) {
    auto [pid, fd] = Start();
    std::string seen;
    ASSERT_TRUE(WaitForLine(fd, "Completed", seen)) << "run " << i << ": " << Ended(pid, seen);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (static_cast<unsigned>(window) * 1000)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);
    if (WIFSIGNALED(status)) ++killed;
    ExpectWhole("kill " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(killed, kKills / 4) << "the kills came before the end of the program";
}

}  // namespace
}  // namespace apptest

// The HTTP, raw-command and shell utilities of the FTP client, against real peers: a small HTTP(S) server
// of ours (Python's http.server), the console simulator, and an X server (Xvfb) for the window lookup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ftp/clsFTP.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "platform/internet.h"
#include "support/servers.h"

extern char** environ;

namespace fs = std::filesystem;
namespace inet = platform::inet;
using testsupport::ConsoleSim;
using testsupport::TempDir;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string SupportFile(const std::string& name) {
  return std::string(TESSALY_SOURCE_DIR) + "/tests/support/" + name;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(byte(random));
  return s;
}

// A program of the test running in the background, its standard output on a pipe; ended in the destructor.
class Background {
 public:
  explicit Background(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    fd_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (fd_ >= 0) close(fd_);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // The first line the program writes, "" when none came in time.
  std::string FirstLine(int timeoutMs = 30000) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return "";
      line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// tests/support/http_server.py on a free loopback port.
class HttpServer {
 public:
  HttpServer(const std::string& root, const std::string& cert = "", const std::string& key = "")
      : log_(state_.path() + "/requests.log") {
    std::vector<std::string> argv = {testsupport::kPython, SupportFile("http_server.py"), "--root", root, "--log",
                                     log_};
    if (!cert.empty()) argv.insert(argv.end(), {"--cert", cert, "--key", key});
    process_.emplace(argv);
    const std::string line = process_->FirstLine();
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
    if (port_ <= 0) throw std::runtime_error("the HTTP test server did not start");
  }
  int port() const { return port_; }
  std::string base(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string requests() const { return Slurp(log_); }

 private:
  TempDir state_;
  std::string log_;
  std::optional<Background> process_;
  int port_ = 0;
};

// Counts the pending-event runs of the code under test.
class CountingEvents : public platform::events::Source {
 public:
  CountingEvents() : previous_(platform::events::SetSource(this)) {}
  ~CountingEvents() override { platform::events::SetSource(previous_); }
  void ProcessPending() override { ++count; }
  std::uint64_t TickMs() override { return 0; }
  bool KeyDown(platform::events::Key) override { return false; }
  int count = 0;

 private:
  platform::events::Source* previous_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedOptions {
 public:
  explicit ScopedOptions(const inet::Options& options) : old_(inet::GetOptions()) { inet::SetOptions(options); }
  ~ScopedOptions() { inet::SetOptions(old_); }
  ScopedOptions(const ScopedOptions&) = delete;
  ScopedOptions& operator=(const ScopedOptions&) = delete;

 private:
  inet::Options old_;
};

// A process that ShellEX started (not our child): ended when the test ends, however it ends.
struct StartedProcess {
  long long pid = 0;
  ~StartedProcess() {
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
  }
};

std::string ProcessName(long long pid) {
  std::string name = Slurp("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// ---------------------------------------------------------------------------------------------- HTTP

class FtpHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new TempDir;
    server_ = new HttpServer(files_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete files_;
    server_ = nullptr;
    files_ = nullptr;
  }
  static TempDir* files_;
  static HttpServer* server_;
  clsFTP ftp;
};
TempDir* FtpHttp::files_ = nullptr;
HttpServer* FtpHttp::server_ = nullptr;

TEST_F(FtpHttp, RequestsCarryTheMethodTheHeaderAndTheReferrer) {
  struct Case {
    std::string method;
    std::string referer;
    std::string sentMethod;
  };
  const std::vector<Case> cases = {
      {"GET", "", "GET"},
      {"post", "http://127.0.0.1/form", "POST"},
      {"Put", "", "PUT"},
      {"delete", "http://127.0.0.1/list?x=1", "DELETE"},
  };
  for (const Case& c : cases) {
    const std::string body = ftp.GetHttp(server_->base() + "/echo/item?id=7&q=a%20b", c.method, c.referer);
    EXPECT_EQ(body, "method=" + c.sentMethod +
                        "\npath=/echo/item?id=7&q=a%20b\n"
                        "content-type=application/x-www-form-urlencoded\n"
                        "referer=" + c.referer + "\nbody-length=0\n")
        << c.method;
  }
  EXPECT_EQ(ftp.Service, 3);
  EXPECT_EQ(ftp.ServerPort(), server_->port());
}

TEST_F(FtpHttp, DefaultsAreAGetRequest) {
  EXPECT_EQ(ftp.GetHttp(server_->base() + "/echo"),
            "method=GET\npath=/echo\ncontent-type=application/x-www-form-urlencoded\nreferer=\nbody-length=0\n");
}

TEST_F(FtpHttp, ANotFoundAnswerStillGivesItsBody) {
  EXPECT_EQ(ftp.GetHttp(server_->base() + "/no/such/page"), "not found: /no/such/page\n");
}

TEST_F(FtpHttp, BinaryBodyComesBackWholeAsText) {
  const std::string bytes = RandomBytes(70000, 11);
  Spit(files_->path() + "/text.bin", bytes);
  CountingEvents events;
  EXPECT_EQ(ftp.GetHttp(server_->base() + "/files/text.bin"), bytes);
  // Pending window events run after every chunk of at most 1024 bytes.
  EXPECT_GE(events.count, static_cast<int>((bytes.size() + 1023) / 1024));
}

TEST_F(FtpHttp, SaveAsWritesTheBodyByteForByteAndReturnsNothing) {
  const std::string bytes = RandomBytes(300001, 5);
  Spit(files_->path() + "/blob.bin", bytes);
  TempDir out;
  const std::string target = out.path() + "/saved.bin";
  Spit(target, std::string(400000, 'x'));  // longer than the body: emptied, not overwritten in place
  const std::string saveAs = platform::fs::FromNative(target);
  ASSERT_FALSE(saveAs.empty());
  EXPECT_EQ(ftp.GetHttp(server_->base() + "/files/blob.bin", "GET", "", true, saveAs), "");
  EXPECT_EQ(Slurp(target), bytes);

  // An empty body makes an empty file.
  Spit(files_->path() + "/empty.bin", "");
  const std::string emptyTarget = out.path() + "/empty.bin";
  EXPECT_EQ(ftp.GetHttp(server_->base() + "/files/empty.bin", "GET", "", false, emptyTarget), "");
  EXPECT_TRUE(fs::exists(emptyTarget));
  EXPECT_EQ(fs::file_size(emptyTarget), 0u);
}

TEST_F(FtpHttp, FtpAddressesAndUnreachableServersGiveNothing) {
  TempDir out;
  const std::string target = out.path() + "/kept.txt";
  Spit(target, "previous");
  const int refused = testsupport::RefusedPort();
  // An HTTP server that is not there: no body, and the file that was there stays.
  EXPECT_EQ(ftp.GetHttp("http://127.0.0.1:" + std::to_string(refused) + "/files/x", "GET", "", true, target), "");
  EXPECT_EQ(Slurp(target), "previous");
  // An FTP address connects (or tries to) and stops there.
  EXPECT_EQ(ftp.GetHttp("ftp://127.0.0.1:" + std::to_string(refused) + "/x"), "");
  EXPECT_EQ(ftp.Service, 1);
}

// ---------------------------------------------------------------------------------------------- HTTPS

TEST(FtpHttps, ASelfSignedServerIsRefusedUnlessItsCertificateIsGiven) {
  TempDir dir;
  const std::string cert = dir.path() + "/cert.pem";
  const std::string key = dir.path() + "/key.pem";
  const auto made = testsupport::RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                                             "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                             "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exitCode, 0);
  Spit(dir.path() + "/page.txt", "secure page\n");
  HttpServer server(dir.path(), cert, key);
  const std::string url = server.base("https") + "/files/page.txt";

  clsFTP ftp;
  const std::string target = dir.path() + "/saved.txt";
  Spit(target, "previous");
  {
    inet::Options options = inet::GetOptions();
    options.caFile.clear();
    ScopedOptions scoped(options);
    EXPECT_EQ(ftp.GetHttp(url), "");
    EXPECT_EQ(ftp.GetHttp(url, "GET", "", true, target), "");
    EXPECT_EQ(Slurp(target), "previous");
  }
  EXPECT_EQ(server.requests(), "");  // the handshake failed before any request

  inet::Options options = inet::GetOptions();
  options.caFile = cert;
  ScopedOptions scoped(options);
  EXPECT_EQ(ftp.GetHttp(url), "secure page\n");
  EXPECT_EQ(ftp.nFlag, inet::kFlagSecure);
  EXPECT_EQ(server.requests(), "GET /files/page.txt\n");
}

// ---------------------------------------------------------------------------------------------- ParseURL

TEST(FtpParseURL, SettingsFollowTheAddress) {
  struct Case {
    std::string url;
    std::string path;
    std::int32_t service;
    std::int32_t port;
    std::uint32_t flag;
    std::string server;
    std::string user;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"ftp://root:secret@127.0.0.1:2121/dev_hdd0", "/dev_hdd0", 1, 2121, 0x08000000, "127.0.0.1", "root",
       "secret"},
      {"https://127.0.0.1", "/", 3, 443, 0x800000, "127.0.0.1", "", ""},
      {"HTTPS://127.0.0.1:abc/x", "/x", 3, 443, 0x800000, "127.0.0.1", "", ""},  // not a port: 443 stays
      {"http://127.0.0.1:8080/a/b?c=d", "/a/b?c=d", 3, 8080, 0x4000, "127.0.0.1", "", ""},
      {"http://me:pw@127.0.0.1/", "/", 3, 80, 0x4000, "127.0.0.1", "me", "pw"},
      {"ftp://127.0.0.1:2121", "/", 1, 2121, 0x08000000, "127.0.0.1", "anonymous", "tessaly@users.invalid"},
      {"ftp://ps3@127.0.0.1:2121/a:b@c", "/a:b@c", 1, 2121, 0x08000000, "127.0.0.1", "ps3",
       "tessaly@users.invalid"},
      {"ftp://root:p@ss:w@rd@127.0.0.1:2121/", "/", 1, 2121, 0x08000000, "127.0.0.1", "root", "p@ss:w@rd"},
  };
  for (const Case& c : cases) {
    clsFTP ftp;
    ftp.SetProxyAddress("127.0.0.1:3128");
    ftp.Welcome = "old";
    EXPECT_EQ(ftp.ParseURL(c.url), c.path) << c.url;
    EXPECT_EQ(ftp.Service, c.service) << c.url;
    EXPECT_EQ(ftp.ServerPort(), c.port) << c.url;
    EXPECT_EQ(ftp.nFlag, c.flag) << c.url;
    EXPECT_EQ(ftp.ServerAddress(), c.server) << c.url;
    EXPECT_EQ(ftp.User(), c.user) << c.url;
    EXPECT_EQ(ftp.Password(), c.password) << c.url;
    EXPECT_EQ(ftp.ProxyAddress(), "") << c.url;
    if (c.service == 3) {
      EXPECT_NE(ftp.hConnection, 0u) << c.url;  // an HTTP connection opens without traffic
      EXPECT_EQ(ftp.Welcome, "") << c.url;
    }
    if (!c.password.empty()) {
      EXPECT_EQ(ftp.LastErrorMessage().find(c.password), std::string::npos) << c.url;
    }
  }
}

TEST(FtpParseURL, AnAddressWithoutSchemeKeepsTheServiceAndFlags) {
  clsFTP ftp;
  ftp.ParseURL("http://127.0.0.1:81/");
  EXPECT_EQ(ftp.ParseURL("127.0.0.1:8181"), "/");
  EXPECT_EQ(ftp.Service, 3);
  EXPECT_EQ(ftp.nFlag, 0x4000u);
  EXPECT_EQ(ftp.ServerPort(), 8181);
  EXPECT_EQ(ftp.ServerAddress(), "127.0.0.1");
  EXPECT_EQ(ftp.User(), "anonymous");  // reset by writing the address
  EXPECT_EQ(ftp.Password(), "");
}

TEST(FtpParseURL, APasswordHoldingAnAtSignLogsIn) {
  TempDir root;
  ConsoleSim::Generate(root.path(), 3);
  ConsoleSim sim(root.path());
  clsFTP ftp;
  EXPECT_EQ(ftp.ParseURL("ftp://root:p@ss@127.0.0.1:" + std::to_string(sim.port()) + "/dev_hdd0/"), "/dev_hdd0/");
  EXPECT_EQ(ftp.User(), "root");
  EXPECT_EQ(ftp.Password(), "p@ss");
  EXPECT_EQ(ftp.ServerAddress(), "127.0.0.1");
  EXPECT_NE(ftp.hConnection, 0u) << ftp.LastErrorMessage();
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_NE(ftp.Welcome.find("230"), std::string::npos) << ftp.Welcome;
  const auto commands = sim.commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "USER root"), commands.end());
}

// ---------------------------------------------------------------------------------------------- ExecuteCMD

class FtpExecuteCMD : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    ConsoleSim::Generate(root_->path(), 9);
    Spit(root_->path() + "/dev_hdd0/tessaly_probe.bin", "probe");
    sim_ = new ConsoleSim(root_->path());
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete root_;
    sim_ = nullptr;
    root_ = nullptr;
  }
  void SetUp() override {
    ftp.SetServerAddress("127.0.0.1");
    ftp.SetServerPort(sim_->port());
    ftp.SetUser("root");
    ftp.SetPassword("any");
  }
  static TempDir* root_;
  static ConsoleSim* sim_;
  clsFTP ftp;
};
TempDir* FtpExecuteCMD::root_ = nullptr;
ConsoleSim* FtpExecuteCMD::sim_ = nullptr;

bool LooksLikeListing(const std::string& text, const std::string& name) {
  return std::regex_search(text, std::regex("(^|\n)[d-][rwx-]{9} .* " + name + "\r?\n"));
}

TEST_F(FtpExecuteCMD, LowerCaseListReadsDataWhateverTheFlagSays) {
  for (bool expect : {false, true}) {
    const std::string top = ftp.ExecuteCMD("list", expect);
    EXPECT_TRUE(LooksLikeListing(top, "dev_hdd0")) << expect << ": " << top;
    const std::string folder = ftp.ExecuteCMD("list /dev_hdd0", expect);
    EXPECT_TRUE(LooksLikeListing(folder, "tessaly_probe.bin")) << expect << ": " << folder;
  }
}

TEST_F(FtpExecuteCMD, UpperCaseListFollowsTheFlag) {
  const std::string data = ftp.ExecuteCMD("LIST /dev_hdd0", true);
  EXPECT_TRUE(LooksLikeListing(data, "tessaly_probe.bin")) << data;
  // Without the flag no data connection is opened: what comes back is the server's reply, not the listing.
  const std::string reply = ftp.ExecuteCMD("LIST /dev_hdd0", false);
  EXPECT_EQ(reply.find("tessaly_probe.bin"), std::string::npos) << reply;
  EXPECT_TRUE(std::regex_search(reply, std::regex("^(\\d{3} |Error \\d+)"))) << reply;
}

TEST_F(FtpExecuteCMD, ACommandWithoutDataGivesItsReplyLine) {
  EXPECT_EQ(ftp.ExecuteCMD("CWD /dev_hdd0"), ftp.ExecuteCMD("CWD /dev_hdd0"));  // the same reply twice stays
  const std::string pwd = ftp.ExecuteCMD("PWD");
  EXPECT_TRUE(std::regex_search(pwd, std::regex("^257 \"/dev_hdd0\""))) << pwd;
  const std::string noop = ftp.ExecuteCMD("NOOP");
  EXPECT_TRUE(std::regex_search(noop, std::regex("^200"))) << noop;
  EXPECT_EQ(ftp.ExecuteCMD("NOOP"), noop);
  EXPECT_EQ(noop.find("\r\n"), std::string::npos);
}

TEST_F(FtpExecuteCMD, BlankCommandsSendNothingAndDoNotConnect) {
  const std::size_t before = sim_->commands().size();
  EXPECT_EQ(ftp.ExecuteCMD(""), "");
  EXPECT_EQ(ftp.ExecuteCMD("   ", true), "");
  EXPECT_EQ(ftp.hConnection, 0u);
  EXPECT_EQ(sim_->commands().size(), before);
}

TEST_F(FtpExecuteCMD, ALineBreakOrNulInTheCommandIsRefused) {
  ASSERT_FALSE(ftp.ExecuteCMD("NOOP").empty());  // connected
  Spit(root_->path() + "/dev_hdd0/keep.txt", "keep");
  const std::size_t before = sim_->commands().size();
  for (const std::string& command :
       {std::string("NOOP\r\nDELE /dev_hdd0/keep.txt"), std::string("NOOP\nDELE /dev_hdd0/keep.txt"),
        std::string("DELE /dev_hdd0/keep.txt\r"), std::string("DELE /dev_hdd0/keep.txt\0x", 25)}) {
    EXPECT_EQ(ftp.ExecuteCMD(command), "");
    EXPECT_FALSE(ftp.LastErrorMessage().empty());
    EXPECT_TRUE(ftp.CancelOperation);
  }
  EXPECT_EQ(ftp.ExecuteCMD("list /dev_hdd0\r\nDELE /dev_hdd0/keep.txt"), "");
  EXPECT_EQ(sim_->commands().size(), before);
  EXPECT_TRUE(fs::exists(root_->path() + "/dev_hdd0/keep.txt"));
}

TEST_F(FtpExecuteCMD, NoConnectionGivesNothing) {
  ftp.SetServerAddress("127.0.0.1");
  ftp.SetServerPort(testsupport::RefusedPort());
  ftp.SetUser("root");
  EXPECT_EQ(ftp.ExecuteCMD("list", true), "");
  EXPECT_EQ(ftp.ExecuteCMD("PWD"), "");
  EXPECT_EQ(ftp.hConnection, 0u);
}

// ---------------------------------------------------------------------------------------------- shell

TEST(FtpShell, AMissingFileStartsNothing) {
  clsFTP ftp;
  TempDir dir;
  CountingEvents events;
  EXPECT_EQ(ftp.ShellEX(dir.path() + "/missing"), 0);
  EXPECT_EQ(ftp.ShellAndWait(dir.path() + "/missing"), 0);
  EXPECT_EQ(events.count, 0);
}

TEST(FtpShell, AProgramGetsItsParametersAndWorkingFolder) {
  clsFTP ftp;
  TempDir dir;
  const std::string folder = platform::fs::FromNative(dir.path());
  ASSERT_FALSE(folder.empty());
  StartedProcess started;
  const std::string parameters =
      R"(-c "pwd > where.txt; printf '%s\n' \"$@\" > args.txt" sh "one two" three)";
  started.pid = ftp.ShellEX("/bin/sh", parameters, folder, "open");
  ASSERT_GT(started.pid, 0);
  const std::string args = dir.path() + "/args.txt";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(args) && !Slurp(args).empty(); }));
  EXPECT_EQ(Slurp(dir.path() + "/where.txt"), fs::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(Slurp(args), "one two\nthree\n");
}

TEST(FtpShell, AnUnknownVerbStartsNothing) {
  clsFTP ftp;
  TempDir dir;
  EXPECT_EQ(ftp.ShellEX("/bin/sh", "-c \"touch ran.txt\"", dir.path(), "print"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(dir.path() + "/ran.txt"));
}

TEST(FtpShell, ShellAndWaitOnAProgramWithoutWindowReturnsItsIdAfterAllRounds) {
  ScopedEnv rounds("TESSALY_SHELL_WAIT_ROUND_MS", "20");
  clsFTP ftp;
  CountingEvents events;
  StartedProcess started;
  const auto start = std::chrono::steady_clock::now();
  started.pid = ftp.ShellAndWait("/bin/sleep", "30");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_GT(started.pid, 0);
  EXPECT_EQ(ProcessName(started.pid), "sleep");
  EXPECT_EQ(events.count, 21 * 2);  // 21 rounds, events before and after each look
  EXPECT_GE(elapsed, std::chrono::milliseconds(21 * 20));
  EXPECT_EQ(ftp.GetWinHandle(started.pid), 0);
}

TEST(FtpShell, WaitBlocksForTheTimeGiven) {
  clsFTP ftp;
  CountingEvents events;
  const auto start = std::chrono::steady_clock::now();
  ftp.Wait(120);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
  ftp.Wait(-5);
  EXPECT_EQ(events.count, 0);
}

// An X server of the test's own, for the window lookup.
class FtpShellX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                           "320x240x24"});
    const std::string number = xvfb_->FirstLine();
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_.emplace("DISPLAY", (":" + number).c_str());
    wayland_.emplace("WAYLAND_DISPLAY", nullptr);
  }
  std::vector<std::string> WindowArguments(const std::string& extra) {
    return {testsupport::kPython,
            SupportFile("x11_window.py") + " --report " + report_.path() + "/window.txt " + extra};
  }
  std::string ReportedWindow() {
    const std::string path = report_.path() + "/window.txt";
    if (!WaitFor([&] { return fs::exists(path); })) return "";
    return Slurp(path);
  }
  std::optional<Background> xvfb_;
  std::optional<ScopedEnv> display_;
  std::optional<ScopedEnv> wayland_;
  TempDir report_;
  clsFTP ftp;
};

TEST_F(FtpShellX11, ShellAndWaitStopsOnceTheProgramShowsAWindow) {
  ScopedEnv rounds("TESSALY_SHELL_WAIT_ROUND_MS", "200");
  CountingEvents events;
  StartedProcess started;
  const auto args = WindowArguments("--delay 0.3");
  started.pid = ftp.ShellAndWait(args[0], args[1]);
  ASSERT_GT(started.pid, 0);
  EXPECT_LT(events.count, 21 * 2);
  const std::string window = ReportedWindow();
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(ftp.GetWinHandle(started.pid), std::stoll(window));
  EXPECT_EQ(ftp.GetWinHandle(getpid()), 0);

  // Where there is no display to ask, there is no window to find.
  ScopedEnv noDisplay("DISPLAY", nullptr);
  EXPECT_EQ(ftp.GetWinHandle(started.pid), 0);
}

TEST_F(FtpShellX11, AnOwnedWindowDoesNotCount) {
  ScopedEnv rounds("TESSALY_SHELL_WAIT_ROUND_MS", "100");
  CountingEvents events;
  StartedProcess started;
  const auto args = WindowArguments("--owned");
  started.pid = ftp.ShellAndWait(args[0], args[1]);
  ASSERT_GT(started.pid, 0);
  ASSERT_FALSE(ReportedWindow().empty());
  EXPECT_EQ(events.count, 21 * 2);
  EXPECT_EQ(ftp.GetWinHandle(started.pid), 0);
}

}  // namespace

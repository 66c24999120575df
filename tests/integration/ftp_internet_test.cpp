// The internet service over libcurl against real servers: the console simulator and vsftpd for FTP,
// Python's http.server (plain and TLS) for HTTP. Only loopback addresses are used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/internet.h"
#include "platform/listparse.h"
#include "integration/ftp_test_servers.h"
#include "support/servers.h"
#include "util/datetime.h"

namespace inet = platform::inet;
namespace stdfs = std::filesystem;
using testsupport::ConsoleSim;
using testsupport::TempDir;
using testsupport::Vsftpd;
using ftptest::kProxy;
using ftptest::PythonServer;
using Clock = std::chrono::steady_clock;

namespace {

// Reads in binary, so CR LF and NUL bytes come back unchanged. A missing file gives an empty
// string just like an empty file does, so tests that must tell the two apart also ask whether the
// file exists.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content and creates the file, but not its folder. The stream is closed on
// return, so a server can read the data at once.
void Spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// The same size and seed give the same bytes in every run, so a failure can be repeated. All byte
// values can occur, CR, LF and NUL included, so a transfer that converts line ends changes the
// content and is noticed.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(random() & 0xff);
  return data;
}

// Uses the steady clock, so a change of the system time during a test cannot bend the measured
// time.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One status callback as it arrived. The thread is kept so that a test can prove the callbacks run
// on the calling thread and not on a worker.
struct Notice {
  inet::Handle handle;
  std::intptr_t context;
  std::uint32_t status;
  std::uint32_t value;
  std::thread::id thread;
};

// A session (direct or through a proxy) and at most one connection, both closed at the end.
class Client {
 public:
  // The callback holds this, so the object must stay at its address for as long as the session is
  // open. That is why copies are deleted and why Login hands out a unique_ptr instead of a value.
  explicit Client(std::uint32_t access = 1, const std::string& proxy = "", const std::string& bypass = "") {
    session = inet::InternetOpen("Tessaly/1.0", access, proxy, bypass, 0);
    inet::InternetSetStatusCallback(session, [this](inet::Handle h, std::intptr_t context, std::uint32_t status,
                                                    const void* info, std::uint32_t length) {
      std::uint32_t value = 0;
      // The length is checked before the copy, so information of another size leaves the value at
      // 0 instead of reading past its end.
      if (info && length == sizeof value) std::memcpy(&value, info, sizeof value);
      // The notice is stored before the handler runs, so a handler that looks at notices or Sum
      // already sees the current one. Its argument refers into the vector, and adding to or
      // clearing notices inside a handler would leave that reference dangling.
      notices.push_back({h, context, status, value, std::this_thread::get_id()});
      if (onNotice) onNotice(notices.back());
    });
  }
  ~Client() {
    // The connection goes before the session that owns it. A test that closes a handle itself sets
    // the field to 0 afterwards, so that it is not closed a second time here.
    if (connection) inet::InternetCloseHandle(connection);
    if (session) inet::InternetCloseHandle(session);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects with context 0; the transfers pass a context of their own when they want
  // notifications. A failure leaves connection at 0. A second successful call would overwrite the
  // first handle without closing it, so use one object for each connection.
  bool Connect(const std::string& host, int port, const std::string& user, const std::string& password,
               std::uint32_t service = inet::kServiceFtp) {
    connection = inet::InternetConnect(session, host, port, user, password, service, inet::kFlagPassive, 0);
    return connection != 0;
  }

  // The notices carry increments and not running totals, so their sum is the number of bytes
  // moved. Notices of 1000, 1000 and 17 bytes add up to 2017. The sum is 64 bits wide although
  // each value has 32.
  std::uint64_t Sum(std::uint32_t status) const {
    std::uint64_t sum = 0;
    for (const auto& n : notices)
      if (n.status == status) sum += n.value;
    return sum;
  }

  inet::Handle session = 0;
  inet::Handle connection = 0;
  std::vector<Notice> notices;
  std::function<void(const Notice&)> onNotice;
};

// The options belong to the whole process, so they are set back on both sides of a test; otherwise
// a short timeout from one test would end the calls of the next.
class InetTest : public ::testing::Test {
 protected:
  void SetUp() override { inet::SetOptions(inet::Options{}); }
  void TearDown() override { inet::SetOptions(inet::Options{}); }
};

// ---- the two FTP peers ----

enum class PeerKind { Sim, Vsftpd };

// Gives both servers one face over the same folder layout, so a test can put a file in place
// natively and then ask for it over FTP. Exactly one of sim_ and vsftpd_ is set, and the accessors
// choose by which one it is.
class Peer {
 public:
  // vsftpdConfig: further lines of vsftpd's configuration.
  explicit Peer(PeerKind kind, const std::string& vsftpdConfig = {}) : kind_(kind) {
    stdfs::create_directories(dir_.path() + "/dev_hdd0");
    if (kind == PeerKind::Sim) {
      sim_ = std::make_unique<ConsoleSim>(dir_.path());
    } else {
      vsftpd_ = std::make_unique<Vsftpd>(dir_.path(), vsftpdConfig);
    }
  }
  // Only vsftpd can be unavailable; the fixture asks this before a test uses the port or the user.
  bool available() const { return !vsftpd_ || vsftpd_->available(); }
  std::string reason() const { return vsftpd_ ? vsftpd_->unavailableReason() : ""; }
  bool isSim() const { return kind_ == PeerKind::Sim; }
  // Only for the simulator: with vsftpd the pointer is empty, so callers ask isSim() first.
  ConsoleSim& sim() { return *sim_; }
  std::string host() const { return "127.0.0.1"; }
  int port() const { return sim_ ? sim_->port() : vsftpd_->port(); }
  std::string user() const { return sim_ ? "root" : vsftpd_->user(); }
  std::string password() const { return sim_ ? "any-password" : vsftpd_->password(); }
  // The native path of a remote path.
  std::string Local(const std::string& remote) const { return dir_.path() + remote; }
  // Files added by the test become the server's (vsftpd runs as its own user).
  void HandOver() const {
    if (vsftpd_) vsftpd_->handOver();
  }
  // Handing over comes last, after the folders and the file exist, so that the server's user owns
  // all of them. A file made with Spit alone needs a HandOver() of its own.
  void Add(const std::string& remote, const std::string& data) const {
    stdfs::create_directories(stdfs::path(Local(remote)).parent_path());
    Spit(Local(remote), data);
    HandOver();
  }

 private:
  PeerKind kind_;
  // Declared before the servers, so it is destroyed after them and the folder outlives the process
  // that serves it.
  TempDir dir_;
  std::unique_ptr<ConsoleSim> sim_;
  std::unique_ptr<Vsftpd> vsftpd_;
};

class PeerTest : public ::testing::TestWithParam<PeerKind> {
 protected:
  void SetUp() override {
    inet::SetOptions(inet::Options{});
    peer_ = std::make_unique<Peer>(GetParam());
    // A skip in SetUp keeps the test body from running, while TearDown still sets the options
    // back.
    if (!peer_->available()) GTEST_SKIP() << "vsftpd unavailable: " << peer_->reason();
  }
  void TearDown() override { inet::SetOptions(inet::Options{}); }

  // A logged-in client in /dev_hdd0.
  std::unique_ptr<Client> Login() {
    // Checks with EXPECT because the ASSERT macros need a function that returns void. After a
    // failure the client is still returned, and the test then fails at its own calls.
    auto client = std::make_unique<Client>();
    EXPECT_TRUE(client->Connect(peer_->host(), peer_->port(), peer_->user(), peer_->password()))
        << inet::GetLastError() << " " << inet::GetLastResponseInfo();
    EXPECT_TRUE(inet::FtpSetCurrentDirectory(client->connection, "/dev_hdd0")) << inet::GetLastResponseInfo();
    return client;
  }

  std::unique_ptr<Peer> peer_;
};

// Becomes the last part of the test's name, as in
// Peers/PeerTest.RawCommandsWithAndWithoutData/ConsoleSim. Only letters, digits and underscores
// are allowed there, and each name may occur once.
std::string PeerName(const ::testing::TestParamInfo<PeerKind>& info) {
  return info.param == PeerKind::Sim ? "ConsoleSim" : "Vsftpd";
}

struct Listed {
  std::string name;
  bool folder;
  std::uint64_t size;
  std::uint64_t fileTime;
};

// Every entry of the working folder that matches the pattern, through the find calls.
std::vector<Listed> ListAll(inet::Handle connection, const std::string& pattern = "*") {
  // The first find call already fills the record, hence the loop that stores before it asks for
  // the next entry. The list is empty both for an empty folder and for a failed call; the last
  // error tells which it was.
  std::vector<Listed> out;
  inet::FindData data;
  inet::Handle find = inet::FtpFindFirstFile(connection, pattern, &data, 0, 0);
  if (!find) return out;
  do {
    out.push_back({data.name, (data.attributes & 0x10) != 0,
                   (std::uint64_t{data.sizeHigh} << 32) | data.sizeLow,
                   (std::uint64_t{data.lastWriteHigh} << 32) | data.lastWriteLow});
  } while (inet::InternetFindNextFile(find, &data));
  // The loop ends on any failure, so this makes sure it ended because the entries ran out and not
  // because of an error halfway.
  EXPECT_EQ(inet::GetLastError(), inet::kErrNoMoreFiles);
  EXPECT_TRUE(inet::InternetCloseHandle(find));
  return out;
}

// Points into the vector passed in, so the vector must outlive the result and must not be a
// temporary. Gives nullptr when no name is exactly equal.
const Listed* Named(const std::vector<Listed>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// Python's http.server serving a folder, optionally over TLS (certificate and key in one file).
const char* kHttpServer = R"(
import functools, http.server, ssl, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
if len(sys.argv) > 2:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
)";


// ---- login ----

TEST_P(PeerTest, LoginKeepsBannerAndLoginRepliesAsTheReplyText) {
  Client client;
  ASSERT_TRUE(client.Connect(peer_->host(), peer_->port(), peer_->user(), peer_->password()));
  EXPECT_EQ(inet::GetLastError(), 0u);
  std::string welcome = inet::GetLastResponseInfo();
  // rfind with position 0 can match only at the very start, so it serves as "starts with" all
  // through these tests: 0 when the text begins with the prefix and npos otherwise, even if the
  // prefix occurs further on.
  EXPECT_EQ(welcome.rfind("220", 0), 0u) << welcome;           // the banner first
  EXPECT_NE(welcome.find("\r\n331 "), std::string::npos) << welcome;
  EXPECT_NE(welcome.find("\r\n230"), std::string::npos) << welcome;
  EXPECT_EQ(welcome.substr(welcome.size() - 2), "\r\n");        // every line ends with CR LF
  // 257 is the answer to PWD, which libcurl sends by itself after the login. That exchange must
  // not get into the welcome text the user sees.
  EXPECT_EQ(welcome.find("257"), std::string::npos) << "no reply after the login: " << welcome;
  EXPECT_EQ(welcome.find(peer_->password()), std::string::npos);
  std::string folder;
  ASSERT_TRUE(inet::FtpGetCurrentDirectory(client.connection, folder));
  EXPECT_EQ(folder, "/");
}

TEST_P(PeerTest, RefusedLoginLeavesTheRepliesFromUserOnAndError12003) {
  // The simulator takes any password for root, so it is refused a stranger; vsftpd a wrong password.
  std::string user = peer_->isSim() ? "stranger" : peer_->user();
  std::string password = peer_->isSim() ? "whatever" : peer_->password() + "-wrong";
  Client client;
  EXPECT_FALSE(client.Connect(peer_->host(), peer_->port(), user, password));
  EXPECT_EQ(inet::GetLastError(), inet::kErrExtendedError);
  std::string text = inet::GetLastResponseInfo();
  // Unlike after a good login, the banner is left out here: the text begins with the answer to
  // USER and goes on to the refusal of the password.
  EXPECT_EQ(text.rfind("331 ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n530 "), std::string::npos) << text;
  EXPECT_EQ(text.find("220"), std::string::npos) << text;
  EXPECT_EQ(text.find(password), std::string::npos);
}

TEST_P(PeerTest, ControlCharactersAreRefusedAndNothingIsSent) {
  auto client = Login();
  // Counted after the login and compared at the end, so a single command sent by any of the
  // refused calls is noticed. Only the simulator keeps such a log; with vsftpd the surviving
  // victim file is the evidence.
  std::size_t before = peer_->isSim() ? peer_->sim().commands().size() : 0;
  // Sent as it stands, this would end the first command line early and start a second one that
  // deletes the file.
  const std::string evil = "x\r\nDELE /dev_hdd0/victim";
  peer_->Add("/dev_hdd0/victim", "keep me");
  inet::FindData data;
  std::string folder;
  inet::Handle dataHandle = 0;
  TempDir local;
  Spit(local.path() + "/up", "u");
  // Every call that takes a remote name or a raw command is tried, both names of a rename
  // included. The NUL case gives its length, 4 + 1 + 11 = 16, because a string built from the
  // literal alone would stop at the NUL and be a plain NOOP.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"FtpSetCurrentDirectory", [&] { return inet::FtpSetCurrentDirectory(client->connection, evil); }},
      {"FtpCreateDirectory", [&] { return inet::FtpCreateDirectory(client->connection, evil); }},
      {"FtpRemoveDirectory", [&] { return inet::FtpRemoveDirectory(client->connection, evil); }},
      {"FtpDeleteFile", [&] { return inet::FtpDeleteFile(client->connection, evil); }},
      {"FtpRenameFile from", [&] { return inet::FtpRenameFile(client->connection, evil, "y"); }},
      {"FtpRenameFile to", [&] { return inet::FtpRenameFile(client->connection, "victim", evil); }},
      {"FtpGetFile", [&] { return inet::FtpGetFile(client->connection, evil, local.path() + "/f", false, 0, 2, 0); }},
      {"FtpPutFile", [&] { return inet::FtpPutFile(client->connection, local.path() + "/up", evil, 2, 0); }},
      {"FtpOpenFile", [&] { return inet::FtpOpenFile(client->connection, evil, 0x80000000u, 2, 0) != 0; }},
      {"FtpFindFirstFile", [&] { return inet::FtpFindFirstFile(client->connection, evil, &data, 0, 0) != 0; }},
      {"FtpCommand", [&] { return inet::FtpCommand(client->connection, false, 2, "NOOP\r\nDELE victim", 0, &dataHandle); }},
      {"FtpCommand NUL", [&] { return inet::FtpCommand(client->connection, false, 2, std::string("NOOP\0DELE victim", 16), 0, &dataHandle); }},
      {"FtpCommand LF", [&] { return inet::FtpCommand(client->connection, true, 2, "LIST\nDELE victim", 0, &dataHandle); }},
  };
  for (const auto& [name, call] : calls) {
    // Clears the error of the call before, so each case has to set kErrInvalidArgument itself.
    inet::SetLastError(0);
    EXPECT_FALSE(call()) << name;
    EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidArgument) << name;
  }
  // User name and password become command lines too, and are refused before a login. Both attempts
  // fail, so the client has no connection to close.
  Client other;
  EXPECT_FALSE(other.Connect(peer_->host(), peer_->port(), "root\r\nDELE /dev_hdd0/victim", "x"));
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidArgument);
  EXPECT_FALSE(other.Connect(peer_->host(), peer_->port(), peer_->user(), "pw\nDELE /dev_hdd0/victim"));
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidArgument);

  EXPECT_EQ(Slurp(peer_->Local("/dev_hdd0/victim")), "keep me");
  if (peer_->isSim()) {
    EXPECT_EQ(peer_->sim().commands().size(), before) << "a command reached the server";
  }
  // The connection still works.
  EXPECT_TRUE(inet::FtpGetCurrentDirectory(client->connection, folder));
  EXPECT_EQ(folder, "/dev_hdd0");
}

// ---- single commands ----

TEST_P(PeerTest, FolderAndFileCommandsAndTheirRefusals) {
  auto client = Login();
  inet::Handle c = client->connection;
  // The name is full of characters that mean something in a URL or in a name pattern. Each must
  // reach the server as it is: an unescaped # or ? would cut the name short, and a bare % would be
  // taken for the start of an escape.
  const std::string folder = "t dir #1 [a]?%";
  ASSERT_TRUE(inet::FtpCreateDirectory(c, folder)) << inet::GetLastResponseInfo();
  EXPECT_EQ(inet::GetLastResponseInfo(), "");  // a success leaves no reply text
  EXPECT_TRUE(stdfs::is_directory(peer_->Local("/dev_hdd0/" + folder)));
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(c, folder));
  std::string where;
  ASSERT_TRUE(inet::FtpGetCurrentDirectory(c, where));
  EXPECT_EQ(where, "/dev_hdd0/" + folder);
  ASSERT_TRUE(inet::FtpCreateDirectory(c, "sub"));
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(c, "sub"));
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(c, ".."));
  ASSERT_TRUE(inet::FtpGetCurrentDirectory(c, where));
  EXPECT_EQ(where, "/dev_hdd0/" + folder);

  peer_->Add("/dev_hdd0/" + folder + "/file one.bin", std::string(1234, 'x'));
  inet::Handle file = inet::FtpOpenFile(c, "file one.bin", 0x80000000u, inet::kTransferBinary, 0);
  ASSERT_NE(file, 0u) << inet::GetLastResponseInfo();
  // Starts at 99 so that the 0 below proves the call wrote the upper half for a small file too.
  std::uint32_t high = 99;
  EXPECT_EQ(inet::FtpGetFileSize(file, &high), 1234u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(inet::InternetCloseHandle(file));

  // The old name is relative and the new one absolute, in another folder, so this covers both ways
  // of naming a file and a move in one call.
  ASSERT_TRUE(inet::FtpRenameFile(c, "file one.bin", "/dev_hdd0/" + folder + "/sub/file #2.bin"));
  EXPECT_TRUE(stdfs::exists(peer_->Local("/dev_hdd0/" + folder + "/sub/file #2.bin")));
  EXPECT_FALSE(stdfs::exists(peer_->Local("/dev_hdd0/" + folder + "/file one.bin")));

  // Refusals: error 12003 and the server's reply as the text.
  struct Refused {
    const char* what;
    std::function<bool()> call;
  };
  // The working folder is still the test folder and sub now holds a file, which is what makes the
  // RMD and the second MKD fail. The accepted codes are broad because the two servers do not word
  // their refusals with the same numbers.
  const std::vector<Refused> refused = {
      {"CWD missing", [&] { return inet::FtpSetCurrentDirectory(c, "no such folder"); }},
      {"RMD not empty", [&] { return inet::FtpRemoveDirectory(c, "sub"); }},
      {"DELE missing", [&] { return inet::FtpDeleteFile(c, "missing.bin"); }},
      {"RNFR missing", [&] { return inet::FtpRenameFile(c, "missing.bin", "other.bin"); }},
      {"SIZE missing", [&] { return inet::FtpOpenFile(c, "missing.bin", 0x80000000u, 2, 0) != 0; }},
      {"MKD existing", [&] { return inet::FtpCreateDirectory(c, "sub"); }},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(r.call()) << r.what;
    EXPECT_EQ(inet::GetLastError(), inet::kErrExtendedError) << r.what;
    std::string text = inet::GetLastResponseInfo();
    EXPECT_TRUE(text.rfind("55", 0) == 0 || text.rfind("45", 0) == 0 || text.rfind("521", 0) == 0) << r.what << ": " << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << r.what;
  }
  // A refused CWD keeps the working folder.
  ASSERT_TRUE(inet::FtpGetCurrentDirectory(c, where));
  EXPECT_EQ(where, "/dev_hdd0/" + folder);
  if (peer_->isSim()) {
    // One rename succeeded above and one was refused in the list, so a single RNTO in the log
    // shows that the refused one stopped after its first half.
    auto log = peer_->sim().commands();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("RNTO", 0) == 0; }), 1)
        << "RNTO is sent only after an accepted RNFR";
  }

  // Taken down from the inside out: the file, then the emptied subfolder, then the folder itself
  // once the session has left it.
  ASSERT_TRUE(inet::FtpDeleteFile(c, "sub/file #2.bin"));
  ASSERT_TRUE(inet::FtpRemoveDirectory(c, "sub"));
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(c, "/dev_hdd0"));
  ASSERT_TRUE(inet::FtpRemoveDirectory(c, folder));
  EXPECT_FALSE(stdfs::exists(peer_->Local("/dev_hdd0/" + folder)));
}

TEST_P(PeerTest, SizeOfAFileBeyondFourGigabytesComesInTwoHalves) {
  auto client = Login();
  std::string path = peer_->Local("/dev_hdd0/big.img");
  // The empty file has to exist before resize_file can stretch it.
  Spit(path, "");
  stdfs::resize_file(path, 5'000'000'123ull);  // sparse
  peer_->HandOver();
  inet::Handle file = inet::FtpOpenFile(client->connection, "/dev_hdd0/big.img", 0x80000000u, 2, 0);
  ASSERT_NE(file, 0u) << inet::GetLastResponseInfo();
  std::uint32_t high = 0;
  std::uint32_t low = inet::FtpGetFileSize(file, &high);
  // 5,000,000,123 is 1 × 4,294,967,296 + 705,032,827, so high is 1 and low is 705,032,827. Code
  // that drops the upper half would report about 705 MB.
  EXPECT_EQ((std::uint64_t{high} << 32) | low, 5'000'000'123ull);
  inet::InternetCloseHandle(file);
}

TEST_P(PeerTest, CurrentDirectoryParsesDoubledQuotes) {
  auto client = Login();
  // A quote inside the path is doubled in the reply, so it reads "/dev_hdd0/say ""hi""" with the
  // outer quotes. A parser that stops at the first inner quote would return the path only up to
  // the blank after say.
  ASSERT_TRUE(inet::FtpCreateDirectory(client->connection, "say \"hi\""));
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(client->connection, "say \"hi\""));
  std::string where;
  ASSERT_TRUE(inet::FtpGetCurrentDirectory(client->connection, where)) << inet::GetLastResponseInfo();
  EXPECT_EQ(where, "/dev_hdd0/say \"hi\"");
}

// ---- listings ----

TEST_P(PeerTest, ListingYieldsEveryEntryWithNameSizeKindAndTime) {
  // One literal is split before "de" because a hex escape takes in all the hex digits that follow
  // it, and d and e are such digits.
  const std::vector<std::string> names = {"plain.txt", "with space.txt", "[brackets] (1).txt", "#hash?.bin",
                                          "\xc3\xbcnic\xc3\xb8" "de \xe2\x82\xac.txt", "100%.dat"};
  // Each file has its own size, 100 bytes for the first up to 105 for the last, so a size given to
  // the wrong entry is noticed.
  for (std::size_t i = 0; i < names.size(); ++i) peer_->Add("/dev_hdd0/list/" + names[i], std::string(100 + i, 'a'));
  stdfs::create_directories(peer_->Local("/dev_hdd0/list/sub folder [x]"));
  // A known time within the last months (listed with hour and minute): the find record carries it.
  std::time_t when = std::time(nullptr) - 20 * 86400;
  // A listing shows no seconds, so they are cut off here: 1,000,000,037 becomes 1,000,000,020.
  // Without this the comparison of times below would fail in most runs.
  when -= when % 60;
  // Access and modification time are set alike. This must come after the file is written, since
  // writing sets the modification time again.
  struct timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, peer_->Local("/dev_hdd0/list/plain.txt").c_str(), times, 0);
  peer_->HandOver();

  auto client = Login();
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(client->connection, "list"));
  auto entries = ListAll(client->connection);
  if (peer_->isSim()) {
    // The console's final reply with its free space stays readable.
    inet::FindData data;
    inet::Handle find = inet::FtpFindFirstFile(client->connection, "*", &data, 0, 0);
    ASSERT_NE(find, 0u);
    std::string reply = inet::GetLastResponseInfo();
    EXPECT_EQ(reply.rfind("226 Transfer complete [/dev_hdd0] [ ", 0), 0u) << reply;
    EXPECT_NE(reply.find(" MB free ]\r\n"), std::string::npos) << reply;
    // No line of the 150 reply before it (the free space's digits may hold "150").
    EXPECT_NE(reply.rfind("150 ", 0), 0u) << reply;
    EXPECT_EQ(reply.find("\n150 "), std::string::npos) << reply;
    inet::InternetCloseHandle(find);
  }
  std::set<std::string> got;
  for (const auto& e : entries) got.insert(e.name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Listed* e = Named(entries, names[i]);
    ASSERT_NE(e, nullptr) << names[i];
    EXPECT_FALSE(e->folder) << names[i];
    EXPECT_EQ(e->size, 100 + i) << names[i];
  }
  const Listed* sub = Named(entries, "sub folder [x]");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->folder);
  const Listed* plain = Named(entries, "plain.txt");
  ASSERT_NE(plain, nullptr);
  // The simulator lists local time; this vsftpd lists UTC (no use_localtime). Either way the record holds
  // the listed civil time, whole minutes.
  struct tm civil {};
  if (peer_->isSim()) {
    localtime_r(&when, &civil);
  } else {
    gmtime_r(&when, &civil);
  }
  // struct tm counts years from 1900 and months from 0, hence the two corrections. The seconds are
  // 0, as in the rounded time above.
  auto expected = util::DateTime::FromCivil(civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday, civil.tm_hour,
                                            civil.tm_min, 0);
  EXPECT_EQ(plain->fileTime, platform::listparse::ToFileTime(expected));

  // A name pattern is matched by the client.
  auto txt = ListAll(client->connection, "*.txt");
  std::set<std::string> txtNames;
  for (const auto& e : txt) txtNames.insert(e.name);
  // Three of the seven entries do not match: the .bin file, the .dat file and the subfolder. The
  // brackets in one of the names must not be taken for part of a pattern.
  EXPECT_EQ(txtNames, (std::set<std::string>{names[0], names[1], names[2], names[4]}));
}

TEST_P(PeerTest, EmptyFolderGivesNoMoreFilesAndClosedFindHandleIsInvalid) {
  stdfs::create_directories(peer_->Local("/dev_hdd0/empty #"));
  peer_->Add("/dev_hdd0/one/only.bin", "1");
  auto client = Login();
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(client->connection, "empty #"));
  inet::FindData data;
  // A folder without entries is not an error of the server: the call gives no handle, but the
  // reason is the same one that ends a normal listing. A pattern that matches nothing, below, is
  // told the same way.
  EXPECT_EQ(inet::FtpFindFirstFile(client->connection, "*", &data, 0, 0), 0u);
  EXPECT_EQ(inet::GetLastError(), inet::kErrNoMoreFiles);
  EXPECT_EQ(inet::FtpFindFirstFile(client->connection, "/dev_hdd0/one/*.none", &data, 0, 0), 0u);
  EXPECT_EQ(inet::GetLastError(), inet::kErrNoMoreFiles);

  inet::Handle find = inet::FtpFindFirstFile(client->connection, "/dev_hdd0/one/*", &data, 0, 0);
  ASSERT_NE(find, 0u);
  EXPECT_STREQ(data.name, "only.bin");
  // The only entry came with the first call, so the next one reports the end. The handle stays
  // valid until it is closed, and only then does the error change to kErrInvalidHandle.
  EXPECT_FALSE(inet::InternetFindNextFile(find, &data));
  EXPECT_EQ(inet::GetLastError(), inet::kErrNoMoreFiles);
  ASSERT_TRUE(inet::InternetCloseHandle(find));
  EXPECT_FALSE(inet::InternetFindNextFile(find, &data));
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidHandle);

  // Closing the connection closes its find handles too.
  find = inet::FtpFindFirstFile(client->connection, "/dev_hdd0/one/*", &data, 0, 0);
  ASSERT_NE(find, 0u);
  ASSERT_TRUE(inet::InternetCloseHandle(client->connection));
  // Already closed by the test, so the client's destructor must not do it again.
  client->connection = 0;
  EXPECT_FALSE(inet::InternetFindNextFile(find, &data));
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidHandle);
  EXPECT_FALSE(inet::InternetCloseHandle(find));
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidHandle);
}

// ---- transfers ----

TEST_P(PeerTest, DownloadAndUploadAreByteExactWithProgressDeltas) {
  // The odd sizes make the last block a partial one, so a loss or repeat at the end of the data
  // would show.
  const std::string content = RandomBytes(3'000'017, 7);
  peer_->Add("/dev_hdd0/game/data #1.bin", content);
  auto client = Login();
  TempDir local;
  // The expected size is a hint: with 0 it is unknown and with the true size it is given, and both
  // must bring the same file and the same sum of progress.
  for (std::int64_t expected : {std::int64_t{0}, static_cast<std::int64_t>(content.size())}) {
    SCOPED_TRACE(expected);
    client->notices.clear();
    std::string target = local.path() + "/down.bin";
    ASSERT_TRUE(inet::FtpGetFile(client->connection, "game/data #1.bin", target, false, 0, inet::kTransferBinary, 42,
                                 expected))
        << inet::GetLastError() << " " << inet::GetLastResponseInfo();
    EXPECT_EQ(inet::GetLastError(), 0u);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE(Slurp(target) == content);
    EXPECT_EQ(client->Sum(inet::kStatusResponseReceived), content.size());
    ASSERT_FALSE(client->notices.empty());
    // No other kind of notice may be mixed in, and each carries the context 42 of this call and
    // the connection's handle, although the callback was set on the session.
    for (const auto& n : client->notices) {
      EXPECT_EQ(n.status, inet::kStatusResponseReceived);
      EXPECT_EQ(n.context, 42);
      EXPECT_EQ(n.handle, client->connection);
      EXPECT_EQ(n.thread, std::this_thread::get_id());
    }
  }

  // Upload, with a relative remote name in the working folder.
  const std::string upload = RandomBytes(2'500'003, 8);
  Spit(local.path() + "/up.bin", upload);
  client->notices.clear();
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(client->connection, "game"));
  ASSERT_TRUE(inet::FtpPutFile(client->connection, local.path() + "/up.bin", "sent [1].bin", inet::kTransferBinary, 7))
      << inet::GetLastError() << " " << inet::GetLastResponseInfo();
  EXPECT_TRUE(Slurp(peer_->Local("/dev_hdd0/game/sent [1].bin")) == upload);
  EXPECT_EQ(client->Sum(inet::kStatusSendingRequest), upload.size());
  // The "sent" notices hold no bytes of their own; if they did, a progress display that adds up
  // everything would count the upload twice.
  EXPECT_EQ(client->Sum(inet::kStatusRequestSent), 0u);
  // Each "sending" notification is followed by a "sent" one.
  std::size_t sending = 0;
  for (std::size_t i = 0; i < client->notices.size(); ++i) {
    const auto& n = client->notices[i];
    EXPECT_TRUE(n.status == inet::kStatusSendingRequest || n.status == inet::kStatusRequestSent) << n.status;
    if (n.status == inet::kStatusSendingRequest && n.value > 0) {
      ++sending;
      // Fatal, because the next line reads the element after this one.
      ASSERT_LT(i + 1, client->notices.size());
      EXPECT_EQ(client->notices[i + 1].status, inet::kStatusRequestSent);
    }
  }
  // Makes sure the loop above had something to check and did not pass on an upload without
  // notices.
  EXPECT_GT(sending, 0u);

  // Context 0: no notification at all. Empty files travel too.
  client->notices.clear();
  peer_->Add("/dev_hdd0/game/empty.bin", "");
  ASSERT_TRUE(inet::FtpGetFile(client->connection, "/dev_hdd0/game/empty.bin", local.path() + "/empty.bin", false, 0,
                               2, 0));
  EXPECT_TRUE(stdfs::exists(local.path() + "/empty.bin"));
  // Slurp would also give an empty string for a missing file, hence the separate checks for
  // existence and size.
  EXPECT_EQ(stdfs::file_size(local.path() + "/empty.bin"), 0u);
  Spit(local.path() + "/zero.bin", "");
  ASSERT_TRUE(inet::FtpPutFile(client->connection, local.path() + "/zero.bin", "zero.bin", 2, 0));
  EXPECT_TRUE(stdfs::exists(peer_->Local("/dev_hdd0/game/zero.bin")));
  EXPECT_TRUE(client->notices.empty());
}

TEST_P(PeerTest, RefusedOrFailingFetchesLeaveNoLocalFile) {
  auto client = Login();
  TempDir local;
  std::string target = local.path() + "/never.bin";
  // The server is asked before the local file is made, or the file is removed again; either way
  // the user finds no empty file after a refusal.
  EXPECT_FALSE(inet::FtpGetFile(client->connection, "missing.bin", target, false, 0, 2, 1));
  EXPECT_EQ(inet::GetLastError(), inet::kErrExtendedError);
  EXPECT_EQ(inet::GetLastResponseInfo().rfind("550", 0), 0u) << inet::GetLastResponseInfo();
  EXPECT_FALSE(stdfs::exists(target));

  // failIfExists keeps what is there.
  peer_->Add("/dev_hdd0/a.bin", "remote");
  Spit(target, "local");
  // With failIfExists set, the call gives up over the local file although the remote one could be
  // fetched. The content check proves that it was not even truncated.
  EXPECT_FALSE(inet::FtpGetFile(client->connection, "a.bin", target, true, 0, 2, 0));
  EXPECT_EQ(inet::GetLastError(), inet::kErrFileExists);
  EXPECT_EQ(Slurp(target), "local");

  // A local file that cannot be written: kErrFileWrite, and a device is never removed.
  peer_->Add("/dev_hdd0/b.bin", RandomBytes(100000, 3));
  // The system's error number says which local failure it was.
  EXPECT_FALSE(inet::FtpGetFile(client->connection, "b.bin", "/dev/full", false, 0, 2, 0));
  EXPECT_EQ(inet::GetLastError(), inet::kErrFileWrite);
  EXPECT_EQ(inet::GetLastSystemError(), ENOSPC);
  EXPECT_TRUE(stdfs::exists("/dev/full"));
  EXPECT_FALSE(inet::FtpGetFile(client->connection, "b.bin", local.path() + "/no/such/folder/b.bin", false, 0, 2, 0));
  EXPECT_EQ(inet::GetLastError(), inet::kErrFileWrite);
  EXPECT_EQ(inet::GetLastSystemError(), ENOENT);

  // Sending a missing local file, or a folder.
  EXPECT_FALSE(inet::FtpPutFile(client->connection, local.path() + "/missing", "x.bin", 2, 0));
  EXPECT_EQ(inet::GetLastError(), inet::kErrFileNotFound);
  EXPECT_EQ(inet::GetLastSystemError(), ENOENT);
  // A folder can be opened but not read, so it is reported as a read failure with EISDIR, while
  // the missing file above counts as not found.
  EXPECT_FALSE(inet::FtpPutFile(client->connection, local.path(), "x.bin", 2, 0));
  EXPECT_EQ(inet::GetLastError(), inet::kErrFileRead);
  EXPECT_EQ(inet::GetLastSystemError(), EISDIR);
  // A failure that is not local leaves no number behind.
  EXPECT_FALSE(inet::FtpGetFile(client->connection, "missing.bin", target, false, 0, 2, 0));
  EXPECT_EQ(inet::GetLastError(), inet::kErrExtendedError);
  // The local numbers of the calls before must be cleared, or a message about a server's refusal
  // could name a disk error from an earlier call.
  EXPECT_EQ(inet::GetLastSystemError(), 0);
  // The connection is still good after all that.
  EXPECT_TRUE(inet::FtpGetFile(client->connection, "a.bin", local.path() + "/a.bin", false, 0, 2, 0));
  EXPECT_EQ(Slurp(local.path() + "/a.bin"), "remote");
}

TEST_P(PeerTest, ClosingFromInsideTheCallbackCancelsTheTransfer) {
  // The peer made in SetUp has already proved that vsftpd can run, so it is replaced by one with a
  // limited rate. At 2,000,000 bytes a second the 8,000,000 bytes take about 4 s, long enough for
  // a close in the middle.
  if (!peer_->isSim()) peer_ = std::make_unique<Peer>(GetParam(), "local_max_rate=2000000\n");
  const std::string content = RandomBytes(8'000'000, 11);
  peer_->Add("/dev_hdd0/big.bin", content);
  TempDir local;
  Spit(local.path() + "/up.bin", content);
  struct Case {
    const char* what;
    bool upload;
    bool closeSession;
  };
  // Closing the session must stop the transfer just as closing the connection does, because the
  // connection belongs to the session.
  for (const Case& k : {Case{"download, close connection", false, false}, Case{"download, close session", false, true},
                        Case{"upload, close connection", true, false}, Case{"upload, close session", true, true}}) {
    SCOPED_TRACE(k.what);
    auto client = Login();
    // Both servers are fast enough to send the whole file between two notifications: the simulator
    // pauses midway, vsftpd runs at a limited rate.
    if (peer_->isSim()) peer_->sim().setFaults(R"({"stall_after_bytes": 1000000, "stall_seconds": 20})");
    std::uint64_t moved = 0;
    int after = 0;
    std::size_t atClose = 0;
    client->onNotice = [&](const Notice& n) {
      moved += n.value;
      // Counts notices only from the first one that brought bytes. With values 0, 65536, 0 and 0
      // the counter reaches 3 at the fourth notice, and that is where the handle is closed, surely
      // inside the transfer.
      if (moved > 0 && ++after == 3) {
        EXPECT_TRUE(inet::InternetCloseHandle(k.closeSession ? client->session : client->connection));
        // The current notice is already stored, so this is the number of notices that may exist
        // when the call returns.
        atClose = client->notices.size();
      }
    };
    std::string target = local.path() + "/down.bin";
    bool ok = k.upload ? inet::FtpPutFile(client->connection, local.path() + "/up.bin", "up.bin", 2, 1)
                       : inet::FtpGetFile(client->connection, "big.bin", target, false, 0, 2, 1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(inet::GetLastError(), inet::kErrCancelled);
    EXPECT_LT(moved, content.size());
    EXPECT_GT(atClose, 0u);
    EXPECT_EQ(client->notices.size(), atClose) << "no notification after the close";
    // The fault would also hold up the next case, which uses the same simulator.
    if (peer_->isSim()) peer_->sim().setFaults("");
    if (!k.upload) {
      // The part that had arrived is removed with the cancel, so nobody mistakes it for the whole
      // file.
      EXPECT_FALSE(stdfs::exists(target));
    }
    // The closed handles are gone.
    std::string where;
    // Holds in both kinds of case: the connection is gone as well when only its session was
    // closed.
    EXPECT_FALSE(inet::FtpGetCurrentDirectory(client->connection, where));
    EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidHandle);
    if (k.closeSession) {
      EXPECT_EQ(inet::InternetConnect(client->session, peer_->host(), peer_->port(), peer_->user(), peer_->password(),
                                      1, 0, 0),
                0u);
      EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidHandle);
      client->session = 0;
    }
    client->connection = 0;
  }
}

TEST_P(PeerTest, ACallOnABusyConnectionFailsWithoutEnteringTheLibraryAgain) {
  const std::string content = RandomBytes(2'000'000, 5);
  peer_->Add("/dev_hdd0/busy.bin", content);
  auto client = Login();
  TempDir local;
  std::vector<std::uint32_t> nested;
  client->onNotice = [&](const Notice&) {
    // The nested calls are tried once, at the first notice. Later notices return here, so the list
    // ends with exactly three errors.
    if (!nested.empty()) return;
    std::string where;
    inet::FindData data;
    EXPECT_FALSE(inet::FtpGetCurrentDirectory(client->connection, where));
    nested.push_back(inet::GetLastError());
    EXPECT_EQ(inet::FtpFindFirstFile(client->connection, "*", &data, 0, 0), 0u);
    nested.push_back(inet::GetLastError());
    EXPECT_FALSE(inet::FtpGetFile(client->connection, "busy.bin", local.path() + "/other", false, 0, 2, 1));
    nested.push_back(inet::GetLastError());
  };
  ASSERT_TRUE(inet::FtpGetFile(client->connection, "busy.bin", local.path() + "/busy.bin", false, 0, 2, 1));
  // The refused calls inside the callback set the last error to kErrBusy, yet the outer call must
  // still report its own success.
  EXPECT_EQ(inet::GetLastError(), 0u);
  EXPECT_EQ(nested, (std::vector<std::uint32_t>{inet::kErrBusy, inet::kErrBusy, inet::kErrBusy}));
  EXPECT_TRUE(Slurp(local.path() + "/busy.bin") == content);
  EXPECT_FALSE(stdfs::exists(local.path() + "/other"));
}

TEST_P(PeerTest, RawCommandsWithAndWithoutData) {
  peer_->Add("/dev_hdd0/raw/one file.txt", "1");
  auto client = Login();
  // Starts at a value other than 0 to prove that a command without data sets the handle to 0.
  inet::Handle data = 77;
  ASSERT_TRUE(inet::FtpCommand(client->connection, false, 2, "NOOP", 0, &data));
  EXPECT_EQ(data, 0u);
  EXPECT_EQ(inet::GetLastResponseInfo().rfind("200", 0), 0u) << inet::GetLastResponseInfo();

  EXPECT_FALSE(inet::FtpCommand(client->connection, false, 2, "XYZZY", 0, &data));
  EXPECT_EQ(inet::GetLastError(), inet::kErrExtendedError);
  EXPECT_EQ(inet::GetLastResponseInfo().rfind("50", 0), 0u) << inet::GetLastResponseInfo();

  ASSERT_TRUE(inet::FtpSetCurrentDirectory(client->connection, "raw"));
  ASSERT_TRUE(inet::FtpCommand(client->connection, true, 1, "NLST", 0, &data)) << inet::GetLastResponseInfo();
  ASSERT_NE(data, 0u);
  // The command's own replies: the preliminary one, then the final one.
  std::string reply = inet::GetLastResponseInfo();
  EXPECT_EQ(reply.rfind("1", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\n226"), std::string::npos) << reply;
  std::string text;
  // Smaller than the 12 characters of the file name, so the name can only be found if several
  // reads are joined correctly.
  char buffer[5];
  std::uint32_t read = 0;
  while (inet::InternetReadFile(data, buffer, sizeof buffer, &read) && read > 0) text.append(buffer, read);
  EXPECT_NE(text.find("one file.txt"), std::string::npos) << text;
  EXPECT_TRUE(inet::InternetCloseHandle(data));

  // A transfer after a raw command still comes in binary, byte for byte.
  ASSERT_TRUE(inet::FtpCommand(client->connection, false, 2, "TYPE A", 0, &data));
  // A raw TYPE A has just changed the type behind the service's back. If the service still
  // believed in binary and skipped TYPE I, the server could convert line ends, and this mix of CR
  // LF and bare LF would come back changed.
  const std::string crlf = "a\r\nb\nc\r\n";
  peer_->Add("/dev_hdd0/raw/crlf.bin", crlf);
  TempDir local;
  ASSERT_TRUE(inet::FtpGetFile(client->connection, "crlf.bin", local.path() + "/crlf.bin", false, 0, 2, 0));
  EXPECT_EQ(Slurp(local.path() + "/crlf.bin"), crlf);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerTest, ::testing::Values(PeerKind::Sim, PeerKind::Vsftpd), PeerName);

// ---- connection failures ----

TEST_F(InetTest, UnreachableServersFailWithinTheConnectTimeoutAndWithoutReplyText) {
  inet::Options options;
  // Set before the clients are made and short enough to keep the test quick; the 8 s allowed below
  // leave room for a slow machine.
  options.connectTimeoutSeconds = 2;
  inet::SetOptions(options);
  testsupport::SilentListener silent;
  TempDir root;
  ConsoleSim mute(root.path());
  mute.setFaults(R"({"no_banner": true})");
  struct Case {
    const char* what;
    int port;
    std::uint32_t error;
  };
  // Three stages of failure: nobody listens, the connection is accepted but nothing is said, and a
  // console that runs but sends no banner. Only the first is "cannot connect"; the other two are
  // found out by the clock alone.
  for (const Case& k : {Case{"refused port", testsupport::RefusedPort(), inet::kErrCannotConnect},
                        Case{"listener that never speaks", silent.port(), inet::kErrTimeout},
                        Case{"server without banner", mute.port(), inet::kErrTimeout}}) {
    SCOPED_TRACE(k.what);
    Client client;
    auto start = Clock::now();
    EXPECT_FALSE(client.Connect("127.0.0.1", k.port, "root", "pw"));
    EXPECT_EQ(inet::GetLastError(), k.error);
    EXPECT_EQ(inet::GetLastResponseInfo(), "");
    EXPECT_LT(SecondsSince(start), 8.0);  // the 2 s limit, not libcurl's minutes
  }
}

TEST_F(InetTest, StalledTransferEndsAtTheStallLimit) {
  TempDir root;
  stdfs::create_directories(root.path() + "/dev_hdd0");
  Spit(root.path() + "/dev_hdd0/slow.bin", RandomBytes(400'000, 2));
  ConsoleSim sim(root.path());
  inet::Options options;
  options.stallSeconds = 2;
  inet::SetOptions(options);
  Client client;
  ASSERT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "pw"));
  // Set after the login, so only the transfer is held up: 100,000 of the 400,000 bytes arrive and
  // then nothing for 30 s.
  sim.setFaults(R"({"stall_after_bytes": 100000, "stall_seconds": 30})");
  TempDir local;
  auto start = Clock::now();
  EXPECT_FALSE(inet::FtpGetFile(client.connection, "/dev_hdd0/slow.bin", local.path() + "/slow.bin", false, 0, 2, 1));
  EXPECT_EQ(inet::GetLastError(), inet::kErrTimeout);
  EXPECT_LT(SecondsSince(start), 20.0);  // the 2 s limit, not the 30 s stall
  EXPECT_FALSE(stdfs::exists(local.path() + "/slow.bin"));
  // While no byte moved, 0-byte notifications kept coming (the window stays responsive).
  EXPECT_GE(std::count_if(client.notices.begin(), client.notices.end(), [](const Notice& n) { return n.value == 0; }), 1);
}

TEST_F(InetTest, CancelDuringAStallReturnsAtOnce) {
  TempDir root;
  stdfs::create_directories(root.path() + "/dev_hdd0");
  Spit(root.path() + "/dev_hdd0/slow.bin", RandomBytes(400'000, 2));
  ConsoleSim sim(root.path());
  Client client;
  ASSERT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "pw"));
  sim.setFaults(R"({"stall_after_bytes": 100000, "stall_seconds": 30})");
  client.onNotice = [&](const Notice& n) {
    // Waits for a notice without bytes after some have arrived, so the close falls into the stall
    // and not into the time before the first byte. It also shows that such notices keep coming,
    // for without them nothing could cancel here.
    if (n.value == 0 && client.Sum(inet::kStatusResponseReceived) > 0) inet::InternetCloseHandle(client.connection);
  };
  TempDir local;
  auto start = Clock::now();
  EXPECT_FALSE(inet::FtpGetFile(client.connection, "/dev_hdd0/slow.bin", local.path() + "/slow.bin", false, 0, 2, 1));
  EXPECT_EQ(inet::GetLastError(), inet::kErrCancelled);
  // Far below the 30 s of the stall, which is what the call would take if it noticed the close
  // only with the next byte.
  EXPECT_LT(SecondsSince(start), 10.0);
  client.connection = 0;
}

TEST_F(InetTest, DroppedDataConnectionReportsTheServersReply) {
  TempDir root;
  stdfs::create_directories(root.path() + "/dev_hdd0");
  Spit(root.path() + "/dev_hdd0/drop.bin", RandomBytes(500'000, 4));
  ConsoleSim sim(root.path());
  Client client;
  ASSERT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "pw"));
  sim.setFaults(R"({"drop_after_bytes": 100000})");
  TempDir local;
  EXPECT_FALSE(inet::FtpGetFile(client.connection, "/dev_hdd0/drop.bin", local.path() + "/drop.bin", false, 0, 2, 0,
                                500'000));
  EXPECT_EQ(inet::GetLastError(), inet::kErrExtendedError);
  // The replies to RETR: its preliminary reply, then the server's reason.
  std::string text = inet::GetLastResponseInfo();
  EXPECT_EQ(text.rfind("1", 0), 0u) << text;
  // The reason comes on the control connection after the data connection broke, so the service has
  // to wait for it before it gives up; otherwise the user would see only the first reply.
  EXPECT_NE(text.find("\r\n426 "), std::string::npos) << text;
  EXPECT_FALSE(stdfs::exists(local.path() + "/drop.bin"));
  sim.setFaults("");
  // The same client is used again without a new Connect, and the file left out above now arrives.
  EXPECT_TRUE(inet::FtpGetFile(client.connection, "/dev_hdd0/drop.bin", local.path() + "/drop.bin", false, 0, 2, 0));
}

TEST_F(InetTest, AConnectionWhoseTransferWasCutShortIsNotUsedAgain) {
  // After the data connection closed early, a console server may answer late or never: the control
  // connection is given up without a word, and the next call logs in afresh.
  TempDir root;
  stdfs::create_directories(root.path() + "/dev_hdd0");
  const std::string content = RandomBytes(3'000'000, 9);
  Spit(root.path() + "/dev_hdd0/cut.bin", content);
  ConsoleSim sim(root.path());
  TempDir local;
  enum class Cut { ServerDrops, LocalWriteFails, Stall };
  struct Case {
    const char* what;
    Cut cut;
  };
  for (const Case& k : {Case{"server closes the data connection", Cut::ServerDrops},
                        Case{"local file cannot be written", Cut::LocalWriteFails},
                        Case{"no byte moves for the stall limit", Cut::Stall}}) {
    SCOPED_TRACE(k.what);
    inet::Options options;
    // Shorter than the 3 s stall of the simulator, so in the third case the limit ends the
    // transfer and not the server.
    options.stallSeconds = 1;
    inet::SetOptions(options);
    Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "pw"));
    if (k.cut == Cut::ServerDrops) sim.setFaults(R"({"drop_after_bytes": 100000})");
    if (k.cut == Cut::Stall) sim.setFaults(R"({"stall_after_bytes": 100000, "stall_seconds": 3})");
    // Taken after the login, so a USER found past this mark can only come from a second login.
    std::size_t before = sim.commands().size();
    std::string target = k.cut == Cut::LocalWriteFails ? "/dev/full" : local.path() + "/cut.bin";
    EXPECT_FALSE(inet::FtpGetFile(client.connection, "/dev_hdd0/cut.bin", target, false, 0, 2, 0));
    sim.setFaults("");
    ASSERT_TRUE(inet::FtpGetFile(client.connection, "/dev_hdd0/cut.bin", local.path() + "/whole.bin", false, 0, 2, 0))
        << inet::GetLastError() << " " << inet::GetLastResponseInfo();
    EXPECT_TRUE(Slurp(local.path() + "/whole.bin") == content);
    auto all = sim.commands();
    std::vector<std::string> log(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // The first RETR is the one that was cut short, and the command right behind it shows what the
    // service did next. The check before the access to retr[1] keeps a short log from being read
    // past its end.
    auto retr = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("RETR", 0) == 0; });
    ASSERT_NE(retr, log.end());
    ASSERT_NE(retr + 1, log.end());
    EXPECT_EQ(retr[1], "USER root") << "the next command goes out on a new connection";
    // The old connection is dropped without QUIT or ABOR, because a server in this state might
    // never answer them and the user would wait for nothing.
    EXPECT_EQ(std::count(log.begin(), log.end(), "QUIT"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "ABOR"), 0);
  }
}

// The commands since a mark in the simulator's log.
std::vector<std::string> Since(const ConsoleSim& sim, std::size_t mark) {
  auto all = sim.commands();
  // A mark beyond the end gives an empty list instead of an invalid range. With 5 commands in the
  // log and a mark of 3, the last two are returned.
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
}

// Counts lines that begin with the prefix, so "USER" finds "USER root" but not a file name that
// contains the word.
std::size_t CountPrefix(const std::vector<std::string>& log, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST_F(InetTest, ListingsComeInBinaryAndTheirRefusedLinesStayReadable) {
  TempDir root;
  stdfs::create_directories(root.path() + "/dev_hdd0/d");
  stdfs::create_directories(root.path() + "/dev_hdd0/empty");
  Spit(root.path() + "/dev_hdd0/d/plain.bin", "1");
  Spit(root.path() + "/dev_hdd0/d/cr\rname.bin", "2");  // a lone CR inside the name
  ConsoleSim sim(root.path());
  // Two folders are prepared: the listing of one holds a line that no parser can read, and the
  // listing of the other is refused by the server.
  sim.setFaults(R"({"extra_list_lines": {"/dev_hdd0/empty/": ["no listing line at all"]},
                   "list_fails": ["/dev_hdd0/gone/"]})");
  stdfs::create_directories(root.path() + "/dev_hdd0/gone");
  Client client;
  ASSERT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "pw"));
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(client.connection, "/dev_hdd0/d"));
  std::size_t mark = sim.commands().size();

  // The CR stays inside its line: one refused line, no phantom entries "cr" or "name.bin".
  inet::FindData data;
  inet::Handle find = inet::FtpFindFirstFile(client.connection, "*", &data, 0, 0);
  ASSERT_NE(find, 0u) << inet::GetLastError();
  std::vector<std::string> names{data.name};
  while (inet::InternetFindNextFile(find, &data)) names.push_back(data.name);
  // The file with the CR in its name is missing from the entries on purpose; its line is kept
  // apart and must turn up whole among the refused ones.
  EXPECT_EQ(names, std::vector<std::string>{"plain.bin"});
  auto rejected = inet::FtpFindRejectedLines(find);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_NE(rejected[0].find("cr\rname.bin"), std::string::npos) << rejected[0];
  // The refused lines can be had in two ways: through the find handle while it is open, and as
  // those of the last listing. The second way is needed when the listing has no entry and so no
  // handle.
  EXPECT_EQ(inet::FtpLastRejectedLines(), rejected);
  inet::InternetCloseHandle(find);
  EXPECT_TRUE(inet::FtpFindRejectedLines(find).empty());
  auto log = Since(sim, mark);
  EXPECT_EQ(CountPrefix(log, "TYPE A"), 0u);
  auto type = std::find(log.begin(), log.end(), "TYPE I");
  auto list = std::find(log.begin(), log.end(), "LIST");
  EXPECT_TRUE(type < list) << "binary type before the listing";

  // A listing of refused lines only: no entry, and still the lines to report.
  EXPECT_EQ(inet::FtpFindFirstFile(client.connection, "/dev_hdd0/empty/*", &data, 0, 0), 0u);
  EXPECT_EQ(inet::GetLastError(), inet::kErrNoMoreFiles);
  EXPECT_EQ(inet::FtpLastRejectedLines(), std::vector<std::string>{"no listing line at all"});

  // A failed listing leaves none behind.
  EXPECT_EQ(inet::FtpFindFirstFile(client.connection, "/dev_hdd0/gone/*", &data, 0, 0), 0u);
  EXPECT_EQ(inet::GetLastError(), inet::kErrExtendedError);
  // The line refused in the listing before must be gone, or it would be blamed on this folder.
  EXPECT_TRUE(inet::FtpLastRejectedLines().empty());
}

TEST_F(InetTest, LongPathsGoThroughTheFolderWithShortCommandLines) {
  // One console server ends the session on a command line over 283 bytes.
  TempDir root;
  // This folder alone is 10 + 90 + 1 + 90 + 1 + 90 = 282 characters long. A RETR with the full
  // path to file.bin would be 5 + 291 + 2 = 298 bytes with its CR LF, and even a single CWD would
  // have 288, both over the limit of 283.
  const std::string deep = "/dev_hdd0/" + std::string(90, 'a') + "/" + std::string(90, 'b') + "/" + std::string(90, 'c');
  stdfs::create_directories(root.path() + deep);
  const std::string content = RandomBytes(200'000, 21);
  Spit(root.path() + deep + "/file.bin", content);
  ConsoleSim sim(root.path(), {"--command-limit", "283"});
  Client client;
  ASSERT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "pw"));
  TempDir local;
  ASSERT_TRUE(inet::FtpGetFile(client.connection, deep + "/file.bin", local.path() + "/got.bin", false, 0, 2, 0))
      << inet::GetLastError() << " " << inet::GetLastResponseInfo();
  EXPECT_TRUE(Slurp(local.path() + "/got.bin") == content);
  ASSERT_TRUE(inet::FtpPutFile(client.connection, local.path() + "/got.bin", deep + "/sent.bin", 2, 0));
  EXPECT_TRUE(Slurp(root.path() + deep + "/sent.bin") == content);
  inet::Handle file = inet::FtpOpenFile(client.connection, deep + "/sent.bin", 0, 2, 0);
  ASSERT_NE(file, 0u);
  // A null pointer for the upper half is allowed when the size is known to fit into 32 bits.
  EXPECT_EQ(inet::FtpGetFileSize(file, nullptr), content.size());
  inet::InternetCloseHandle(file);
  ASSERT_TRUE(inet::FtpRenameFile(client.connection, deep + "/sent.bin", deep + "/renamed.bin"));
  EXPECT_TRUE(stdfs::exists(root.path() + deep + "/renamed.bin"));
  ASSERT_TRUE(inet::FtpCreateDirectory(client.connection, deep + "/sub"));
  ASSERT_TRUE(inet::FtpDeleteFile(client.connection, deep + "/renamed.bin"));
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(client.connection, deep));
  auto entries = ListAll(client.connection);
  EXPECT_NE(Named(entries, "file.bin"), nullptr);
  EXPECT_NE(Named(entries, "sub"), nullptr);
  EXPECT_EQ(Named(entries, "renamed.bin"), nullptr);
  std::string where;
  ASSERT_TRUE(inet::FtpGetCurrentDirectory(client.connection, where));
  EXPECT_EQ(where, deep);
  // A refused step of a long path sends nothing after it.
  EXPECT_FALSE(inet::FtpDeleteFile(client.connection, deep + "x/file.bin"));
  EXPECT_EQ(inet::GetLastError(), inet::kErrExtendedError);

  auto log = sim.commands();
  // The log holds lines without their CR LF, hence the 2. The bound of 250 asks for some distance
  // from the server's limit.
  for (const auto& line : log) EXPECT_LE(line.size() + 2, 250u) << line;
  EXPECT_EQ(CountPrefix(log, "USER"), 1u) << "the session never ended";
  // The one DELE is the successful delete of renamed.bin, so the refused path sent none.
  EXPECT_EQ(CountPrefix(log, "DELE"), 1u);
}

TEST_F(InetTest, AFolderIsEnteredOnceAndTheTypeSetOnce) {
  TempDir root;
  stdfs::create_directories(root.path() + "/dev_hdd0/x");
  Spit(root.path() + "/dev_hdd0/x/a.bin", "a");
  ConsoleSim sim(root.path());
  Client client;
  ASSERT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "pw"));
  std::size_t mark = sim.commands().size();
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(client.connection, "/dev_hdd0/x"));
  EXPECT_EQ(ListAll(client.connection).size(), 1u);
  EXPECT_EQ(ListAll(client.connection).size(), 1u);
  TempDir local;
  ASSERT_TRUE(inet::FtpGetFile(client.connection, "/dev_hdd0/x/a.bin", local.path() + "/a.bin", false, 0, 2, 0, 1));
  // The exact log is compared, so a needless round trip fails the test: no second CWD, no second
  // TYPE and no PWD. The download is told its size, 1, and sends no SIZE. Each transfer still
  // needs a PASV, since a data connection serves only once.
  EXPECT_EQ(Since(sim, mark), (std::vector<std::string>{"CWD /dev_hdd0/x", "TYPE I", "PASV", "LIST", "PASV", "LIST",
                                                       "PASV", "RETR /dev_hdd0/x/a.bin"}));
}

TEST_F(InetTest, AConnectionTheServerDroppedWhileIdleIsReplacedUnnoticed) {
  TempDir root;
  stdfs::create_directories(root.path() + "/dev_hdd0/x");
  ConsoleSim sim(root.path(), {"--idle-drop", "1"});
  Client client;
  ASSERT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "pw"));
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(client.connection, "/dev_hdd0/x"));
  // Longer than the 1 s after which the simulator drops an idle session, so the next call finds a
  // dead connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  std::string where;
  ASSERT_TRUE(inet::FtpGetCurrentDirectory(client.connection, where)) << inet::GetLastError();
  EXPECT_EQ(where, "/dev_hdd0/x");
  // One login from Connect and one for the replacement. The folder is right although a new login
  // starts at the root, so the service must have entered it again.
  EXPECT_EQ(CountPrefix(sim.commands(), "USER"), 2u);
}

TEST_F(InetTest, PortsAbove32767Work) {
  // A free port above the signed 16-bit range.
  int port = 0;
  // The start depends on the process number, so tests running side by side tend to try different
  // ports: 12345 gives 52345, then 52352 and so on in steps of 7. The loop stops at the first port
  // that can be bound.
  for (int candidate = 40000 + (getpid() % 20000); candidate < 65535 && !port; candidate += 7) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(candidate));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port = candidate;
    close(fd);
  }
  // Kept in a signed 16-bit number, a port like 40000 would turn into -25536. Also fails when no
  // free port was found and port is still 0.
  ASSERT_GT(port, 32767);
  TempDir root;
  ConsoleSim sim(root.path(), {"--port", std::to_string(port)});
  ASSERT_EQ(sim.port(), port);
  Client client;
  ASSERT_TRUE(client.Connect("127.0.0.1", port, "root", "pw")) << inet::GetLastError();
  EXPECT_NE(inet::GetLastResponseInfo().find("230"), std::string::npos);
}

TEST_F(InetTest, ProxyIsUsedExceptForHostNamesWithoutADot) {
  TempDir root;
  ConsoleSim sim(root.path());
  // The proxy refuses connections: what goes through it fails, what bypasses it works.
  std::string proxy = "127.0.0.1:" + std::to_string(testsupport::RefusedPort());
  {
    Client client(3, proxy, "<local>");
    EXPECT_TRUE(client.Connect("localhost", sim.port(), "root", "pw")) << inet::GetLastError();
  }
  {
    Client client(3, proxy, "<local>");
    EXPECT_FALSE(client.Connect("127.0.0.1", sim.port(), "root", "pw"));
    EXPECT_EQ(inet::GetLastError(), inet::kErrCannotConnect);
  }
  {
    Client client(3, "socks5://" + proxy, "");
    EXPECT_FALSE(client.Connect("localhost", sim.port(), "root", "pw"));
    EXPECT_EQ(inet::GetLastError(), inet::kErrCannotConnect);
  }
  {
    Client client(3, proxy, "127.0.0.*");
    EXPECT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "pw")) << inet::GetLastError();
  }
  // Access 3 asks for a named proxy, so a session without one is refused at the start and not at
  // its first connect.
  EXPECT_EQ(inet::InternetOpen("Tessaly/1.0", 3, "", "", 0), 0u);
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidArgument);
}

TEST_F(InetTest, FtpGoesThroughHttpAndSocksProxies) {
  TempDir root;
  stdfs::create_directories(root.path() + "/dev_hdd0");
  const std::string content = RandomBytes(300'000, 12);
  Spit(root.path() + "/dev_hdd0/via proxy.bin", content);
  ConsoleSim sim(root.path());
  TempDir state;
  std::string log = state.path() + "/proxy.log";
  PythonServer proxy(kProxy, {log});
  ASSERT_GT(proxy.port(), 0);
  std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    std::string proxy;
    std::string tag;
  };
  // The second form lists a proxy for each protocol, and the service must pick the ftp entry; the
  // http entry leads to another port where this proxy does not listen.
  for (const Case& k : {Case{address, "CONNECT"}, Case{"http=127.0.0.1:1 ftp=" + address, "CONNECT"},
                        Case{"socks5://" + address, "SOCKS5"}}) {
    SCOPED_TRACE(k.proxy);
    // Emptied for each case, so the lines checked below belong to this client alone.
    Spit(log, "");
    Client client(3, k.proxy, "<local>");
    ASSERT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "pw")) << inet::GetLastError();
    EXPECT_NE(inet::GetLastResponseInfo().find("230"), std::string::npos);
    ASSERT_TRUE(inet::FtpSetCurrentDirectory(client.connection, "/dev_hdd0"));
    auto entries = ListAll(client.connection);
    EXPECT_NE(Named(entries, "via proxy.bin"), nullptr);
    TempDir local;
    ASSERT_TRUE(inet::FtpGetFile(client.connection, "via proxy.bin", local.path() + "/got.bin", false, 0, 2, 0))
        << inet::GetLastError() << " " << inet::GetLastResponseInfo();
    EXPECT_TRUE(Slurp(local.path() + "/got.bin") == content);
    ASSERT_TRUE(inet::FtpPutFile(client.connection, local.path() + "/got.bin", "back.bin", 2, 0));
    EXPECT_TRUE(Slurp(root.path() + "/dev_hdd0/back.bin") == content);
    std::string tunnels = Slurp(log);
    // The control connection and each data connection went through the proxy.
    EXPECT_EQ(tunnels.rfind(k.tag + " 127.0.0.1:" + std::to_string(sim.port()) + "\n", 0), 0u) << tunnels;
    // Control connection, listing, download and upload make at least 4 lines, one for each tunnel.
    EXPECT_GE(std::count(tunnels.begin(), tunnels.end(), '\n'), 4) << tunnels;
  }
}

TEST_F(InetTest, AConnectionTheServerClosedIsOpenedAgainInTheSameFolder) {
  TempDir root;
  stdfs::create_directories(root.path() + "/dev_hdd0/game");
  Spit(root.path() + "/dev_hdd0/game/a.bin", "a");
  ConsoleSim sim(root.path());
  Client client;
  ASSERT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "pw"));
  ASSERT_TRUE(inet::FtpSetCurrentDirectory(client.connection, "/dev_hdd0/game"));
  inet::Handle data = 0;
  // A raw QUIT makes the server end the session while the service still holds its handle.
  ASSERT_TRUE(inet::FtpCommand(client.connection, false, 2, "QUIT", 0, &data));
  EXPECT_EQ(inet::GetLastResponseInfo().rfind("221", 0), 0u) << inet::GetLastResponseInfo();
  // Gives the server time to close its side, so the next call meets a closed connection and not
  // one that is just closing.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string where;
  ASSERT_TRUE(inet::FtpGetCurrentDirectory(client.connection, where)) << inet::GetLastError();
  EXPECT_EQ(where, "/dev_hdd0/game");
  auto entries = ListAll(client.connection);
  EXPECT_NE(Named(entries, "a.bin"), nullptr);
  auto log = sim.commands();
  // The first login and the silent second one; the listing after it shares the new connection and
  // needs no third.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("USER", 0) == 0; }), 2);
}

TEST_F(InetTest, ClosingAConnectionSaysQuitWaitsBrieflyAndNeverConnectsAgain) {
  inet::Options options;
  options.connectTimeoutSeconds = 1;  // also the longest wait for the reply to QUIT
  inet::SetOptions(options);
  TempDir root;
  stdfs::create_directories(root.path() + "/dev_hdd0");
  ConsoleSim sim(root.path());
  TempDir state;
  PythonServer proxy(kProxy, {state.path() + "/proxy.log"});
  ASSERT_GT(proxy.port(), 0);
  auto count = [](const std::vector<std::string>& log, const char* verb) {
    return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(verb, 0) == 0; });
  };
  enum class Then { Nothing, ServerClosed, ServerHangs };
  struct Case {
    const char* what;
    Then then;
  };
  for (const Case& k : {Case{"open connection", Then::Nothing}, Case{"server closed it", Then::ServerClosed},
                        Case{"server stopped answering", Then::ServerHangs}}) {
    SCOPED_TRACE(k.what);
    std::size_t before = sim.commands().size();
    // The hang is made by pausing the proxy in between, so in this case alone the client has to go
    // through it.
    bool viaProxy = k.then == Then::ServerHangs;
    Client client(viaProxy ? 3 : 1, viaProxy ? "127.0.0.1:" + std::to_string(proxy.port()) : "", "");
    ASSERT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "pw")) << inet::GetLastError();
    ASSERT_TRUE(inet::FtpSetCurrentDirectory(client.connection, "/dev_hdd0"));
    inet::Handle data = 0;
    if (k.then == Then::ServerClosed) {
      ASSERT_TRUE(inet::FtpCommand(client.connection, false, 2, "QUIT", 0, &data));
      // As above, the close of the server must have arrived before the handle is closed.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (k.then == Then::ServerHangs) proxy.Pause();
    auto start = Clock::now();
    EXPECT_TRUE(inet::InternetCloseHandle(client.connection));
    // Taken before the proxy runs again, so only the close is measured.
    double seconds = SecondsSince(start);
    client.connection = 0;
    if (k.then == Then::ServerHangs) proxy.Resume();
    EXPECT_LT(seconds, 6.0) << "a hung server holds the close for the short wait only, not libcurl's minutes";
    auto all = sim.commands();
    std::vector<std::string> log(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(count(log, "USER"), 1) << "no new connection just to close it";
    if (k.then != Then::ServerHangs) {  // (the hung one may still pass the QUIT on once it runs again)
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log.back(), "QUIT");
      // The last two commands of the log are CWD and QUIT in both remaining cases. With an open
      // connection the QUIT comes from the close; where the server had closed it, the QUIT is the
      // raw one sent above and the close adds nothing.
      EXPECT_EQ(log[log.size() - 2].rfind("CWD", 0), 0u) << "nothing but QUIT at the close";
      EXPECT_EQ(count(log, "QUIT"), 1);
    }
  }
}

TEST_F(InetTest, TraceRedactsThePassword) {
  TempDir root;
  ConsoleSim sim(root.path());
  inet::Options options;
  options.debugLog = true;
  inet::SetOptions(options);
  TempDir out;
  std::string tracePath = out.path() + "/trace.txt";
  std::fflush(stderr);
  // The trace goes to the process's standard error, so descriptor 2 is pointed at a file for the
  // time of the logins and a copy is kept to put it back. It is flushed before each switch, so
  // that buffered text lands on its own side.
  int saved = dup(2);
  int fd = open(tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
  {
    // Both clients live in this inner block, so their connections are closed, and that is traced
    // too, before standard error is put back.
    Client client;
    EXPECT_TRUE(client.Connect("127.0.0.1", sim.port(), "root", "Very-Secret-42"));
    Client bad;
    // A refused login is tried as well, because the path through the error could print the
    // password where the normal one does not.
    EXPECT_FALSE(bad.Connect("127.0.0.1", sim.port(), "nobody", "Other-Secret-43"));
  }
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string trace = Slurp(tracePath);
  EXPECT_NE(trace.find("PASS ****"), std::string::npos) << trace;
  EXPECT_NE(trace.find("USER root"), std::string::npos);
  EXPECT_EQ(trace.find("Very-Secret-42"), std::string::npos);
  EXPECT_EQ(trace.find("Other-Secret-43"), std::string::npos);
}

TEST_F(InetTest, UnknownHandlesAreInvalid) {
  inet::FindData data;
  std::uint32_t high = 0;
  std::uint32_t read = 0;
  char buffer[4];
  std::string where;
  EXPECT_FALSE(inet::InternetCloseHandle(0));
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidHandle);
  EXPECT_FALSE(inet::InternetFindNextFile(987654321, &data));
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidHandle);
  // All ones is the error value of the lower half. A file of 4,294,967,295 bytes has the same
  // lower half, so callers have to look at the last error as well.
  EXPECT_EQ(inet::FtpGetFileSize(987654321, &high), 0xFFFFFFFFu);
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidHandle);
  EXPECT_FALSE(inet::InternetReadFile(987654321, buffer, 4, &read));
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidHandle);
  EXPECT_FALSE(inet::FtpGetCurrentDirectory(987654321, where));
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidHandle);
  EXPECT_EQ(inet::InternetConnect(987654321, "127.0.0.1", 21, "a", "b", 1, 0, 0), 0u);
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidHandle);
}

// ---- HTTP ----

std::string ReadAll(inet::Handle handle) {
  // Appends by count, so NUL bytes are kept. A failed read ends the loop just like the end of the
  // body, and callers therefore compare the text with what they expect.
  std::string text;
  char buffer[1024];
  std::uint32_t read = 0;
  while (inet::InternetReadFile(handle, buffer, sizeof buffer, &read) && read > 0) text.append(buffer, read);
  return text;
}

TEST_F(InetTest, HttpRequestsReadTheBody) {
  TempDir root;
  const std::string body = RandomBytes(70'000, 9);
  Spit(root.path() + "/file one.bin", body);
  PythonServer server(kHttpServer, {root.path()});
  ASSERT_GT(server.port(), 0);
  Client client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.port(), "", "", inet::kServiceHttp));
  // The verb is given in small letters and the target with a blank. Python's server looks up its
  // handler by the exact verb and knows only GET, so the request succeeds only if the service
  // sends it in capitals and escapes the blank.
  inet::Handle request = inet::HttpOpenRequest(client.connection, "get", "/file one.bin", "HTTP/1.1", "", 0, 0);
  ASSERT_NE(request, 0u);
  std::uint32_t read = 0;
  char c;
  // Nothing can be read before the request is sent; the call fails instead of sending it on its
  // own.
  EXPECT_FALSE(inet::InternetReadFile(request, &c, 1, &read));  // not sent yet
  ASSERT_TRUE(inet::HttpSendRequest(request, "Content-Type: application/x-www-form-urlencoded", ""))
      << inet::GetLastError();
  // 70,000 bytes need at least 69 reads of 1024, so the position has to be kept correctly from one
  // read to the next.
  EXPECT_TRUE(ReadAll(request) == body);
  EXPECT_TRUE(inet::InternetCloseHandle(request));

  // A missing page still is a response (its body is the server's error page).
  request = inet::HttpOpenRequest(client.connection, "GET", "/missing", "HTTP/1.1", "", 0, 0);
  // True means that a response came, whatever its status; a caller that cares about a 404 has to
  // look at the answer itself.
  ASSERT_TRUE(inet::HttpSendRequest(request, "", ""));
  EXPECT_NE(ReadAll(request).find("404"), std::string::npos);
  inet::InternetCloseHandle(request);

  // With a context, the body's bytes are notified; closing the request from there cancels it.
  request = inet::HttpOpenRequest(client.connection, "GET", "/file one.bin", "HTTP/1.1", "", 0, 5);
  client.notices.clear();
  client.onNotice = [&](const Notice& n) {
    // Waits for the first bytes of the body, so the close comes while HttpSendRequest is still
    // running on this thread.
    if (n.value > 0) inet::InternetCloseHandle(request);
  };
  EXPECT_FALSE(inet::HttpSendRequest(request, "", ""));
  EXPECT_EQ(inet::GetLastError(), inet::kErrCancelled);
  EXPECT_FALSE(client.notices.empty());
  // The handler refers to the local variable request and would close whatever handle it holds
  // next, so it is taken away first.
  client.onNotice = nullptr;

  // A target with CR LF in it cannot smuggle a second header or request line.
  request = inet::HttpOpenRequest(client.connection, "GET", "/file one.bin\r\nX: y", "HTTP/1.1", "", 0, 0);
  EXPECT_EQ(request, 0u);
  EXPECT_EQ(inet::GetLastError(), inet::kErrInvalidArgument);
}

TEST_F(InetTest, HttpsVerifiesTheCertificateAndAcceptsAnAddedAuthority) {
  TempDir root;
  Spit(root.path() + "/hello.txt", "hello over tls");
  std::string cert = root.path() + "/cert.pem";
  std::string key = root.path() + "/key.pem";
  // Arguments after the script are $0 and $1 in the shell, here the key and the certificate, and
  // the quotes keep unusual paths whole. The address stands in subjectAltName because that is
  // where a client looks when it connects to an IP address.
  auto made = testsupport::RunProcess(
      {"/bin/sh", "-c",
       "openssl req -x509 -newkey rsa:2048 -nodes -keyout \"$0\" -out \"$1\" -days 2 -subj /CN=127.0.0.1 "
       "-addext subjectAltName=IP:127.0.0.1 2>&1",
       key, cert});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // The Python server takes one file with both parts, while the client later gets only the
  // certificate.
  Spit(root.path() + "/both.pem", Slurp(cert) + Slurp(key));
  PythonServer server(kHttpServer, {root.path(), root.path() + "/both.pem"});
  ASSERT_GT(server.port(), 0);

  // Server and certificate are the same in both rounds, so the added authority alone decides
  // between success and failure.
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted);
    inet::Options options;
    if (trusted) options.caFile = cert;
    inet::SetOptions(options);
    Client client;
    // Made directly and not with Client::Connect, which always passes the passive flag and not the
    // secure one. Handing it to the client afterwards leaves the closing to its destructor.
    inet::Handle connection = inet::InternetConnect(client.session, "127.0.0.1", server.port(), "", "",
                                                    inet::kServiceHttp, inet::kFlagSecure, 0);
    // Succeeds in the untrusted round too: no TLS handshake has happened yet, and the refusal
    // comes when the request is sent.
    ASSERT_NE(connection, 0u);
    client.connection = connection;
    inet::Handle request =
        inet::HttpOpenRequest(connection, "GET", "/hello.txt", "HTTP/1.1", "", 0x80800100u, 0);
    ASSERT_NE(request, 0u);
    bool sent = inet::HttpSendRequest(request, "", "");
    if (trusted) {
      ASSERT_TRUE(sent) << inet::GetLastError();
      EXPECT_EQ(ReadAll(request), "hello over tls");
    } else {
      EXPECT_FALSE(sent);
      EXPECT_EQ(inet::GetLastError(), inet::kErrSecureFailure);
    }
    inet::InternetCloseHandle(request);
  }
}

}  // namespace

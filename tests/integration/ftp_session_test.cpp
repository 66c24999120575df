// The FTP client's session: login, settings and their side effects, error texts, the cancel rule, and the
// status callback during transfers. Against the console simulator and vsftpd on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "ftp/clsFTP.h"
#include "ftp_session_doubles.h"
#include "platform/curl/inet_internal.h"  // the wrapper's reply-text seam, to feed GetFTPError chosen replies
#include "platform/filesystem.h"
#include "platform/internet.h"
#include "support/servers.h"

namespace inet = platform::inet;
using ftptest::RecordingEvents;
using ftptest::RecordingWindow;
using ftptest::ScriptedEvents;

namespace {

const std::string kSecret = "Secr3t-Pa55";  // must never show up anywhere but the connect call

// Replaces a file of that name. The parent folder must exist, since the stream creates only the
// file. The stream closes on return, so a server started earlier can read the full content right
// away.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Gives each test a console folder, a simulator serving it, and a client wired to recorders. The
// member order matters: ftp_ is declared last and so destroyed first, while the listener, window,
// event source and simulator it may still use are alive; root_ goes last, after the simulator that
// serves it.
class FtpSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((root_.path() + "/dev_hdd0").c_str(), 0755);
    sim_ = std::make_unique<testsupport::ConsoleSim>(root_.path());
    ftp_.SetEvents(&events_);
    ftp_.SetWindow(&window_);
    // The status callback is a free-standing entry that receives no client object, so it has a
    // window setting of its own beside the client's. It and TransferProgress outlive a test, which
    // is why both are set at the start and put back at the end.
    modFTP::SetWindow(&window_);
    modFTP::TransferProgress = TransferProgressRecord{};
  }
  void TearDown() override {
    // Cleared before the checks below, so whatever the client reports while it is being cleared is
    // searched for the password too.
    ftp_.Clear();
    // window_ dies with the fixture, so the shared pointer must not keep naming it.
    modFTP::SetWindow(nullptr);
    modFTP::TransferProgress = TransferProgressRecord{};
    // The password is never part of what the client reports.
    for (const std::string& line : events_.log) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    for (const std::string& line : window_.statuses) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
  }

  // The address has to come first: writing it puts the user back to "anonymous" and empties the
  // password, so a login set earlier would be lost. The port survives that write.
  void UseSimulator(const std::string& user = "root") {
    ftp_.SetServerAddress(sim_->host());
    ftp_.SetServerPort(sim_->port());
    ftp_.SetUser(user);
    ftp_.SetPassword(kSecret);
  }

  testsupport::TempDir root_;
  std::unique_ptr<testsupport::ConsoleSim> sim_;
  ScriptedEvents pending_;
  RecordingEvents events_;
  RecordingWindow window_;
  clsFTP ftp_;
};

// Uses a client of its own, because SetUp has already attached a listener and a window to ftp_.
// The search limit of 16777216 bytes is 16 * 1024 * 1024.
TEST_F(FtpSession, ConstructionDefaults) {
  clsFTP fresh;
  EXPECT_EQ(fresh.hInternet, 0u);
  EXPECT_EQ(fresh.hConnection, 0u);
  EXPECT_TRUE(fresh.UseCachedDirectory());
  EXPECT_EQ(fresh.UseCallback, 0);
  EXPECT_FALSE(fresh.DontDownloadIfExists);
  EXPECT_TRUE(fresh.SearchUTF8);
  EXPECT_EQ(fresh.SearchMaxFileSize, 16777216);
  EXPECT_EQ(fresh.dwType, 2);
  EXPECT_EQ(fresh.nFlag, 0x08000000u);
  EXPECT_EQ(fresh.Service, 1);
  EXPECT_EQ(fresh.ServerPort(), 21);
  EXPECT_EQ(fresh.User(), "anonymous");
  EXPECT_EQ(fresh.Password(), "");
  EXPECT_EQ(fresh.ServerAddress(), "");
  EXPECT_EQ(fresh.ProxyAddress(), "");
  EXPECT_EQ(fresh.LastDir, "");
  EXPECT_EQ(fresh.LastErrorMessage(), "");
  EXPECT_FALSE(fresh.CancelOperation);
}

TEST_F(FtpSession, LoginToTheSimulator) {
  UseSimulator();
  ftp_.AutoConnectIfNecessary();
  ASSERT_NE(ftp_.hConnection, 0u) << ftp_.LastErrorMessage();
  EXPECT_NE(ftp_.hInternet, 0u);
  EXPECT_EQ(ftp_.LastErrorMessage(), "");
  EXPECT_FALSE(ftp_.CancelOperation);
  EXPECT_EQ(ftp_.LastDir, "/");
  // Banner and login replies, in the multi-line form.
  EXPECT_NE(ftp_.Welcome.find("220 Tessaly console simulator ready."), std::string::npos) << ftp_.Welcome;
  // The line break in the searched text shows that Welcome keeps the replies on separate lines,
  // unlike error texts, which join them with ", ".
  EXPECT_NE(ftp_.Welcome.find("\r\n230 "), std::string::npos) << ftp_.Welcome;
  EXPECT_EQ(events_.Named("ServerConnected"),
            std::vector<std::string>{"ServerConnected(127.0.0.1:" + std::to_string(sim_->port()) + ")"});
  // Nothing is tested on an existing connection: a second call keeps the handle.
  const auto handle = ftp_.hConnection;
  ftp_.AutoConnectIfNecessary();
  EXPECT_EQ(ftp_.hConnection, handle);
  // Connecting reports no status: no transfer runs.
  EXPECT_TRUE(window_.statuses.empty());
  // The simulator's own command record must not show the password either, although the login has
  // just sent it.
  for (const std::string& cmd : sim_->commands()) EXPECT_EQ(cmd.find(kSecret), std::string::npos) << cmd;
}

// A free loopback port above 32767 (whatever the machine's range for ports picked by the system), for a
// server that binds it right after.
int FreeHighPort(int attempt) {
  // With a step of 7919 and a span of 20000, each attempt tries three ports. Attempt 0 tries
  // 40000, 47919 and 55838; attempt 1 starts 977 higher with 40977, 48896 and 56815. A repeated
  // attempt therefore does not offer the port that has just failed.
  for (int offset = attempt * 977; offset < attempt * 977 + 20000; offset += 7919) {
    const int port = 40000 + offset % 25000;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) continue;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding is the whole probe. The socket never listens or connects, so closing it frees the
    // port at once for the server that follows.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  // Zero means no candidate could be bound; the caller's check for a port above 32767 catches it.
  return 0;
}

// A port such as 40000 kept in a signed 16-bit number would turn into -25536, so a connection here
// shows that the port travels unharmed from the setting to the socket.
TEST_F(FtpSession, PortsAboveTheSignedSixteenBitRangeConnect) {
  // A simulator of its own on a port chosen above the signed 16-bit range, so the case runs on every
  // machine (one that binds another server to the port in between gets the next try).
  std::unique_ptr<testsupport::ConsoleSim> high;
  std::string tried;
  for (int attempt = 0; attempt < 5 && !high; ++attempt) {
    const int port = FreeHighPort(attempt);
    ASSERT_GT(port, 32767) << "no free port above 32767";
    try {
      // When the constructor throws, high stays null, the reason is added to tried, and the loop
      // goes on with the next attempt. All reasons are printed if no attempt succeeds.
      high = std::make_unique<testsupport::ConsoleSim>(root_.path(),
                                                       std::vector<std::string>{"--port", std::to_string(port)});
    } catch (const std::exception& e) {
      tried += std::to_string(port) + ": " + e.what() + "\n";
    }
  }
  ASSERT_TRUE(high) << tried;
  ASSERT_GT(high->port(), 32767);
  ftp_.SetServerAddress(high->host());
  ftp_.SetServerPort(high->port());
  ftp_.SetUser("root");
  ftp_.SetPassword(kSecret);
  ftp_.AutoConnectIfNecessary();
  EXPECT_NE(ftp_.hConnection, 0u) << ftp_.LastErrorMessage();
  EXPECT_EQ(ftp_.ServerPort(), high->port());
  // Closed by hand because high is local: it is destroyed before TearDown clears the client, and
  // the connection should end while its server still runs.
  ftp_.CloseConnection();
}

// The simulator answers the user name with 331 and refuses with 530. Both replies must end up in
// one line joined by ", ", with no line break and no separator left at the end, and the listener
// must get exactly the stored text.
TEST_F(FtpSession, LoginRefusedBySimulatorGivesOneLineReplies) {
  UseSimulator("nobody");
  ftp_.AutoConnectIfNecessary();
  EXPECT_EQ(ftp_.hConnection, 0u);
  EXPECT_NE(ftp_.hInternet, 0u);  // the session stays open
  const std::string& message = ftp_.LastErrorMessage();
  EXPECT_EQ(message.rfind("InternetConnect: 331 ", 0), 0u) << message;
  EXPECT_NE(message.find(", 530 "), std::string::npos) << message;
  EXPECT_EQ(message.find('\r'), std::string::npos);
  EXPECT_EQ(message.find('\n'), std::string::npos);
  EXPECT_FALSE(message.ends_with(", "));
  EXPECT_TRUE(ftp_.CancelOperation);
  EXPECT_EQ(events_.Named("ErrorFound"), std::vector<std::string>{"ErrorFound(" + message + ")"});
  EXPECT_TRUE(events_.Named("ServerConnected").empty());
}

// The same login and refusal against a real server, so the expected texts do not rest on the
// simulator alone. Skipped where vsftpd cannot be used.
TEST_F(FtpSession, LoginToVsftpdAndRefusal) {
  testsupport::Vsftpd vs(root_.path());
  if (!vs.available()) GTEST_SKIP() << vs.unavailableReason();
  ftp_.SetServerAddress(vs.host());
  ftp_.SetServerPort(vs.port());
  ftp_.SetUser(vs.user());
  ftp_.SetPassword(vs.password());
  ftp_.AutoConnectIfNecessary();
  ASSERT_NE(ftp_.hConnection, 0u) << ftp_.LastErrorMessage();
  EXPECT_EQ(ftp_.LastErrorMessage(), "");
  EXPECT_EQ(ftp_.LastDir, "/");
  EXPECT_NE(ftp_.Welcome.find("220"), std::string::npos) << ftp_.Welcome;
  EXPECT_NE(ftp_.Welcome.find("230"), std::string::npos) << ftp_.Welcome;

  // Writing the address again drops the open connection. Without it the next
  // AutoConnectIfNecessary would keep the existing handle and never try the wrong password.
  ftp_.SetServerAddress(vs.host());
  ftp_.SetServerPort(vs.port());
  ftp_.SetUser(vs.user());
  ftp_.SetPassword(kSecret);
  ftp_.AutoConnectIfNecessary();
  EXPECT_EQ(ftp_.hConnection, 0u);
  EXPECT_EQ(ftp_.LastErrorMessage().rfind("InternetConnect: 331 ", 0), 0u) << ftp_.LastErrorMessage();
  EXPECT_NE(ftp_.LastErrorMessage().find(", 530 "), std::string::npos) << ftp_.LastErrorMessage();
  EXPECT_TRUE(ftp_.CancelOperation);
}

// Two failures without any FTP reply: a port that refuses, and a listener that stays silent. The
// message must then carry a numeric code with the reason in brackets, not reply text.
TEST_F(FtpSession, ConnectionFailuresGiveTheLibraryCode) {
  inet::Options saved = inet::GetOptions();
  inet::Options quick = saved;
  // The silent listener is waited on until this limit, so a short one keeps the test quick. The
  // options are shared beyond this client, hence the copy saved above.
  quick.connectTimeoutSeconds = 2;
  inet::SetOptions(quick);
  testsupport::SilentListener silent;
  // Refuses a code of 0 and captures the words between the outer brackets, which are compared
  // below.
  const std::regex errorCode("InternetConnect: Error [1-9][0-9]* \\((.+)\\)");
  const int refused = testsupport::RefusedPort();
  for (int port : {refused, silent.port()}) {
    ftp_.SetServerAddress("127.0.0.1");
    ftp_.SetServerPort(port);
    ftp_.SetUser("root");
    ftp_.AutoConnectIfNecessary();
    EXPECT_EQ(ftp_.hConnection, 0u);
    std::smatch m;
    // A copy, because the match results point into this string and are read after the match.
    const std::string message = ftp_.LastErrorMessage();
    ASSERT_TRUE(std::regex_match(message, m, errorCode)) << port << ": " << message;
    // The reason in words: refused, or no greeting within the connect time-out.
    EXPECT_EQ(m[1].str(), port == refused ? std::string("connection refused: is the console's FTP server running?")
                                          : "timed out: no answer from 127.0.0.1:" + std::to_string(port));
    EXPECT_NE(ftp_.LastErrorMessage(), "InternetConnect: Error 12003");
    EXPECT_TRUE(ftp_.CancelOperation);
  }
  inet::SetOptions(saved);
}

// Cut to 16 bits, 65536 would become 0 and -1 would become 65535, a valid port. The check must
// therefore look at the full number before anything narrows it.
TEST_F(FtpSession, PortOutsideTheRangeIsRefusedBeforeConnecting) {
  for (int port : {65536, 70000 /* would reach 4464 when cut to 16 bits */, -1}) {
    ftp_.SetServerAddress("127.0.0.1");
    ftp_.SetServerPort(port);
    ftp_.SetUser("root");
    ftp_.AutoConnectIfNecessary();
    EXPECT_EQ(ftp_.hConnection, 0u);
    EXPECT_EQ(ftp_.LastErrorMessage(), "InternetConnect: Error 87 (the port must be 1 to 65535)") << port;
  }
}

TEST_F(FtpSession, ProxySessionSendsDotlessHostsDirect) {
  const std::string deadProxy = "127.0.0.1:" + std::to_string(testsupport::RefusedPort());
  // A host name without a dot goes around the proxy ("<local>"); the session keeps the proxy given.
  ftp_.SetServerAddress("localhost");
  ftp_.SetServerPort(sim_->port());
  ftp_.SetUser("root");
  // Set after the address, since writing the address empties the proxy. The same order is repeated
  // for the second connection below.
  ftp_.SetProxyAddress(deadProxy);
  ftp_.AutoConnectIfNecessary();
  EXPECT_NE(ftp_.hConnection, 0u) << ftp_.LastErrorMessage();
  EXPECT_EQ(ftp_.ProxyAddress(), deadProxy);
  // An address with dots goes through it, and the dead proxy refuses.
  ftp_.SetServerAddress(sim_->host());
  ftp_.SetServerPort(sim_->port());
  ftp_.SetUser("root");
  ftp_.SetProxyAddress(deadProxy);
  ftp_.AutoConnectIfNecessary();
  EXPECT_EQ(ftp_.hConnection, 0u);
  EXPECT_EQ(ftp_.LastErrorMessage().rfind("InternetConnect: Error ", 0), 0u) << ftp_.LastErrorMessage();
}

// Calls OpenConnection directly on a client that has no address yet. The missing name is reported
// as an ordinary error: return value 0, stored text, cancel flag and one event.
TEST_F(FtpSession, MissingServerName) {
  EXPECT_EQ(ftp_.OpenConnection(), 0u);
  EXPECT_EQ(ftp_.LastErrorMessage(), "Server name is missing.");
  EXPECT_TRUE(ftp_.CancelOperation);
  EXPECT_EQ(events_.Named("ErrorFound"), std::vector<std::string>{"ErrorFound(Server name is missing.)"});
}

TEST_F(FtpSession, MissingUserNameForFtpButNotForHttp) {
  ftp_.SetServerAddress(sim_->host());
  ftp_.SetServerPort(sim_->port());
  // Emptied on purpose: writing the address has just set the user to "anonymous", which would
  // count as a name.
  ftp_.SetUser("");
  ftp_.AutoConnectIfNecessary();
  EXPECT_EQ(ftp_.hConnection, 0u);
  EXPECT_EQ(ftp_.LastErrorMessage(), "User name is missing.");
  EXPECT_TRUE(ftp_.CancelOperation);

  ftp_.Service = 3;  // HTTP: no login, no traffic until a request
  // The refused attempt left hConnection at 0, so this call connects anew. Its success also clears
  // the earlier error text and the cancel flag.
  ftp_.AutoConnectIfNecessary();
  EXPECT_NE(ftp_.hConnection, 0u) << ftp_.LastErrorMessage();
  EXPECT_EQ(ftp_.LastErrorMessage(), "");
  EXPECT_FALSE(ftp_.CancelOperation);
}

TEST_F(FtpSession, ExplicitArgumentsReplaceTheStoredLogin) {
  ftp_.SetServerPort(sim_->port());
  // OpenConnection is called by itself here, so the session must be opened first; the
  // AutoConnectIfNecessary used elsewhere takes care of both.
  ASSERT_NE(ftp_.StartInternet(""), 0u);
  // The port is no argument and comes from the setting. It has to survive the new address being
  // stored, or the connection would go to another port.
  EXPECT_NE(ftp_.OpenConnection(sim_->host(), "root", kSecret), 0u) << ftp_.LastErrorMessage();
  EXPECT_EQ(ftp_.ServerAddress(), sim_->host());
  EXPECT_EQ(ftp_.User(), "root");
  EXPECT_EQ(ftp_.Password(), kSecret);
}

TEST_F(FtpSession, WritingServerAddressResetsAndCloses) {
  UseSimulator();
  ftp_.UseCallback = -1;
  ftp_.AutoConnectIfNecessary();
  ASSERT_NE(ftp_.hConnection, 0u) << ftp_.LastErrorMessage();
  // Set after connecting, so it takes no part in the connection and is there just to be emptied.
  ftp_.SetProxyAddress("proxy.invalid:3128");
  // One record goes into each of the five caches, so the sum of their counts below reaches zero
  // only when all of them were emptied.
  ftp_.ftppaths.Add("/dev_hdd0/", "/dev_hdd0/");
  ftp_.allpaths.Add("/dev_hdd0/", "/dev_hdd0/");
  ftp_.allfiles.Add(CacheRecord{"/dev_hdd0/a", 1, {}, false}, "/dev_hdd0/a");
  ftp_.ftpsizes.Add(1, "/dev_hdd0/a");
  ftp_.ftpfiles.Add("/dev_hdd0/a");
  ftp_.FreeSpaceStatus = " 1 MB free  \xC2\xB7 ";
  ftp_.DontDownloadIfExists = true;
  events_.log.clear();

  ftp_.SetServerAddress("127.0.0.1");
  EXPECT_EQ(ftp_.ServerAddress(), "127.0.0.1");
  EXPECT_EQ(ftp_.User(), "anonymous");
  EXPECT_EQ(ftp_.Password(), "");
  EXPECT_EQ(ftp_.ProxyAddress(), "");
  EXPECT_EQ(ftp_.hConnection, 0u);
  EXPECT_EQ(ftp_.hInternet, 0u);
  EXPECT_EQ(ftp_.LastDir, "");
  EXPECT_EQ(ftp_.FreeSpaceStatus, "");
  EXPECT_FALSE(ftp_.DontDownloadIfExists);
  EXPECT_EQ(ftp_.ftppaths.Count() + ftp_.allpaths.Count() + ftp_.allfiles.Count() + ftp_.ftpsizes.Count() +
                ftp_.ftpfiles.Count(),
            0u);
  // Kept: port, callback context, service and the cache switch.
  EXPECT_EQ(ftp_.ServerPort(), sim_->port());
  EXPECT_EQ(ftp_.UseCallback, -1);
  EXPECT_TRUE(ftp_.UseCachedDirectory());
  // One event, although both the connection and the session were closed.
  EXPECT_EQ(events_.Named("ServerDisconnected").size(), 1u);
}

TEST_F(FtpSession, ClosingKeepsSettingsAndAlwaysRaisesDisconnected) {
  UseSimulator();
  ftp_.AutoConnectIfNecessary();
  ASSERT_NE(ftp_.hConnection, 0u);
  const std::string welcome = ftp_.Welcome;
  events_.log.clear();
  // Raised by hand to show that closing clears it. Code that wants to see a cancel after closing
  // cannot rely on this flag.
  ftp_.CancelOperation = true;
  ftp_.CloseConnection();
  EXPECT_EQ(ftp_.hConnection, 0u);
  EXPECT_NE(ftp_.hInternet, 0u);
  EXPECT_FALSE(ftp_.CancelOperation);
  ftp_.CloseConnection();  // nothing open: the event comes all the same
  EXPECT_EQ(events_.Named("ServerDisconnected").size(), 2u);
  ftp_.CancelOperation = true;
  // No connection is open at this point, yet closing the session raises the event a third time.
  ftp_.CloseInternet();
  EXPECT_EQ(ftp_.hInternet, 0u);
  EXPECT_FALSE(ftp_.CancelOperation);
  EXPECT_EQ(events_.Named("ServerDisconnected").size(), 3u);
  EXPECT_EQ(ftp_.User(), "root");
  EXPECT_EQ(ftp_.Password(), kSecret);
  EXPECT_EQ(ftp_.LastDir, "/");
  EXPECT_EQ(ftp_.Welcome, welcome);
  // Session open, then connected again on demand.
  ftp_.AutoConnectIfNecessary();
  EXPECT_NE(ftp_.hConnection, 0u) << ftp_.LastErrorMessage();
}

// Turning the cache on again keeps the records; turning it off empties allpaths, allfiles and
// ftpsizes but leaves ftpfiles and ftppaths alone.
TEST_F(FtpSession, SettingTheCacheOffEmptiesTheListingCaches) {
  ftp_.allpaths.Add("/a/", "/a/");
  ftp_.allfiles.Add(CacheRecord{"/a/b", 1, {}, false}, "/a/b");
  ftp_.ftpsizes.Add(1, "/a/b");
  ftp_.ftpfiles.Add("/a/b");
  ftp_.ftppaths.Add("/a/", "/a/");
  ftp_.SetUseCachedDirectory(true);
  EXPECT_EQ(ftp_.allfiles.Count(), 1u);
  ftp_.SetUseCachedDirectory(false);
  EXPECT_FALSE(ftp_.UseCachedDirectory());
  EXPECT_EQ(ftp_.allpaths.Count() + ftp_.allfiles.Count() + ftp_.ftpsizes.Count(), 0u);
  EXPECT_EQ(ftp_.ftpfiles.Count(), 1u);  // the last listing and the known folders stay
  EXPECT_EQ(ftp_.ftppaths.Count(), 1u);
}

TEST_F(FtpSession, GetFTPErrorFilters) {
  // One reply text and what GetFTPError makes of it. With sl set, the lines are joined by ", " and
  // routine replies are left out; without it, the text comes back as it is, line breaks included.
  // The reply is used for codes 0 and 12003; the other codes here give "Error" and the number,
  // even when a reply exists.
  struct Case {
    std::uint32_t code;
    std::string reply;
    // The expected file size as text. A 213 line with just this number is dropped: "123" removes
    // "213 123", while "124" leaves it in.
    std::string size;
    bool sl;
    std::string expected;
  };
  // The routine lines are matched by their wording: "200 TYPE command successful" goes, but "200
  // Type set to I." stays. From the 227 line only "227 Entering " is cut. The reply built with
  // length 17 holds a zero byte after "550 cut" and its line break; what follows that byte is not
  // read.
  const Case cases[] = {
      {0, "213 123\r\n226 Transfer complete\r\n", "123", true, "226 Transfer complete"},
      {0, "213 123\r\n226 Transfer complete\r\n", "124", true, "213 123, 226 Transfer complete"},
      {0, "213 \r\n550 No such file\r\n", "", true, "550 No such file"},
      {12003, "227 Entering Passive Mode (127,0,0,1,4,1)\r\n550 Failed\r\n", "", true,
       "Passive Mode (127,0,0,1,4,1), 550 Failed"},
      {0, "200 TYPE command successful\r\n200 PORT command successful\r\n425 No data\r\n", "", true, "425 No data"},
      {0, "200 Type set to I.\r\n550 x\r\n", "", true, "200 Type set to I., 550 x"},
      {0, "220 Hi\r\n331 Pass\r\n230 In\r\n", "", false, "220 Hi\r\n331 Pass\r\n230 In\r\n"},
      {0, "  550 padded\r\n", "", true, "550 padded"},
      {0, std::string("550 cut\r\n\0ignored", 17), "", true, "550 cut"},
      {0, "", "", true, ""},
      {12029, "550 not shown\r\n", "", true, "Error 12029"},
      {18, "", "", false, "Error 18"},
  };
  for (const Case& c : cases) {
    // Plants the code and reply that GetFTPError reads as the last result, so no server is needed
    // for these cases.
    inet::detail::SetResult(c.code, c.reply);
    EXPECT_EQ(ftp_.GetFTPError(c.size, c.sl), c.expected) << c.reply;
  }
  // Reply lines without the last CR LF read the same.
  inet::detail::SetResult(0, "213 123\r\n226 Transfer complete");
  EXPECT_EQ(ftp_.GetFTPError("123", true), "226 Transfer complete");
}

// Storing an error normally raises the cancel flag. A text holding ", 230 " with comma and space
// does not, since a 230 reply means the login succeeded; "x,230 y" and "230 y" lack that form and
// do cancel.
TEST_F(FtpSession, ErrorReportingAndTheLoginReplyRule) {
  struct Case {
    std::string text;
    bool cancel;
    std::string stored;  // the text with its reason in words
  };
  const Case cases[] = {
      {"InternetConnect: 331 Password required, 530 Login incorrect.", true,
       "InternetConnect: 331 Password required, 530 Login incorrect. (login refused)"},
      {"InternetConnect: 220 Ready, 331 Password required, 230 Logged in.", false,
       "InternetConnect: 220 Ready, 331 Password required, 230 Logged in."},
      {"x, 230 y", false, "x, 230 y"},
      {"x,230 y", true, "x,230 y"},
      {"230 y", true, "230 y"},
      {"FtpGetFile: Error 12002", true, "FtpGetFile: Error 12002 (timed out: no answer from the console)"},
  };
  for (const Case& c : cases) {
    // Lowered before each case, so a raised flag afterwards can only come from the call under
    // test.
    ftp_.CancelOperation = false;
    events_.log.clear();
    ftp_.SetLastErrorMessage(c.text);
    EXPECT_EQ(ftp_.CancelOperation, c.cancel) << c.text;
    EXPECT_EQ(ftp_.LastErrorMessage(), c.stored);
    // The event is raised for texts that do not cancel as well, and carries the stored text with
    // the reason added.
    EXPECT_EQ(events_.log, std::vector<std::string>{"ErrorFound(" + c.stored + ")"});
  }
  ftp_.CancelOperation = true;
  events_.log.clear();
  // An empty text is how an error is cleared: the flag goes down and no event is raised.
  ftp_.SetLastErrorMessage("");
  EXPECT_FALSE(ftp_.CancelOperation);
  EXPECT_TRUE(events_.log.empty());
  // A login text with the exception leaves the flag as it was.
  ftp_.CancelOperation = true;
  ftp_.SetLastErrorMessage("a, 331 b");
  EXPECT_TRUE(ftp_.CancelOperation);
}

// ---- the status callback ----

void Notify(std::uint32_t status, std::uint32_t value) {
  // The value lives on this function's stack, so the callback has to read it before it returns.
  modFTP::InternetStatusCallback(1, -1, status, &value, sizeof value);
}
void NotifyText(std::uint32_t status, const std::string& text) {
  // The length counts the closing zero byte, which c_str supplies.
  modFTP::InternetStatusCallback(1, -1, status, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
}

TEST_F(FtpSession, StatusCallbackSingleDownload) {
  // Transfer kind 3, a size of 2000 bytes, two byte counters at zero, and no file index or count.
  // The amounts add up: 500 / 2000 gives 0.25, then (500 + 1500) / 2000 gives 1.0.
  modFTP::TransferProgress = TransferProgressRecord{3, 2000, 0, 0, 0, 0};
  Notify(41, 500);
  Notify(41, 1500);
  EXPECT_EQ(window_.progress, (std::vector<float>{0.25f, 1.0f}));
  EXPECT_DOUBLE_EQ(modFTP::TransferProgress.BytesReceived, 2000);
  // Upload counts during a download are kept but not shown.
  Notify(30, 10);
  Notify(31, 5);
  EXPECT_DOUBLE_EQ(modFTP::TransferProgress.BytesSent, 15);
  EXPECT_EQ(window_.progress.size(), 2u);
  EXPECT_EQ(pending_.pumps, 2);  // every shown fraction lets pending events run
}

TEST_F(FtpSession, StatusCallbackMultiFileLargeFile) {
  // File index 2 of 4, with 2 MiB of its 4 MiB received. The overall fraction comes first, (2 +
  // 0.5) / 4 = 0.625, and the file's own 0.5 second. The index is used as it stands, without
  // taking one off.
  modFTP::TransferProgress = TransferProgressRecord{3, 4 * 1048576, 0, 0, 2, 4};
  Notify(41, 2 * 1048576);
  ASSERT_EQ(window_.progress.size(), 2u);
  EXPECT_FLOAT_EQ(window_.progress[0], 0.625f);
  EXPECT_FLOAT_EQ(window_.progress[1], 0.5f);
  // A small file shows the overall fraction only; the last file shows complete.
  window_.progress.clear();
  // At 1000 bytes the file's own fraction is left out: (1 + 500 / 1000) / 3 = 0.5 is all that is
  // shown.
  modFTP::TransferProgress = TransferProgressRecord{3, 1000, 0, 0, 1, 3};
  Notify(41, 500);
  modFTP::TransferProgress.FileIndex = 3;
  // Index 3 of 3 with 600 of 1000 bytes would work out as (3 + 0.6) / 3 = 1.2, so the shown value
  // has to stop at 1.0.
  Notify(41, 100);
  ASSERT_EQ(window_.progress.size(), 2u);
  EXPECT_FLOAT_EQ(window_.progress[0], 0.5f);
  EXPECT_FLOAT_EQ(window_.progress[1], 1.0f);
}

TEST_F(FtpSession, StatusCallbackUpload) {
  // For an upload, code 30 adds and shows while 31 just adds. The second value shown is therefore
  // (250 + 250 + 250) / 1000 = 0.75, although 31 itself drew nothing.
  modFTP::TransferProgress = TransferProgressRecord{5, 1000, 0, 0, 0, 1};
  Notify(30, 250);
  Notify(31, 250);  // counted, not shown
  Notify(30, 250);
  Notify(41, 999);  // a download count during an upload is not shown
  EXPECT_EQ(window_.progress, (std::vector<float>{0.25f, 0.75f}));
  EXPECT_DOUBLE_EQ(modFTP::TransferProgress.BytesSent, 750);
  EXPECT_DOUBLE_EQ(modFTP::TransferProgress.BytesReceived, 999);
}

TEST_F(FtpSession, StatusCallbackTexts) {
  modFTP::TransferProgress = TransferProgressRecord{3, 100, 0, 0, 0, 0};
  NotifyText(10, "console.local");
  NotifyText(11, "127.0.0.1");
  NotifyText(20, "127.0.0.1");
  NotifyText(21, std::string("  127.0.0.1 \0junk", 17));
  NotifyText(50, "x");
  NotifyText(51, "x");
  NotifyText(80, "");
  NotifyText(110, "http://127.0.0.1/b");
  // Codes 60 and 40 give no text and let no events run, which is why ten notifications lead to
  // eight pumps.
  NotifyText(60, "ignored");
  NotifyText(40, "ignored");
  const std::vector<std::string> expected = {
      "Looking up the IP address for console.local",
      "Name resolved 127.0.0.1",
      "Connecting to server\xE2\x80\xA6" "127.0.0.1",
      "Connected to 127.0.0.1",
      "Closing connection",
      "Connection closed",
      "Detecting proxy",
      "HTTP request redirected to http://127.0.0.1/b",
  };
  EXPECT_EQ(window_.statuses, expected);
  EXPECT_EQ(pending_.pumps, 8);
  EXPECT_TRUE(window_.progress.empty());
}

// Code 200 carries a number instead of text. Values 2 and 16 give a message, while 1 and 4 write
// an empty status; that is still an update, so it takes a place in the list after the "50.0%" put
// there first.
TEST_F(FtpSession, StatusCallbackStateChanges) {
  modFTP::TransferProgress = TransferProgressRecord{5, 100, 0, 0, 0, 0};
  window_.statuses = {"50.0%"};
  Notify(200, 1);
  Notify(200, 2);
  Notify(200, 16);
  Notify(200, 4);
  EXPECT_EQ(window_.statuses,
            (std::vector<std::string>{"50.0%", "", "Disconnected from network.", "Disconnected by user request.", ""}));
}

// Transfer kind 0 means no transfer runs. The callback must then return before it counts, shows or
// pumps anything, or stray notifications would leak into the next transfer's totals.
TEST_F(FtpSession, StatusCallbackIsSilentOutsideATransfer) {
  modFTP::TransferProgress = TransferProgressRecord{0, 2000, 0, 0, 0, 0};
  for (std::uint32_t code : {10u, 11u, 20u, 21u, 30u, 31u, 41u, 50u, 51u, 80u, 110u, 200u}) {
    Notify(code, 1000);
  }
  EXPECT_TRUE(window_.statuses.empty());
  EXPECT_TRUE(window_.progress.empty());
  EXPECT_EQ(pending_.pumps, 0);
  EXPECT_DOUBLE_EQ(modFTP::TransferProgress.BytesReceived, 0);
  EXPECT_DOUBLE_EQ(modFTP::TransferProgress.BytesSent, 0);
}

TEST_F(FtpSession, RealDownloadShowsProgressToCompletion) {
  // The extra 17 bytes keep the size off a round block boundary, so completion must also count a
  // short last piece.
  const std::string payload(3 * 1048576 + 17, 'x');
  WriteFile(root_.path() + "/dev_hdd0/big.bin", payload);
  testsupport::TempDir local;
  UseSimulator();
  ftp_.UseCallback = -1;
  ftp_.AutoConnectIfNecessary();
  ASSERT_NE(ftp_.hConnection, 0u);
  const std::string target = platform::fs::FromNative(local.path() + "/big.bin");
  // Filled in before the call because FtpGetFile is used directly here: with kind 0 the callback
  // would stay silent, and it needs the size to work out a fraction.
  modFTP::TransferProgress = TransferProgressRecord{3, static_cast<std::int64_t>(payload.size()), 0, 0, 0, 0};
  const bool ok = inet::FtpGetFile(ftp_.hConnection, "/dev_hdd0/big.bin", target, false, 0, inet::kTransferBinary,
                                   ftp_.UseCallback, static_cast<std::int64_t>(payload.size()));
  // Back to 0 as soon as the transfer ends, so notifications raised later show nothing.
  modFTP::TransferProgress.TransferKind = 0;
  ASSERT_TRUE(ok) << inet::GetLastError();
  ASSERT_FALSE(window_.progress.empty());
  for (std::size_t i = 1; i < window_.progress.size(); ++i) EXPECT_GE(window_.progress[i], window_.progress[i - 1]);
  EXPECT_FLOAT_EQ(window_.progress.back(), 1.0f);
  EXPECT_DOUBLE_EQ(modFTP::TransferProgress.BytesReceived, static_cast<double>(payload.size()));
}

// Unlike the test above, rget is left to connect and to fill in the progress record itself. It
// must also set the kind back to 0, which the last notification checks.
TEST_F(FtpSession, DownloadThroughRgetShowsProgress) {
  const std::string payload(2 * 1048576 + 5, 'z');
  WriteFile(root_.path() + "/dev_hdd0/r.bin", payload);
  testsupport::TempDir local;
  UseSimulator();
  ftp_.UseCallback = -1;
  ftp_.rget("/dev_hdd0/r.bin", platform::fs::FromNative(local.path() + "/r.bin"), static_cast<std::int64_t>(payload.size()));
  EXPECT_EQ(ftp_.LastErrorMessage(), "");
  EXPECT_EQ(modFTP::TransferProgress.TransferKind, 0);
  ASSERT_FALSE(window_.progress.empty());
  EXPECT_FLOAT_EQ(window_.progress.back(), 1.0f);
  for (float f : window_.progress) {
    EXPECT_GE(f, 0.0f);
    EXPECT_LE(f, 1.0f);
  }
  // After the transfer the callback is silent again.
  const std::size_t shown = window_.progress.size();
  Notify(41, 100);
  EXPECT_EQ(window_.progress.size(), shown);
}

TEST_F(FtpSession, ClosingTheConnectionFromAPumpedEventCancelsTheTransfer) {
  // 16 MiB, large enough that the transfer is still running when the third pump comes.
  const std::string payload(16 * 1048576, 'y');
  WriteFile(root_.path() + "/dev_hdd0/huge.bin", payload);
  testsupport::TempDir local;
  UseSimulator();
  ftp_.UseCallback = -1;
  ftp_.AutoConnectIfNecessary();
  ASSERT_NE(ftp_.hConnection, 0u);
  // The window's cancel command, run from inside the transfer's event processing.
  pending_.onPending = [&](int pump) {
    // Acts once, on a pump in the middle of the transfer, so the handles are closed while
    // FtpGetFile is still using them.
    if (pump == 3) {
      // Closing clears this flag again, so it is already down when the transfer resumes.
      // FtpGetFile was given the handle by value and has to notice for itself that it was closed.
      ftp_.CancelOperation = true;
      ftp_.CloseConnection();
      ftp_.CloseInternet();
    }
  };
  const std::string target = platform::fs::FromNative(local.path() + "/huge.bin");
  modFTP::TransferProgress = TransferProgressRecord{3, static_cast<std::int64_t>(payload.size()), 0, 0, 0, 0};
  const bool ok = inet::FtpGetFile(ftp_.hConnection, "/dev_hdd0/huge.bin", target, false, 0, inet::kTransferBinary,
                                   ftp_.UseCallback, static_cast<std::int64_t>(payload.size()));
  modFTP::TransferProgress.TransferKind = 0;
  EXPECT_FALSE(ok);
  // The transfer must end with the code for a cancel, not one for a broken connection.
  EXPECT_EQ(inet::GetLastError(), inet::kErrCancelled);
  EXPECT_EQ(ftp_.hConnection, 0u);
  EXPECT_EQ(ftp_.hInternet, 0u);
  EXPECT_LT(modFTP::TransferProgress.BytesReceived, static_cast<double>(payload.size()));
  // Just the number: the reason in words is added when a text is stored through
  // SetLastErrorMessage, which is not called here.
  EXPECT_EQ(ftp_.GetFTPError(), "Error 12017");
}

}  // namespace

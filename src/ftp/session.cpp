// clsFTP: construction, settings, the internet session and the one connection, error texts.
#include <string>

#include "ftp/clsFTP.h"
#include "ftp/detail.h"
#include "ftp/error_reasons.h"
#include "util/messages.h"
#include "util/text.h"

namespace inet = platform::inet;

namespace {
constexpr const char* kAgent = "Tessaly";
constexpr std::uint32_t kAccessDirect = 1;
constexpr std::uint32_t kAccessProxy = 3;

// The system's error number (ENOSPC, EROFS, ...) of the local file failure that made the last call of the
// internet service fail; 0 for any other outcome.
int SystemErrorOfLastCall() { return inet::GetLastSystemError(); }
}  // namespace

clsFTP::clsFTP() {
  SearchUTF8 = true;
  SearchMaxFileSize = 16777216;
  Service = 1;
  dwType = 2;
  nFlag = 0x08000000;
  serverPort_ = 21;
  mUseCachedDirectory = true;
  Clear();
}

clsFTP::~clsFTP() { Clear(); }

void clsFTP::Clear() {
  CloseInternet();
  hInternet = 0;
  hConnection = 0;
  FreeSpaceStatus.clear();
  proxyAddress_.clear();
  serverAddress_.clear();
  password_.clear();
  LastDir.clear();
  user_ = "anonymous";
  ClearPathsCache();
  ClearFilesCache();
  ClearAllFilesCache();
  leftoverParts.clear();
  CancelOperation = false;
  SetLastErrorMessage("");
  DontDownloadIfExists = false;
}

void clsFTP::SetUseCachedDirectory(bool value) {
  mUseCachedDirectory = value;
  if (!value) ClearAllFilesCache();
}

void clsFTP::SetServerAddress(const std::string& value) {
  Clear();
  serverAddress_ = value;
}

void clsFTP::SetLastErrorMessage(const std::string& value) {
  // Every error line keeps its form and says why in words: "FtpGetFile: Error 29 (no space left ...)".
  // The system's error as GetFTPError found it right after the failed call; the clean-up between the call
  // and this line (removing a temporary file) may have changed it since.
  const int systemError = systemErrorPending_ ? systemError_ : SystemErrorOfLastCall();
  systemErrorPending_ = false;
  lastErrorMessage_ = value.empty() ? value : ftp::WithReason(value, {systemError, serverAddress_, serverPort_});
  if (!value.empty()) {
    if (events_) events_->ErrorFound(lastErrorMessage_);
    // A login reply that follows another reply line (a one-line text) is not a failure of its own.
    if (value.find(", 230 ") == std::string::npos && value.find(", 331 ") == std::string::npos)
      CancelOperation = true;
  } else {
    CancelOperation = false;
  }
}

clsFTP::Handle clsFTP::StartInternet(const std::string& ProxyServer) {
  CloseConnection();
  Handle session;
  if (!ProxyServer.empty()) {
    proxyAddress_ = ProxyServer;
    session = inet::InternetOpen(kAgent, kAccessProxy, proxyAddress_, "<local>", 0);
  } else {
    session = inet::InternetOpen(kAgent, kAccessDirect, "", "", 0);
  }
  if (session == 0) {
    SetLastErrorMessage("InternetOpen: " + GetFTPError("", true));
    return 0;
  }
  hInternet = session;
  SetLastErrorMessage("");
  inet::InternetSetStatusCallback(hInternet, modFTP::InternetStatusCallback);
  return hInternet;
}

void clsFTP::CloseInternet() {
  CloseConnection();
  if (hInternet != 0) inet::InternetCloseHandle(hInternet);
  hInternet = 0;
  CancelOperation = false;
}

clsFTP::Handle clsFTP::OpenConnection(const std::string& FTPServerAddress, const std::string& FTPUser,
                                      const std::string& FTPPassword) {
  if (!FTPServerAddress.empty()) serverAddress_ = FTPServerAddress;
  if (!FTPUser.empty()) user_ = FTPUser;
  if (!FTPPassword.empty()) password_ = FTPPassword;
  if (serverAddress_.empty()) {
    SetLastErrorMessage(TS_NOOP("Messages", "Server name is missing."));
    return 0;
  }
  if (user_.empty() && Service == static_cast<std::int32_t>(inet::kServiceFtp)) {
    SetLastErrorMessage(TS_NOOP("Messages", "User name is missing."));
    return 0;
  }
  ClearFilesCache();
  ClearPathsCache();
  // Every port of 1..65535 is passed as it is (0 leaves the library its default port); a value outside that
  // range never reaches the library, where a 16-bit cut would silently reach another port.
  if (serverPort_ < 0 || serverPort_ > 65535) {
    inet::SetLastError(inet::kErrInvalidArgument);
    hConnection = 0;
  } else {
    hConnection = inet::InternetConnect(hInternet, serverAddress_, serverPort_, user_, password_,
                                        static_cast<std::uint32_t>(Service), nFlag, 0);
  }
  if (hConnection == 0) {
    SetLastErrorMessage("InternetConnect: " + GetFTPError("", true));
    return 0;
  }
  SetLastErrorMessage("");
  LastDir = "/";
  Welcome = GetFTPError("", false);
  if (events_) events_->ServerConnected(serverAddress_ + ":" + std::to_string(serverPort_));
  return hConnection;
}

void clsFTP::CloseConnection() {
  if (hConnection != 0) inet::InternetCloseHandle(hConnection);
  hConnection = 0;
  CancelOperation = false;
  if (events_) events_->ServerDisconnected();
}

void clsFTP::AutoConnectIfNecessary() {
  if (hInternet == 0) StartInternet(proxyAddress_);
  if (hInternet != 0) {
    if (hConnection != 0) return;
    OpenConnection(serverAddress_, user_, password_);
  }
  if (hInternet == 0) CloseInternet();
}

std::string clsFTP::GetFTPError(const std::string& size, bool sl) {
  const std::uint32_t code = inet::GetLastError();
  systemError_ = SystemErrorOfLastCall();
  systemErrorPending_ = code != 0;
  if (code != 0 && code != inet::kErrExtendedError) return "Error " + std::to_string(code);
  std::string text = ftp::detail::LastReplyText();
  text = util::ReplaceText(text, "213 " + size + "\r\n", "");
  text = util::ReplaceText(text, "227 Entering ", "");
  text = util::ReplaceText(text, "200 TYPE command successful\r\n", "");
  text = util::ReplaceText(text, "200 PORT command successful\r\n", "");
  if (sl) {
    text = util::ReplaceText(text, "\r\n", ", ");
    if (util::EndsWith(text, ", ")) text.resize(text.size() - 2);
  }
  return text;
}

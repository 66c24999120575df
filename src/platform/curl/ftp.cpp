// FTP over libcurl: login, single commands as quote entries, listings, transfers, raw commands.
//
// Every request goes to an absolute path ("ftp://host:port/%2F..."), so libcurl never changes folder
// behind our back; the working folder is tracked here and each path is resolved against it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/curl/inet_internal.h"
#include "platform/filesystem.h"
#include "platform/listparse.h"
#include "util/datetime.h"
#include "util/wildcard.h"

namespace platform::inet {
namespace detail {
namespace {

constexpr std::size_t kListingLimit = 256u * 1024 * 1024;
constexpr std::size_t kCommandDataLimit = 64u * 1024 * 1024;

// Marks the connection busy for the length of a call.
class BusyScope {
 public:
  explicit BusyScope(Connection& connection) : connection_(connection) { connection_.busy = true; }
  ~BusyScope() { connection_.busy = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  Connection& connection_;
};

// The FTP connection behind a handle, or null with the last error set.
std::shared_ptr<Connection> Acquire(Handle handle) {
  auto connection = FindAs<Connection>(handle, Kind::Connection);
  if (!connection || connection->closed) {
    Fail(kErrInvalidHandle);
    return nullptr;
  }
  if (connection->service != kServiceFtp) {
    Fail(kErrIncorrectHandleState);
    return nullptr;
  }
  if (connection->busy) {
    Fail(kErrBusy);
    return nullptr;
  }
  return connection;
}

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> SplitList(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The proxy a connection to host uses, "" for direct. Proxy lists may name one proxy per scheme
// ("ftp=h:p http=h:p socks=h:p") or one for all; "<local>" in the bypass list sends host names without a
// dot direct, other bypass entries are name patterns.
std::string ProxyFor(const Session& session, const std::string& host, std::uint32_t service, bool secure) {
  if (session.accessType != 3) return "";
  std::string lowerHost = Lower(host);
  for (const auto& entry : SplitList(session.bypass, " ;,\t")) {
    if (entry == "<local>") {
      if (host.find('.') == std::string::npos) return "";
    } else if (util::WildcardMatch(lowerHost, Lower(entry))) {
      return "";
    }
  }
  std::string wanted = service == kServiceFtp ? "ftp" : (secure ? "https" : "http");
  std::string chosen;
  std::string fallback;
  std::string socks;
  for (const auto& entry : SplitList(session.proxy, " ;\t")) {
    std::size_t equals = entry.find('=');
    if (equals == std::string::npos || entry.find("://") < equals) {
      if (fallback.empty()) fallback = entry;
      continue;
    }
    std::string scheme = Lower(entry.substr(0, equals));
    std::string value = entry.substr(equals + 1);
    if (scheme == wanted && chosen.empty()) chosen = value;
    if (scheme == "http" && wanted == "https" && fallback.empty()) fallback = value;
    if (scheme == "socks" && socks.empty()) socks = value.find("://") == std::string::npos ? "socks4://" + value : value;
  }
  std::string proxy = !chosen.empty() ? chosen : (!socks.empty() ? socks : fallback);
  if (proxy.empty()) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

bool ValidHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= ' ' || c == 0x7f || std::strchr("/\\?#@[]%", c)) return false;
  }
  return true;
}

// The URL of an absolute remote path; a folder URL ends with "/".
std::string PathUrl(const Connection& connection, const std::string& absolute, bool folder) {
  std::string url = BaseUrl(connection, "ftp") + "/%2F";
  if (absolute != "/") {
    url += EncodePath(absolute.substr(1));
    if (folder) url += "/";
  }
  return url;
}

// Lines of the groups whose reply was negative (4xx, 5xx): why a request failed.
std::string NegativeReplies(const Dialogue& dialogue) {
  std::string text;
  for (const auto& group : dialogue.groups) {
    if (LastReplyCode(group.lines) >= 400) text += JoinLines(group.lines);
  }
  return text;
}

bool FailRequest(const Outcome& outcome) {
  std::string why = NegativeReplies(outcome.dialogue);
  std::uint32_t error = MapError(outcome, !why.empty());
  if (error == kErrFileWrite || error == kErrFileRead) return FailLocal(error, outcome.systemError);
  return Fail(error, error == kErrExtendedError ? why : std::string());
}

const Dialogue::Group* FindCommand(const Dialogue& dialogue, const std::string& command, std::size_t& from) {
  for (std::size_t i = from; i < dialogue.groups.size(); ++i) {
    if (dialogue.groups[i].command == command) {
      from = i + 1;
      return &dialogue.groups[i];
    }
  }
  return nullptr;
}

// Sends commands as "*"-quote entries of a request without transfer: libcurl keeps the connection
// whatever the server answers, and the replies are judged here. Sends nothing else on a live connection.
struct QuoteResult {
  Outcome outcome;
  std::vector<const Dialogue::Group*> replies;  // per command, null when it was not sent
};

QuoteResult RunQuote(Connection& connection, const std::vector<std::string>& commands) {
  QuoteResult result;
  SetCommonOptions(connection, false);
  std::string url = PathUrl(connection, "/", true);
  curl_easy_setopt(connection.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(connection.easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(connection.easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_slist* list = nullptr;
  for (const auto& command : commands) list = curl_slist_append(list, ("*" + command).c_str());
  curl_easy_setopt(connection.easy, CURLOPT_QUOTE, list);
  Transfer transfer;
  result.outcome = Perform(connection, transfer);
  curl_slist_free_all(list);
  std::size_t from = 0;
  for (const auto& command : commands) result.replies.push_back(FindCommand(result.outcome.dialogue, command, from));
  return result;
}

// One command whose reply must have the given first digits; sets the thread's result.
bool SingleCommand(Connection& connection, const std::string& command, const char* goodFirstDigits,
                   std::string* replyOut = nullptr) {
  QuoteResult result = RunQuote(connection, {command});
  if (result.outcome.code != CURLE_OK || result.outcome.cancelled) return FailRequest(result.outcome);
  const Dialogue::Group* group = result.replies[0];
  if (!group) return Fail(kErrInternalError);
  int code = LastReplyCode(group->lines);
  std::string text = JoinLines(group->lines);
  if (replyOut) *replyOut = text;
  if (code == 0 || !std::strchr(goodFirstDigits, '0' + code / 100)) return Fail(kErrExtendedError, text);
  return Succeed();
}

bool BadText(const std::string& text) { return text.empty() || HasControlBreak(text); }

void FillFindData(const listparse::Entry& entry, FindData& data) {
  data = FindData{};
  data.attributes = entry.isFolder ? 0x10u : 0x80u;
  std::uint64_t time = listparse::ToFileTime(entry.modified);
  data.lastWriteLow = static_cast<std::uint32_t>(time);
  data.lastWriteHigh = static_cast<std::uint32_t>(time >> 32);
  std::uint64_t size = entry.size > 0 ? static_cast<std::uint64_t>(entry.size) : 0;
  data.sizeLow = static_cast<std::uint32_t>(size);
  data.sizeHigh = static_cast<std::uint32_t>(size >> 32);
  std::size_t length = std::min(entry.name.size(), sizeof data.name - 1);
  std::memcpy(data.name, entry.name.data(), length);
  data.name[length] = '\0';
}

// The quoted path of a 257 reply ("" inside it stands for one quote).
bool ParsePwdReply(const std::vector<std::string>& lines, std::string& path) {
  auto reply = LastReply(lines);
  if (reply.empty()) return false;
  const std::string& line = reply.front();
  std::size_t open = line.find('"');
  if (open == std::string::npos) {
    std::size_t start = line.find_first_not_of(' ', 4);
    if (start == std::string::npos) return false;
    path = line.substr(start, line.find(' ', start) - start);
    return !path.empty();
  }
  path.clear();
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '"') {
      if (i + 1 < line.size() && line[i + 1] == '"') {
        path += '"';
        ++i;
      } else {
        return true;
      }
    } else {
      path += line[i];
    }
  }
  return false;
}

bool AsciiType(std::uint32_t flags) { return (flags & 3u) == kTransferAscii; }

// When a raw command may have changed the transfer type, a transfer sets it again itself.
curl_slist* TypePrequote(Connection& connection, std::uint32_t flags) {
  if (!connection.typeUncertain) return nullptr;
  curl_slist* list = curl_slist_append(nullptr, AsciiType(flags) ? "TYPE A" : "TYPE I");
  curl_easy_setopt(connection.easy, CURLOPT_PREQUOTE, list);
  return list;
}

curl_socket_t RefuseSocket(void*, curlsocktype, curl_sockaddr*) { return CURL_SOCKET_BAD; }

}  // namespace

void CloseControlConnection(Connection& connection) {
  // A request without commands on the open connection, which it must not keep: libcurl says QUIT on
  // it with this handle's reply time-out. Should the connection be gone, no new one is opened.
  long wait = std::clamp(GetOptions().connectTimeoutSeconds, 1L, 3L);
  CURL* easy = connection.easy;
  SetCommonOptions(connection, false);
  std::string url = PathUrl(connection, "/", true);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, wait);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, wait);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, RefuseSocket);
  RunToEnd(connection);
  curl_easy_reset(easy);
  connection.controlOpen = false;
}

}  // namespace detail

using namespace detail;

Handle InternetConnect(Handle sessionHandle, const std::string& server, int port, const std::string& user,
                       const std::string& password, std::uint32_t service, std::uint32_t flags,
                       std::intptr_t /*context*/) {
  try {
    auto session = FindAs<Session>(sessionHandle, Kind::Session);
    if (!session || session->closed) {
      Fail(kErrInvalidHandle);
      return 0;
    }
    if (HasControlBreak(server) || HasControlBreak(user) || HasControlBreak(password) || port < 0 || port > 65535) {
      Fail(kErrInvalidArgument);
      return 0;
    }
    if (!ValidHost(server)) {
      Fail(kErrInvalidUrl);
      return 0;
    }
    if (service != kServiceFtp && service != kServiceHttp) {
      Fail(kErrInvalidArgument);
      return 0;
    }
    EnsureGlobalInit();
    auto connection = std::make_shared<Connection>();
    connection->session = session;
    connection->service = service;
    connection->flags = flags;
    connection->host = server;
    bool secure = (flags & kFlagSecure) != 0;
    connection->port = port != 0 ? port : (service == kServiceFtp ? 21 : (secure ? 443 : 80));
    connection->user = user;
    connection->password = password;
    connection->proxy = ProxyFor(*session, server, service, secure);
    connection->easy = curl_easy_init();
    connection->multi = curl_multi_init();
    if (!connection->easy || !connection->multi) {
      Fail(kErrInternalError);
      return 0;
    }
    curl_multi_setopt(connection->multi, CURLMOPT_MAXCONNECTS, 1L);  // the one control connection
    if (service == kServiceHttp) {
      Handle handle = Register(connection, sessionHandle);
      Succeed();
      return handle;
    }

    SetCommonOptions(*connection, true);
    std::string url = PathUrl(*connection, "/", true);
    curl_easy_setopt(connection->easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(connection->easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(connection->easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    Transfer transfer;
    Outcome outcome;
    {
      BusyScope busy(*connection);
      outcome = Perform(*connection, transfer, true);
    }
    const auto& groups = outcome.dialogue.groups;
    auto isLogin = [](const std::string& verb) { return verb == "USER" || verb == "PASS" || verb == "ACCT"; };
    if (outcome.code != CURLE_OK || outcome.cancelled || session->closed) {
      // The reason of a refused login starts at the reply to USER; without a login, the banner explains.
      std::string text;
      bool login = false;
      for (const auto& group : groups) {
        if (isLogin(group.verb)) login = true;
        if (login) text += JoinLines(group.lines);
      }
      if (!login) text = JoinLines(groups.front().lines);
      bool explains = outcome.code == CURLE_LOGIN_DENIED || LastReplyCode(groups.back().lines) >= 400 ||
                      (outcome.code == CURLE_WEIRD_SERVER_REPLY && !text.empty());
      std::uint32_t error = MapError(outcome, explains && !text.empty());
      Fail(error, error == kErrExtendedError ? text : std::string());
      return 0;
    }
    std::string welcome;
    for (const auto& group : groups) {
      if (!group.verb.empty() && !isLogin(group.verb)) break;
      welcome += JoinLines(group.lines);
    }
    if (!outcome.entryPath.empty() && outcome.entryPath[0] == '/') connection->cwd = ResolvePath("/", outcome.entryPath);
    Handle handle = Register(connection, sessionHandle);
    Succeed(welcome);
    return handle;
  } catch (...) {
    Fail(kErrInternalError);
    return 0;
  }
}

bool FtpSetCurrentDirectory(Handle handle, const std::string& path) {
  try {
    auto connection = Acquire(handle);
    if (!connection) return false;
    if (BadText(path)) return Fail(kErrInvalidArgument);
    BusyScope busy(*connection);
    std::string target = ResolvePath(connection->cwd, path);
    if (!SingleCommand(*connection, "CWD " + target, "2")) return false;
    connection->cwd = target;
    return true;
  } catch (...) {
    return Fail(kErrInternalError);
  }
}

bool FtpGetCurrentDirectory(Handle handle, std::string& path) {
  try {
    auto connection = Acquire(handle);
    if (!connection) return false;
    BusyScope busy(*connection);
    // The server's own spelling of the folder; the CWD first puts it where we think it is (a reconnect
    // or a raw command may have moved it).
    std::string cwd = "CWD " + connection->cwd;
    QuoteResult result = RunQuote(*connection, {cwd, "PWD"});
    if (result.outcome.code != CURLE_OK || result.outcome.cancelled) return FailRequest(result.outcome);
    const Dialogue::Group* pwd = result.replies[1];
    if (!pwd) return Fail(kErrInternalError);
    std::string text = JoinLines(pwd->lines);
    std::string answer;
    if (LastReplyCode(pwd->lines) != 257 || !ParsePwdReply(pwd->lines, answer)) {
      return Fail(kErrExtendedError, text);
    }
    bool cwdOk = result.replies[0] && LastReplyCode(result.replies[0]->lines) / 100 == 2;
    if (cwdOk && !answer.empty() && answer[0] == '/') connection->cwd = ResolvePath("/", answer);
    path = answer;
    return Succeed();
  } catch (...) {
    return Fail(kErrInternalError);
  }
}

namespace {
// MKD, RMD and DELE: one command on one path, a 2xx reply is success.
bool PathCommand(Handle handle, const char* verb, const std::string& path) {
  try {
    auto connection = Acquire(handle);
    if (!connection) return false;
    if (BadText(path)) return Fail(kErrInvalidArgument);
    BusyScope busy(*connection);
    return SingleCommand(*connection, std::string(verb) + " " + ResolvePath(connection->cwd, path), "2");
  } catch (...) {
    return Fail(kErrInternalError);
  }
}
}  // namespace

bool FtpCreateDirectory(Handle handle, const std::string& path) { return PathCommand(handle, "MKD", path); }
bool FtpRemoveDirectory(Handle handle, const std::string& path) { return PathCommand(handle, "RMD", path); }
bool FtpDeleteFile(Handle handle, const std::string& path) { return PathCommand(handle, "DELE", path); }

bool FtpRenameFile(Handle handle, const std::string& from, const std::string& to) {
  try {
    auto connection = Acquire(handle);
    if (!connection) return false;
    if (BadText(from) || BadText(to)) return Fail(kErrInvalidArgument);
    BusyScope busy(*connection);
    // RNTO only after the server accepted RNFR.
    if (!SingleCommand(*connection, "RNFR " + ResolvePath(connection->cwd, from), "3")) return false;
    if (connection->closed) return Fail(kErrCancelled);
    return SingleCommand(*connection, "RNTO " + ResolvePath(connection->cwd, to), "2");
  } catch (...) {
    return Fail(kErrInternalError);
  }
}

bool FtpGetFile(Handle handle, const std::string& remote, const std::string& local, bool failIfExists,
                std::uint32_t /*attributes*/, std::uint32_t flags, std::intptr_t context, std::int64_t expectedSize) {
  try {
    auto connection = Acquire(handle);
    if (!connection) return false;
    if (BadText(remote) || local.empty() || local.find('\0') != std::string::npos) return Fail(kErrInvalidArgument);
    std::string target = ResolvePath(connection->cwd, remote);
    if (target == "/") return Fail(kErrInvalidArgument);
    std::string native = fs::ToNative(local);
    struct stat info {};
    if (failIfExists && ::lstat(native.c_str(), &info) == 0) return FailLocal(kErrFileExists, EEXIST);
    BusyScope busy(*connection);
    SetCommonOptions(*connection, false);
    std::string url = PathUrl(*connection, target, false);
    CURL* easy = connection->easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, AsciiType(flags) ? 1L : 0L);
    if (expectedSize > 0) curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);  // no SIZE round trip
    SetTransferBuffers(easy);
    curl_slist* prequote = TypePrequote(*connection, flags);
    Transfer transfer;
    transfer.toFile = native;
    transfer.failIfExists = failIfExists;
    transfer.context = context;
    Outcome outcome = Perform(*connection, transfer);
    curl_slist_free_all(prequote);
    if (outcome.code != CURLE_OK || outcome.cancelled) return FailRequest(outcome);
    if (prequote) connection->typeUncertain = false;
    if (!outcome.fileCreated) {  // an empty file: no byte came through the sink
      int mode = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
      int fd = ::open(native.c_str(), mode, 0666);
      if (fd < 0 || ::close(fd) != 0) return FailLocal(kErrFileWrite, errno);
    }
    return Succeed();
  } catch (...) {
    return Fail(kErrInternalError);
  }
}

bool FtpPutFile(Handle handle, const std::string& local, const std::string& remote, std::uint32_t flags,
                std::intptr_t context) {
  try {
    auto connection = Acquire(handle);
    if (!connection) return false;
    if (BadText(remote) || local.empty() || local.find('\0') != std::string::npos) return Fail(kErrInvalidArgument);
    std::string target = ResolvePath(connection->cwd, remote);
    if (target == "/") return Fail(kErrInvalidArgument);
    std::string native = fs::ToNative(local);
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FailLocal(errno == ENOENT ? kErrFileNotFound : kErrFileRead, errno);
    struct stat info {};
    int why = 0;
    if (::fstat(fd, &info) != 0) {
      why = errno;
    } else if (!S_ISREG(info.st_mode)) {
      why = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    }
    if (why != 0) {
      ::close(fd);
      return FailLocal(kErrFileRead, why);
    }
    BusyScope busy(*connection);
    SetCommonOptions(*connection, false);
    std::string url = PathUrl(*connection, target, false);
    CURL* easy = connection->easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
    SetTransferBuffers(easy);
    curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, AsciiType(flags) ? 1L : 0L);
    curl_slist* prequote = TypePrequote(*connection, flags);
    Transfer transfer;
    transfer.fromFd = fd;
    transfer.context = context;
    Outcome outcome = Perform(*connection, transfer);
    curl_slist_free_all(prequote);
    ::close(fd);
    if (outcome.code != CURLE_OK || outcome.cancelled) return FailRequest(outcome);
    if (prequote) connection->typeUncertain = false;
    return Succeed();
  } catch (...) {
    return Fail(kErrInternalError);
  }
}

Handle FtpOpenFile(Handle handle, const std::string& remote, std::uint32_t /*access*/, std::uint32_t /*flags*/,
                   std::intptr_t /*context*/) {
  try {
    auto connection = Acquire(handle);
    if (!connection) return 0;
    if (BadText(remote)) {
      Fail(kErrInvalidArgument);
      return 0;
    }
    BusyScope busy(*connection);
    std::string target = ResolvePath(connection->cwd, remote);
    // SIZE in binary type: many servers refuse it in ASCII type.
    std::string size = "SIZE " + target;
    QuoteResult result = RunQuote(*connection, {"TYPE I", size});
    if (result.outcome.code != CURLE_OK || result.outcome.cancelled) {
      FailRequest(result.outcome);
      return 0;
    }
    const Dialogue::Group* group = result.replies[1];
    if (!group) {
      Fail(kErrInternalError);
      return 0;
    }
    auto reply = LastReply(group->lines);
    std::string text = JoinLines(group->lines);
    std::uint64_t value = 0;
    bool ok = LastReplyCode(group->lines) == 213 && !reply.empty() && reply.back().size() > 4;
    if (ok) {
      const std::string& line = reply.back();
      std::size_t i = 4;
      while (i < line.size() && line[i] == ' ') ++i;
      ok = i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]));
      for (; ok && i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
      }
    }
    if (!ok) {
      Fail(kErrExtendedError, text);
      return 0;
    }
    auto file = std::make_shared<FileObject>();
    file->remote = target;
    file->size = value;
    Handle fileHandle = Register(file, handle);
    Succeed();
    return fileHandle;
  } catch (...) {
    Fail(kErrInternalError);
    return 0;
  }
}

std::uint32_t FtpGetFileSize(Handle handle, std::uint32_t* sizeHigh) {
  auto file = FindAs<FileObject>(handle, Kind::File);
  if (!file) {
    Fail(kErrInvalidHandle);
    return 0xFFFFFFFFu;
  }
  if (sizeHigh) *sizeHigh = static_cast<std::uint32_t>(file->size >> 32);
  Succeed();
  return static_cast<std::uint32_t>(file->size);
}

Handle FtpFindFirstFile(Handle handle, const std::string& pattern, FindData* data, std::uint32_t /*flags*/,
                        std::intptr_t context) {
  try {
    auto connection = Acquire(handle);
    if (!connection) return 0;
    if (HasControlBreak(pattern) || !data) {
      Fail(kErrInvalidArgument);
      return 0;
    }
    std::string folder = connection->cwd;
    std::string names = pattern;
    std::size_t slash = pattern.rfind('/');
    if (slash != std::string::npos) {
      folder = ResolvePath(connection->cwd, pattern.substr(0, slash + 1));
      names = pattern.substr(slash + 1);
    }
    bool all = names.empty() || names == "*" || names == "*.*";
    BusyScope busy(*connection);
    SetCommonOptions(*connection, false);
    std::string url = PathUrl(*connection, folder, true);
    curl_easy_setopt(connection->easy, CURLOPT_URL, url.c_str());
    // CWD to the folder, then a plain LIST: what console servers handle best.
    curl_easy_setopt(connection->easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    SetTransferBuffers(connection->easy);
    std::string listing;
    Transfer transfer;
    transfer.toString = &listing;
    transfer.stringLimit = kListingLimit;
    transfer.context = context;
    Outcome outcome = Perform(*connection, transfer);
    if (outcome.code != CURLE_OK || outcome.cancelled) {
      FailRequest(outcome);
      return 0;
    }
    std::size_t from = 0;
    const Dialogue::Group* list = FindCommand(outcome.dialogue, "LIST", from);
    // The listing's final reply stays readable (the console puts its free space there).
    std::string text = list ? JoinLines(LastReply(list->lines)) : std::string();

    auto parsed = listparse::ParseListing(listing, util::DateTime::Now());
    auto find = std::make_shared<FindObject>();
    for (const auto& entry : parsed.entries) {
      if (!all && !util::WildcardMatch(entry.name, names)) continue;
      FindData record;
      FillFindData(entry, record);
      find->entries.push_back(record);
    }
    if (find->entries.empty()) {
      SetResult(kErrNoMoreFiles, text);
      return 0;
    }
    *data = find->entries[0];
    find->next = 1;
    Handle findHandle = Register(find, handle);
    Succeed(text);
    return findHandle;
  } catch (...) {
    Fail(kErrInternalError);
    return 0;
  }
}

bool InternetFindNextFile(Handle handle, FindData* data) {
  auto find = FindAs<FindObject>(handle, Kind::Find);
  if (!find || find->closed) return Fail(kErrInvalidHandle);
  if (!data) return Fail(kErrInvalidArgument);
  if (find->next >= find->entries.size()) return Fail(kErrNoMoreFiles);
  *data = find->entries[find->next++];
  return Succeed();
}

bool FtpCommand(Handle handle, bool expectResponse, std::uint32_t flags, const std::string& command,
                std::intptr_t context, Handle* dataHandle) {
  try {
    if (dataHandle) *dataHandle = 0;
    auto connection = Acquire(handle);
    if (!connection) return false;
    if (BadText(command) || command.find_first_not_of(' ') == std::string::npos) return Fail(kErrInvalidArgument);
    BusyScope busy(*connection);
    connection->typeUncertain = true;
    if (!expectResponse) {
      QuoteResult result = RunQuote(*connection, {command});
      if (result.outcome.code != CURLE_OK || result.outcome.cancelled) return FailRequest(result.outcome);
      const Dialogue::Group* group = result.replies[0];
      if (!group) return Fail(kErrInternalError);
      std::string text = JoinLines(group->lines);
      int code = LastReplyCode(group->lines);
      if (code == 0 || code >= 400) return Fail(kErrExtendedError, text);
      return Succeed(text);
    }
    // A command with data (LIST, NLST, ...) runs in the working folder over a passive data connection.
    SetCommonOptions(*connection, false);
    std::string url = PathUrl(*connection, connection->cwd, true);
    curl_easy_setopt(connection->easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(connection->easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(connection->easy, CURLOPT_CUSTOMREQUEST, command.c_str());
    curl_easy_setopt(connection->easy, CURLOPT_TRANSFERTEXT, AsciiType(flags) ? 1L : 0L);
    auto data = std::make_shared<DataObject>();
    Transfer transfer;
    transfer.toString = &data->bytes;
    transfer.stringLimit = kCommandDataLimit;
    transfer.context = context;
    Outcome outcome = Perform(*connection, transfer);
    if (outcome.code != CURLE_OK || outcome.cancelled) return FailRequest(outcome);
    std::size_t from = 0;
    const Dialogue::Group* group = FindCommand(outcome.dialogue, command, from);
    std::string text = group ? JoinLines(group->lines) : std::string();
    Handle handleOut = Register(data, handle);
    if (dataHandle) *dataHandle = handleOut;
    return Succeed(text);
  } catch (...) {
    return Fail(kErrInternalError);
  }
}

}  // namespace platform::inet

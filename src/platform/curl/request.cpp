// One libcurl request on a connection's easy handle: common options, the server dialogue, progress
// notifications, cancellation, local file sinks and sources, and the mapping of failures to error codes.
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string_view>

#include "platform/curl/inet_internal.h"

namespace platform::inet::detail {
namespace {

constexpr std::size_t kDialogueLimit = 256 * 1024;  // reply text kept per request
constexpr auto kHeartbeat = std::chrono::milliseconds(500);
constexpr int kPollCapMs = 10;             // longest wait between two turns of libcurl
constexpr std::size_t kTransferBuffer = 512 * 1024;
// Local files are written in blocks of this size at least (libcurl hands over what one recv brought).
constexpr std::size_t kFileBlock = 512 * 1024;

struct Run {
  Connection* connection = nullptr;
  Transfer* transfer = nullptr;
  Outcome* outcome = nullptr;
  bool trace = false;
  bool ftp = true;
  int fileFd = -1;
  curl_off_t reportedDown = 0;
  curl_off_t reportedUp = 0;
  curl_off_t written = 0;
  std::string pending;  // bytes for the local file not yet written
  bool removable = false;
  dev_t fileDevice = 0;
  ino_t fileInode = 0;
  std::chrono::steady_clock::time_point lastNotice = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastMove = lastNotice;
  std::chrono::seconds stallLimit{60};

  bool Cancelled() const {
    return connection->closed || (connection->session && connection->session->closed) ||
           (transfer->alsoClosed && *transfer->alsoClosed);
  }
};

std::string UpperWord(const std::string& line) {
  std::string verb;
  for (char c : line) {
    if (c == ' ') break;
    verb += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  return verb;
}

void TraceLine(const char* prefix, const std::string& line) {
  std::fprintf(stderr, "[inet] %s %s\n", prefix, line.c_str());
}

// Redacts secrets in a sent line: FTP PASS, HTTP credentials.
std::string Redact(const std::string& line) {
  std::string verb = UpperWord(line);
  if (verb == "PASS" || verb == "ACCT") return verb + " ****";
  if (verb == "AUTHORIZATION:" || verb == "PROXY-AUTHORIZATION:") return line.substr(0, line.find(':') + 1) + " ****";
  return line;
}

std::vector<std::string> SplitLines(const char* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    char c = data[i];
    if (c == '\n') {
      if (!current.empty() && current.back() == '\r') current.pop_back();
      lines.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* run = static_cast<Run*>(user);
  try {
    if (type == CURLINFO_HEADER_OUT) {
      // An FTP command is one line; a block of lines is the CONNECT request to an HTTP proxy.
      bool command = run->ftp && std::string_view(data, size).find("\r\n\r\n") == std::string_view::npos;
      for (auto& line : SplitLines(data, size)) {
        if (line.empty()) continue;
        std::string shown = Redact(line);
        if (command) {
          Dialogue& dialogue = run->outcome->dialogue;
          Dialogue::Group group;
          group.verb = UpperWord(line);
          group.command = shown;
          dialogue.groups.push_back(std::move(group));
        }
        if (run->trace) TraceLine(">", shown);
      }
    } else if (run->trace && type == CURLINFO_HEADER_IN) {
      for (auto& line : SplitLines(data, size)) TraceLine("<", line);
    } else if (run->trace && type == CURLINFO_TEXT) {
      for (auto& line : SplitLines(data, size)) TraceLine("*", line);
    }
  } catch (...) {
  }
  return 0;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* run = static_cast<Run*>(user);
  std::size_t length = size * count;
  if (!run->ftp) return length;
  try {
    Dialogue& dialogue = run->outcome->dialogue;
    for (auto& line : SplitLines(data, length)) {
      if (dialogue.bytes + line.size() > kDialogueLimit) break;
      dialogue.bytes += line.size() + 2;
      dialogue.groups.back().lines.push_back(std::move(line));
    }
  } catch (...) {
  }
  return length;
}

bool Notify(Run& run, std::uint32_t status, std::uint32_t value) {
  if (run.transfer->context == 0 || !run.connection->session) return true;
  StatusCallback callback = run.connection->session->callback;  // a copy: the callback may replace it
  if (!callback) return true;
  try {
    callback(run.connection->handle, run.transfer->context, status, &value, sizeof value);
  } catch (...) {
    run.outcome->callbackFailed = true;
    return false;
  }
  return true;
}

// Reports the bytes moved since the last report; false when the call must stop.
bool Report(Run& run, curl_off_t down, curl_off_t up) {
  while (down > run.reportedDown && !run.Cancelled()) {
    curl_off_t delta = std::min<curl_off_t>(down - run.reportedDown, std::numeric_limits<std::uint32_t>::max());
    run.reportedDown += delta;
    if (!Notify(run, kStatusResponseReceived, static_cast<std::uint32_t>(delta))) return false;
  }
  while (up > run.reportedUp && !run.Cancelled()) {
    curl_off_t delta = std::min<curl_off_t>(up - run.reportedUp, std::numeric_limits<std::uint32_t>::max());
    run.reportedUp += delta;
    if (!Notify(run, kStatusSendingRequest, static_cast<std::uint32_t>(delta))) return false;
    if (run.Cancelled()) break;
    if (!Notify(run, kStatusRequestSent, 0)) return false;
  }
  return !run.Cancelled();
}

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* run = static_cast<Run*>(user);
  if (run->Cancelled()) return 1;
  // Downloads count what reached the sink, so the notified bytes are bytes written.
  bool sink = run->transfer->toString || !run->transfer->toFile.empty();
  curl_off_t down = sink ? run->written : dlnow;
  auto now = std::chrono::steady_clock::now();
  if (down > run->reportedDown || ulnow > run->reportedUp) {
    run->lastNotice = now;
    run->lastMove = now;
    return Report(*run, down, ulnow) ? 0 : 1;
  }
  // libcurl's own low-speed check averages over several seconds; this one ends a stall on time.
  if (now - run->lastMove >= run->stallLimit) {
    run->outcome->stalled = true;
    return 1;
  }
  // While no byte moves, a notification of 0 bytes now and then lets the caller's window events run
  // (and so its Cancel reach us) during a stall.
  if (now - run->lastNotice >= kHeartbeat) {
    run->lastNotice = now;
    bool upload = run->transfer->fromFd >= 0;
    if (!Notify(*run, upload ? kStatusSendingRequest : kStatusResponseReceived, 0)) return 1;
  }
  return run->Cancelled() ? 1 : 0;
}

bool WriteAll(Run& run, const char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(run.fileFd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      run.outcome->writeFailed = true;
      run.outcome->systemError = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FlushFile(Run& run) {
  if (run.pending.empty() || run.fileFd < 0) return true;
  bool ok = WriteAll(run, run.pending.data(), run.pending.size());
  run.pending.clear();
  return ok;
}

std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* run = static_cast<Run*>(user);
  std::size_t length = size * count;
  if (run->Cancelled()) return 0;
  Transfer& transfer = *run->transfer;
  Outcome& outcome = *run->outcome;
  if (transfer.toString) {
    if (transfer.toString->size() + length > transfer.stringLimit) {
      outcome.tooLarge = true;
      return 0;
    }
    try {
      transfer.toString->append(data, length);
    } catch (...) {
      outcome.tooLarge = true;
      return 0;
    }
    run->written += static_cast<curl_off_t>(length);
    return length;
  }
  if (transfer.toFile.empty()) return length;
  if (run->fileFd < 0) {
    int mode = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (transfer.failIfExists ? O_EXCL : 0);
    run->fileFd = ::open(transfer.toFile.c_str(), mode, 0666);
    if (run->fileFd < 0) {
      outcome.writeFailed = true;
      outcome.systemError = errno;
      return 0;
    }
    outcome.fileCreated = true;
    struct stat info {};
    // Only a plain file we wrote is removed after a failure (never a device such as /dev/full).
    if (::fstat(run->fileFd, &info) == 0 && S_ISREG(info.st_mode)) {
      run->removable = true;
      run->fileDevice = info.st_dev;
      run->fileInode = info.st_ino;
    }
  }
  // Small pieces gather into one block; a piece of a block or more goes out as it is.
  if (run->pending.empty() && length >= kFileBlock) {
    if (!WriteAll(*run, data, length)) return 0;
  } else {
    try {
      if (run->pending.capacity() < kFileBlock) run->pending.reserve(2 * kFileBlock);
      run->pending.append(data, length);
    } catch (...) {
      outcome.writeFailed = true;
      outcome.systemError = ENOMEM;
      return 0;
    }
    if (run->pending.size() >= kFileBlock && !FlushFile(*run)) return 0;
  }
  run->written += static_cast<curl_off_t>(length);
  return length;
}

std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* run = static_cast<Run*>(user);
  if (run->Cancelled()) return CURL_READFUNC_ABORT;
  for (;;) {
    ssize_t n = ::read(run->transfer->fromFd, buffer, size * count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      run->outcome->readFailed = true;
      run->outcome->systemError = errno;
      return CURL_READFUNC_ABORT;
    }
    return static_cast<std::size_t>(n);
  }
}

// A transfer that ended after its data connection opened (the server's preliminary reply came, or we
// stopped it) leaves the control connection in doubt: a late reply may still come, or none ever (one
// console server then stops answering altogether). Such a connection is not used again.
bool DataPhaseBroken(const Outcome& outcome) {
  if (outcome.cancelled || outcome.stalled || outcome.writeFailed || outcome.readFailed || outcome.callbackFailed ||
      outcome.tooLarge) {
    return true;
  }
  for (const auto& group : outcome.dialogue.groups) {
    if (group.verb.empty() || group.verb == "TYPE" || group.verb == "PASV" || group.verb == "EPSV") continue;
    for (const auto& line : group.lines) {
      if (line.size() >= 3 && line[0] == '1' && std::isdigit(static_cast<unsigned char>(line[1]))) return true;
    }
  }
  return false;
}

bool IsHttpProxy(const std::string& proxy) {
  return !proxy.empty() && proxy.rfind("socks", 0) != 0;
}

}  // namespace

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

static bool StartsReply(const std::string& line, char separator) {
  return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
         line[3] == separator;
}

std::vector<std::string> LastReply(const std::vector<std::string>& lines) {
  // Walk the replies from the start: "ddd-" opens a multi-line reply that "ddd " of the same code ends.
  std::size_t start = 0;
  std::size_t lastStart = std::string::npos;
  std::size_t lastEnd = 0;
  while (start < lines.size()) {
    std::size_t end = start;
    if (StartsReply(lines[start], '-')) {
      std::string code = lines[start].substr(0, 3);
      while (end < lines.size() && !(StartsReply(lines[end], ' ') && lines[end].compare(0, 3, code) == 0)) ++end;
      if (end == lines.size()) break;  // incomplete
    }
    lastStart = start;
    lastEnd = end + 1;
    start = end + 1;
  }
  if (lastStart == std::string::npos) return {};
  return {lines.begin() + static_cast<std::ptrdiff_t>(lastStart), lines.begin() + static_cast<std::ptrdiff_t>(lastEnd)};
}

int LastReplyCode(const std::vector<std::string>& lines) {
  auto reply = LastReply(lines);
  if (reply.empty() || reply.back().size() < 3) return 0;
  const std::string& line = reply.back();
  if (!std::isdigit(static_cast<unsigned char>(line[0])) || !std::isdigit(static_cast<unsigned char>(line[1])) ||
      !std::isdigit(static_cast<unsigned char>(line[2])))
    return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::string BaseUrl(const Connection& connection, const char* scheme) {
  std::string host = connection.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(scheme) + "://" + host + ":" + std::to_string(connection.port);
}

void SetCommonOptions(Connection& connection, bool connecting) {
  CURL* easy = connection.easy;
  Options options = GetOptions();
  long connectTimeout = std::max(1L, options.connectTimeoutSeconds);
  long stall = std::max(1L, options.stallSeconds);
  bool ftp = connection.service == kServiceFtp;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectTimeout);
  // While logging in, a server that accepts and then says nothing counts as not reachable.
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, connecting ? connectTimeout : stall);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, connection.proxy.c_str());  // "" also ignores *_proxy variables
  if (ftp) {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy, CURLOPT_USERNAME, connection.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, connection.password.c_str());
    curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(easy, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    if (IsHttpProxy(connection.proxy)) {
      curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
      curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // the proxy's reply is no FTP reply
    }
  } else {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (!connection.user.empty()) {
      curl_easy_setopt(easy, CURLOPT_USERNAME, connection.user.c_str());
      curl_easy_setopt(easy, CURLOPT_PASSWORD, connection.password.c_str());
    }
    if (connection.session) curl_easy_setopt(easy, CURLOPT_USERAGENT, connection.session->agent.c_str());
  }
}

// libcurl 7.88 can end a turn with nothing to wait on: after a quick PASV reply it goes on to open the
// data connection only at the next turn, and its own easy loop then sleeps a full second first. So a
// turn that leaves no socket is followed at once by the next one, then by short growing waits (never a
// busy loop); otherwise the wait is libcurl's own time-out or 10 ms, whichever comes first.
CURLcode RunToEnd(Connection& connection) {
  CURLM* multi = connection.multi;
  CURL* easy = connection.easy;
  connection.controlOpen = false;
  connection.controlSocket = CURL_SOCKET_BAD;
  if (!multi || !easy) return CURLE_FAILED_INIT;
  CURLMcode status = curl_multi_add_handle(multi, easy);
  if (status != CURLM_OK) return status == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  int running = 1;
  int idleTurns = 0;
  for (;;) {
    status = curl_multi_perform(multi, &running);
    if (status != CURLM_OK || running == 0) break;
    int wait = kPollCapMs;
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    int highest = -1;
    // (A socket numbered beyond FD_SETSIZE is not listed here; that only costs the short waits.)
    if (curl_multi_fdset(multi, &readable, &writable, &failed, &highest) == CURLM_OK && highest < 0) {
      wait = idleTurns == 0 ? 0 : std::min(kPollCapMs, 1 << std::min(idleTurns, 4));
      ++idleTurns;
    } else {
      idleTurns = 0;
    }
    status = curl_multi_poll(multi, nullptr, 0, wait, nullptr);
    if (status != CURLM_OK) break;
  }
  CURLcode result = status == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  // Asked while the handle is still in the multi handle, whose cache keeps the connection.
  curl_socket_t control = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &control) == CURLE_OK) {
    connection.controlOpen = control != CURL_SOCKET_BAD;
    connection.controlSocket = control;
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

void SetTransferBuffers(CURL* easy) {
  // The send buffer: 512 KiB (libcurl 7.88 allows up to 2 MiB). The receive buffer stays at its 16 KiB:
  // libcurl reads up to 100 buffers between two progress calls, and larger ones would leave the window
  // without events for a whole fast download.
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kTransferBuffer));
}

void DropControlConnection(Connection& connection) {
  // libcurl finds the socket dead at its next use and drops the connection without a word (no QUIT, so
  // no wait for a reply that may never come).
  if (connection.controlOpen && connection.controlSocket != CURL_SOCKET_BAD) {
    ::shutdown(connection.controlSocket, SHUT_RDWR);
  }
  connection.controlOpen = false;
  connection.controlSocket = CURL_SOCKET_BAD;
}

Outcome Perform(Connection& connection, Transfer& transfer, bool /*connecting*/) {
  Outcome outcome;
  Run run;
  run.connection = &connection;
  run.transfer = &transfer;
  run.outcome = &outcome;
  Options options = GetOptions();
  run.trace = options.debugLog;
  run.stallLimit = std::chrono::seconds(std::max(1L, options.stallSeconds));
  run.ftp = connection.service == kServiceFtp;
  CURL* easy = connection.easy;

  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &run);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &run);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &run);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(easy, CURLOPT_READDATA, &run);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &run);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  outcome.code = RunToEnd(connection);

  if (run.fileFd >= 0) {
    // What is still held goes out only for a transfer that worked: a failed one's file is removed.
    bool keep = outcome.code == CURLE_OK && !outcome.writeFailed && FlushFile(run);
    if (::close(run.fileFd) != 0 && keep) {
      outcome.writeFailed = true;
      outcome.systemError = errno;
    }
    run.fileFd = -1;
  }
  outcome.cancelled = run.Cancelled();
  bool ok = outcome.code == CURLE_OK && !outcome.cancelled && !outcome.writeFailed && !outcome.readFailed &&
            !outcome.callbackFailed && !outcome.tooLarge && !outcome.stalled;
  if (ok) {
    // The last bytes may have arrived after the last progress call.
    curl_off_t up = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_off_t down = run.written;
    if (transfer.toString == nullptr && transfer.toFile.empty()) curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    Report(run, down, up);
    outcome.cancelled = run.Cancelled();
    if (outcome.callbackFailed || outcome.cancelled) ok = false;
  }
  if (!ok && outcome.code == CURLE_OK) outcome.code = CURLE_ABORTED_BY_CALLBACK;
  if (outcome.code != CURLE_OK && run.removable) {
    struct stat info {};
    if (::lstat(transfer.toFile.c_str(), &info) == 0 && info.st_dev == run.fileDevice && info.st_ino == run.fileInode) {
      ::unlink(transfer.toFile.c_str());
    }
  }

  if (outcome.code != CURLE_OK && run.ftp && connection.controlOpen && DataPhaseBroken(outcome)) {
    DropControlConnection(connection);
    outcome.dropped = true;
  }

  char* entry = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry) outcome.entryPath = entry;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome.responseCode);
  // Drop every option (and with them the pointers into this frame); the connection itself stays open.
  curl_easy_reset(easy);
  return outcome;
}

std::uint32_t MapError(const Outcome& outcome, bool replyExplains) {
  if (outcome.cancelled) return kErrCancelled;
  if (outcome.writeFailed) return kErrFileWrite;
  if (outcome.readFailed) return kErrFileRead;
  if (outcome.callbackFailed || outcome.tooLarge) return kErrInternalError;
  if (outcome.stalled) return kErrTimeout;
  switch (outcome.code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kErrNameNotResolved;
    case CURLE_COULDNT_CONNECT:
    case CURLE_FTP_CANT_GET_HOST:
      return kErrCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
      return kErrTimeout;
    case CURLE_LOGIN_DENIED:
      return replyExplains ? kErrExtendedError : kErrLoginFailure;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_UPLOAD_FAILED:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_PRET_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_REMOTE_FILE_EXISTS:
      return replyExplains ? kErrExtendedError : kErrInternalError;
    case CURLE_PARTIAL_FILE:
      return replyExplains ? kErrExtendedError : kErrConnectionAborted;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return kErrConnectionReset;
    case CURLE_GOT_NOTHING:
      return kErrConnectionAborted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
      return kErrSecureFailure;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kErrInvalidUrl;
    case CURLE_WRITE_ERROR:
      return kErrFileWrite;
    case CURLE_READ_ERROR:
      return kErrFileRead;
    default:
      return kErrInternalError;
  }
}

}  // namespace platform::inet::detail

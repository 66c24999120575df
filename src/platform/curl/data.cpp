// FTP data transfers of our own on a control connection libcurl opened and logged in: the passive data
// connection (direct, or through the connection's proxy by a libcurl tunnel), the transfer command, its
// replies, and the bytes to or from a string or a local file. Also the QUIT that closes a connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/curl/inet_internal.h"

namespace platform::inet::detail {
namespace {

using Clock = std::chrono::steady_clock;

// With kBlocksPerTurn, one turn moves at most 8 x 512 KiB = 4 MiB of a file, or 512 KiB of a
// listing.
constexpr std::size_t kBlock = 512 * 1024;  // one read or write of file data
constexpr std::size_t kListingBlock = 64 * 1024;
constexpr int kBlocksPerTurn = 8;           // then the loop (and the progress report) gets a turn
// The progress callback runs again after this long even when no byte moved, so a caller can still
// cancel a transfer that stands still.
constexpr auto kHeartbeat = std::chrono::milliseconds(500);
constexpr int kProxyPollCapMs = 10;

// Milliseconds to the deadline for poll, held between 0 and 1000: 2500 ms left gives 1000, a
// deadline already past gives 0. The caller therefore looks at its clocks again at least once a
// second.
int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

bool IsHttpProxy(const std::string& proxy) { return !proxy.empty() && proxy.rfind("socks", 0) != 0; }

// Polls without waiting. An error or hang-up counts as ready too, so that a failed connect is
// noticed at once and not only at the deadline.
bool Ready(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}

// Complete reply lines from the bytes of a control connection, and the replies they make.
class ReplyReader {
 public:
  // Feeds bytes; calls onLine for every complete line and onReply(code) for every complete reply.
  template <typename LineFn, typename ReplyFn>
  void Feed(const char* data, std::size_t size, LineFn&& onLine, ReplyFn&& onReply) {
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] != '\n') {
        // A line without an end cannot grow the buffer past 64 KiB; further bytes are dropped
        // until the next LF.
        if (partial_.size() < 64 * 1024) partial_ += data[i];
        continue;
      }
      std::string line = std::move(partial_);
      partial_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      int code = Code(line);
      bool ends = false;
      // "230-Hello" opens a multi-line reply, and only "230 " with the same code closes it. Lines
      // in between are passed to onLine but end nothing, even if they begin with another code.
      if (open_ == 0) {
        if (code != 0 && line[3] == '-') {
          open_ = code;
        } else if (code != 0) {
          ends = true;
        }
      } else if (code == open_ && line[3] == ' ') {
        ends = true;
      }
      // The line is handed on before its reply is reported, so the text is already recorded when
      // onReply acts on the code. The code was taken earlier because the move empties the line.
      onLine(std::move(line));
      if (ends) {
        open_ = 0;
        onReply(code);
      }
    }
  }

 private:
  static int Code(const std::string& line) {
    // A non-zero result guarantees at least four characters, which is what lets Feed look at
    // line[3] without a check of its own.
    if (line.size() < 4 || (line[3] != ' ' && line[3] != '-')) return 0;
    for (int i = 0; i < 3; ++i)
      if (!std::isdigit(static_cast<unsigned char>(line[static_cast<std::size_t>(i)]))) return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  }
  std::string partial_;
  int open_ = 0;  // the code of a multi-line reply in progress
};

}  // namespace

// All that one transfer needs. The phase only moves forward, from Connect through Command and
// Transfer to Done, and a failure jumps straight to Done. The connection, job and outcome are held
// by reference and must outlive the step.
struct DataStep::State {
  State(Connection& c, DataJob& j, Outcome& o) : connection(c), job(j), outcome(o) {}
  Connection& connection;
  DataJob& job;
  Outcome& outcome;

  enum class Phase { Connect, Command, Transfer, Done } phase = Phase::Connect;
  bool trace = false;
  std::chrono::seconds stallLimit{60};
  Clock::time_point deadline;  // of the data connect, then of the stall limit
  Clock::time_point lastReport = Clock::now();
  bool upload = false;

  // The data connection: our own socket, or one of libcurl's through the proxy.
  int dataFd = -1;
  CURL* tunnel = nullptr;
  CURLM* tunnelMulti = nullptr;
  // Counts the waits in a row for which libcurl named no socket; Wants turns it into a growing
  // delay.
  int tunnelIdle = 0;
  bool dataDone = false;    // download: end of data seen; upload: everything sent and the connection closed
  bool dataFailed = false;  // the data connection broke

  std::string line;  // the command with CR LF
  std::size_t lineSent = 0;
  bool commandSent = false;

  ReplyReader reader;
  bool preliminary = false;  // a 1xx reply came: the transfer runs
  bool finalReply = false;
  int finalCode = 0;
  bool controlLost = false;

  std::unique_ptr<char[]> buffer;
  std::size_t bufferSize = 0;
  // For an upload, the bytes from bufferStart up to bufferEnd are read from the file but not yet
  // sent. The file is read again only when the two are equal.
  std::size_t bufferStart = 0;
  std::size_t bufferEnd = 0;
  bool sourceEnd = false;
  int fileFd = -1;
  // Set once the opened target proves to be a regular file. The device and inode let Finish check
  // that the name still leads to that file before it removes it.
  bool removable = false;
  dev_t fileDevice = 0;
  ino_t fileInode = 0;
  std::int64_t moved = 0;
  std::int64_t reported = 0;

  bool aborted = false;
  bool finished = false;
  CURLcode code = CURLE_OK;  // the failure, CURLE_OK while none

  // The first failure is kept, so a later one that merely follows from it does not hide the cause.
  void Fail(CURLcode why) {
    if (code == CURLE_OK) code = why;
    phase = Phase::Done;
  }
  // Restarts the stall limit. It is called when bytes move in either direction on the data
  // connection, when control bytes arrive, and when a new phase begins.
  void Touch() { deadline = Clock::now() + stallLimit; }

  // Ends the data connection and may be called again, since the first call leaves no tunnel and
  // dataFd at -1. With a tunnel the socket belongs to libcurl, so it is shut down here but closed
  // by the cleanup; closing it here as well would close the descriptor twice.
  void CloseData() {
    if (tunnel) {
      // libcurl closes its socket with the tunnel; the server sees the end now.
      if (dataFd >= 0) ::shutdown(dataFd, SHUT_RDWR);
      curl_multi_remove_handle(tunnelMulti, tunnel);
      curl_easy_cleanup(tunnel);
      curl_multi_cleanup(tunnelMulti);
      tunnel = nullptr;
      tunnelMulti = nullptr;
    } else if (dataFd >= 0) {
      ::close(dataFd);
    }
    dataFd = -1;
  }

  bool StartConnect();
  void AdvanceConnect();
  void AdvanceCommand();
  void AdvanceTransfer();
  void ReadControl();
  bool Download();
  bool Upload();
  bool Sink(const char* data, std::size_t size);
  bool Report(bool force);
};

// Starts the data connection without waiting for it; AdvanceConnect finds out how it ended. False
// means that Fail has already recorded the reason.
bool DataStep::State::StartConnect() {
  Options options = GetOptions();
  auto connectLimit = std::chrono::seconds(std::max(1L, options.connectTimeoutSeconds));
  deadline = Clock::now() + connectLimit;
  // A port of 0, which PassivePort returns when it finds none, ends the step here before the
  // command is sent.
  if (!connection.controlOpen || connection.controlSocket == CURL_SOCKET_BAD || job.port <= 0) {
    Fail(CURLE_FTP_CANT_GET_HOST);
    return false;
  }
  if (!connection.proxy.empty()) {
    // A tunnel to the server's passive port, made by libcurl as for the control connection.
    tunnel = curl_easy_init();
    tunnelMulti = curl_multi_init();
    if (!tunnel || !tunnelMulti) {
      Fail(CURLE_OUT_OF_MEMORY);
      return false;
    }
    // An IPv6 address needs brackets in a URL, or its colons would be taken for the port
    // separator: "::1" becomes "[::1]".
    std::string host = connection.host.find(':') != std::string::npos ? "[" + connection.host + "]" : connection.host;
    std::string url = "http://" + host + ":" + std::to_string(job.port) + "/";
    curl_easy_setopt(tunnel, CURLOPT_URL, url.c_str());
    // libcurl only makes the connection and sends no HTTP request over it; the socket is then read
    // and written directly. The "http" scheme just gives it a host and port to connect to.
    curl_easy_setopt(tunnel, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(tunnel, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(tunnel, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(tunnel, CURLOPT_PROXY, connection.proxy.c_str());
    curl_easy_setopt(tunnel, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectLimit.count()));
    // Makes the proxy open a raw tunnel with CONNECT. A SOCKS proxy passes bytes through as it is
    // and needs no such option.
    if (IsHttpProxy(connection.proxy)) curl_easy_setopt(tunnel, CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (curl_multi_add_handle(tunnelMulti, tunnel) != CURLM_OK) {
      Fail(CURLE_FAILED_INIT);
      return false;
    }
    return true;
  }
  // Direct: the address of the control connection's peer (the address in a PASV reply is ignored).
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // Without a peer address the control connection is gone as well, so it is marked lost and Finish
  // drops it.
  if (::getpeername(connection.controlSocket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    Fail(CURLE_RECV_ERROR);
    controlLost = true;
    return false;
  }
  if (peer.ss_family == AF_INET) {
    // Only the port is replaced; family and address stay those of the control connection.
    reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(static_cast<std::uint16_t>(job.port));
  } else if (peer.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(static_cast<std::uint16_t>(job.port));
  } else {
    Fail(CURLE_FTP_CANT_GET_HOST);
    return false;
  }
  dataFd = ::socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (dataFd < 0) {
    Fail(CURLE_COULDNT_CONNECT);
    return false;
  }
  // On a non-blocking socket EINPROGRESS is the normal answer and means the connect goes on in the
  // background.
  if (::connect(dataFd, reinterpret_cast<sockaddr*>(&peer), length) != 0 && errno != EINPROGRESS) {
    Fail(CURLE_COULDNT_CONNECT);
    return false;
  }
  return true;
}

void DataStep::State::AdvanceConnect() {
  if (Clock::now() >= deadline) {
    outcome.dataConnectFailed = true;
    return Fail(CURLE_OPERATION_TIMEDOUT);
  }
  if (tunnel) {
    int running = 0;
    curl_multi_perform(tunnelMulti, &running);
    int left = 0;
    bool done = running == 0;
    CURLcode result = CURLE_OK;
    // The transfer's result is delivered only through this message queue; curl_multi_perform
    // itself just tells how many transfers still run.
    while (CURLMsg* message = curl_multi_info_read(tunnelMulti, &left)) {
      if (message->msg == CURLMSG_DONE) {
        done = true;
        result = message->data.result;
      }
    }
    if (!done) return;
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (result != CURLE_OK || curl_easy_getinfo(tunnel, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
        socket == CURL_SOCKET_BAD) {
      outcome.dataConnectFailed = true;
      return Fail(result != CURLE_OK ? result : CURLE_COULDNT_CONNECT);
    }
    dataFd = socket;
  } else {
    // A connecting socket turns writable when the attempt ends, whether it worked or not. SO_ERROR
    // below tells which.
    if (!Ready(dataFd, POLLOUT)) return;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(dataFd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      outcome.dataConnectFailed = true;
      return Fail(CURLE_COULDNT_CONNECT);
    }
  }
  // The transfer command goes out only once the data connection stands. The dialogue and the trace
  // get the redacted text, while line keeps the real one for the server.
  phase = Phase::Command;
  line = job.command + "\r\n";
  std::string shown = Redact(job.command);
  outcome.dialogue.Command(shown);
  if (trace) TraceLine(">", shown);
  Touch();
}

// Sends the command, possibly in pieces over several calls, with lineSent marking how far it got.
// The deadline set on entering the phase covers the whole line, as a partial send does not extend
// it.
void DataStep::State::AdvanceCommand() {
  while (lineSent < line.size()) {
    ssize_t n = ::send(connection.controlSocket, line.data() + lineSent, line.size() - lineSent,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Clock::now() >= deadline) Fail(CURLE_OPERATION_TIMEDOUT);
      return;
    }
    if (n <= 0) {
      controlLost = true;
      return Fail(CURLE_SEND_ERROR);
    }
    lineSent += static_cast<std::size_t>(n);
  }
  commandSent = true;
  phase = Phase::Transfer;
  Touch();
}

// Takes what the control connection holds until a final reply comes, nothing more is waiting, or
// the connection ends. Once the final reply is in, the socket is left alone, so bytes that arrive
// later stay unread.
void DataStep::State::ReadControl() {
  char chunk[4096];
  while (!finalReply && !controlLost) {
    ssize_t n = ::recv(connection.controlSocket, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      controlLost = true;
      return;
    }
    Touch();
    reader.Feed(
        chunk, static_cast<std::size_t>(n),
        [&](std::string text) {
          if (trace) TraceLine("<", text);
          outcome.dialogue.Line(std::move(text));
        },
        [&](int replyCode) {
          // 150 / 100 is 1, so the transfer has started and another reply is due; 226 or 550 is
          // final. Should one chunk hold two final replies, the first one counts.
          if (replyCode / 100 == 1) {
            preliminary = true;
          } else if (!finalReply) {
            finalReply = true;
            finalCode = replyCode;
          }
        });
  }
}

bool DataStep::State::Sink(const char* data, std::size_t size) {
  if (job.toString) {
    if (job.toString->size() + size > job.stringLimit) {
      outcome.tooLarge = true;
      return false;
    }
    try {
      job.toString->append(data, size);
    } catch (...) {
      outcome.tooLarge = true;
      return false;
    }
    return true;
  }
  if (job.toFile.empty()) {
    if (job.passed) job.passed(data, size);
    return true;
  }
  if (fileFd < 0) {
    int mode = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (job.failIfExists ? O_EXCL : 0);
    if (job.appendToFile) mode = O_WRONLY | O_APPEND | O_CLOEXEC;
    fileFd = ::open(job.toFile.c_str(), mode, 0666);
    if (fileFd < 0) {
      outcome.writeFailed = true;
      outcome.systemError = errno;
      return false;
    }
    outcome.fileCreated = true;
    struct stat info {};
    // Only a plain file we wrote is removed after a failure (never a device such as /dev/full).
    if (::fstat(fileFd, &info) == 0 && S_ISREG(info.st_mode) && !job.keepFile && !job.appendToFile) {
      removable = true;
      fileDevice = info.st_dev;
      fileInode = info.st_ino;
    }
  }
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fileFd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      outcome.writeFailed = true;
      outcome.systemError = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (job.passed) job.passed(data, size);
  return true;
}

// Reads what the data connection holds (a few blocks at most); false when the transfer must stop.
bool DataStep::State::Download() {
  // The limit per turn keeps a fast server from holding up the control connection and the progress
  // report. Bytes are taken even before the 1xx reply has been seen, as the two connections are
  // not ordered against each other.
  for (int i = 0; i < kBlocksPerTurn && dataFd >= 0; ++i) {
    ssize_t n = ::recv(dataFd, buffer.get(), bufferSize, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // 0 is the orderly end of the data and a negative result a broken connection. Both finish
      // the data side; dataFailed lets AdvanceTransfer tell them apart once the final reply is in.
      if (n < 0) dataFailed = true;
      CloseData();
      dataDone = true;
      break;
    }
    Touch();
    moved += n;
    if (!Sink(buffer.get(), static_cast<std::size_t>(n))) return false;
  }
  return true;
}

// Sends the file once the server took the command (its 1xx reply); false when the transfer must stop.
bool DataStep::State::Upload() {
  if (!preliminary || dataDone || dataFd < 0) return true;
  for (int i = 0; i < kBlocksPerTurn; ++i) {
    if (bufferStart == bufferEnd && !sourceEnd) {
      ssize_t n = ::read(job.fromFd, buffer.get(), bufferSize);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        outcome.readFailed = true;
        outcome.systemError = errno;
        return false;
      }
      bufferStart = 0;
      bufferEnd = static_cast<std::size_t>(n);
      if (n == 0) sourceEnd = true;
      if (n > 0 && job.passed) job.passed(buffer.get(), bufferEnd);
    }
    if (bufferStart == bufferEnd) {
      // Everything is out: closing the data connection tells the server the file ends here.
      CloseData();
      dataDone = true;
      return true;
    }
    ssize_t n = ::send(dataFd, buffer.get() + bufferStart, bufferEnd - bufferStart, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      dataFailed = true;
      CloseData();
      dataDone = true;
      return true;
    }
    Touch();
    bufferStart += static_cast<std::size_t>(n);
    moved += n;
  }
  return true;
}

// Tells the caller how many bytes have moved, when the number changed, the heartbeat is due, or
// force is set. False asks for a stop, because the callback returned false or threw.
bool DataStep::State::Report(bool force) {
  if (!job.progress) return true;
  auto now = Clock::now();
  if (moved == reported && !(force || now - lastReport >= kHeartbeat)) return true;
  reported = moved;
  lastReport = now;
  try {
    if (job.progress(moved)) return true;
    outcome.cancelled = true;  // the caller closed the connection meanwhile
  } catch (...) {
    outcome.callbackFailed = true;
  }
  return false;
}

void DataStep::State::AdvanceTransfer() {
  ReadControl();
  bool going = upload ? Upload() : Download();
  if (!going) return Fail(CURLE_ABORTED_BY_CALLBACK);
  if (!Report(false)) return Fail(CURLE_ABORTED_BY_CALLBACK);
  if (finalReply) {
    if (finalCode / 100 != 2) {
      // A download the server broke off: what it sent before it closed the data connection may still be on
      // its way behind the reply (a reader that lags behind), and those bytes are good; they are read to the
      // end, so that a part kept holds all of them.
      if (!upload && preliminary && !dataDone && Clock::now() < deadline) return;
      // Refused (before any data) or broken off by the server: its reply says why.
      return Fail(preliminary ? CURLE_PARTIAL_FILE : (upload ? CURLE_UPLOAD_FAILED : CURLE_FTP_COULDNT_RETR_FILE));
    }
    if (!dataDone) {
      // Some servers confirm before the data connection closes: the data still counts.
      if (upload && !preliminary) preliminary = true;
    } else {
      if (dataFailed) return Fail(upload ? CURLE_SEND_ERROR : CURLE_PARTIAL_FILE);
      if (job.expectedSize >= 0 && moved != job.expectedSize) return Fail(CURLE_PARTIAL_FILE);
      phase = Phase::Done;
      return;
    }
  }
  if (controlLost) return Fail(commandSent && !preliminary ? CURLE_GOT_NOTHING : CURLE_RECV_ERROR);
  if (Clock::now() >= deadline) {
    outcome.stalled = true;
    return Fail(CURLE_OPERATION_TIMEDOUT);
  }
}

// Starts connecting right away. If that or the buffer fails, the phase is already Done: the first
// Advance returns true and Finish passes the reason to outcome.
DataStep::DataStep(Connection& connection, DataJob& job, Outcome& outcome)
    : state_(std::make_unique<State>(connection, job, outcome)) {
  State& s = *state_;
  Options options = GetOptions();
  s.trace = options.debugLog;
  s.stallLimit = std::chrono::seconds(std::max(1L, options.stallSeconds));
  s.upload = job.fromFd >= 0;
  // Listings are small; files move in large blocks (fewer system calls per byte).
  s.bufferSize = job.toString ? kListingBlock : kBlock;
  try {
    s.buffer.reset(new char[s.bufferSize]);
  } catch (...) {
    s.Fail(CURLE_OUT_OF_MEMORY);
    return;
  }
  s.StartConnect();
}

DataStep::~DataStep() { Finish(); }

// Does what can be done without waiting and returns true when the step is over. It goes on while
// the phase changes, so a socket that is already connected can pass from Connect to Transfer in
// one call; an unchanged phase means there is something to wait for.
bool DataStep::Advance() {
  State& s = *state_;
  for (;;) {
    State::Phase before = s.phase;
    switch (s.phase) {
      case State::Phase::Connect:
        s.AdvanceConnect();
        break;
      case State::Phase::Command:
        s.AdvanceCommand();
        break;
      case State::Phase::Transfer:
        s.AdvanceTransfer();
        return s.phase == State::Phase::Done;
      case State::Phase::Done:
        return true;
    }
    if (s.phase == before) return false;
  }
}

// Adds the sockets to poll and returns the longest wait in milliseconds before Advance should run
// again.
int DataStep::Wants(std::vector<pollfd>& fds) {
  State& s = *state_;
  switch (s.phase) {
    case State::Phase::Connect:
      if (s.tunnel) {
        // The tunnel's sockets: listed by libcurl.
        fd_set readable;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        int highest = -1;
        curl_multi_fdset(s.tunnelMulti, &readable, &writable, &failed, &highest);
        for (int fd = 0; fd <= highest; ++fd) {
          short events = static_cast<short>((FD_ISSET(fd, &readable) ? POLLIN : 0) | (FD_ISSET(fd, &writable) ? POLLOUT : 0));
          if (events) fds.push_back(pollfd{fd, events, 0});
        }
        // libcurl has no socket to watch yet, for instance while it looks up a name. The wait
        // grows by 1 ms a time, 0, 1, 2 and so on up to 10, and starts over once a socket appears.
        if (highest < 0) return std::min(s.tunnelIdle++, kProxyPollCapMs);
        s.tunnelIdle = 0;
        return std::min(Remaining(s.deadline), kProxyPollCapMs);
      }
      fds.push_back(pollfd{s.dataFd, POLLOUT, 0});
      return Remaining(s.deadline);
    case State::Phase::Command:
      fds.push_back(pollfd{s.connection.controlSocket, POLLOUT, 0});
      return Remaining(s.deadline);
    case State::Phase::Transfer: {
      // After the final reply ReadControl no longer reads this socket; polling it with unread
      // bytes would return at once, over and over.
      if (!s.finalReply && !s.controlLost) fds.push_back(pollfd{s.connection.controlSocket, POLLIN, 0});
      if (s.dataFd >= 0 && !s.dataDone) {
        if (!s.upload) {
          fds.push_back(pollfd{s.dataFd, POLLIN, 0});
        } else if (s.preliminary) {
          // Before the 1xx reply the data socket is left out: it is usually writable at once, and
          // poll would spin while Upload is not allowed to send.
          fds.push_back(pollfd{s.dataFd, POLLOUT, 0});
        }
      }
      int wait = Remaining(s.deadline);
      if (s.job.progress) {
        auto sinceReport = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.lastReport);
        // Wakes in time for the next heartbeat: 300 ms after the last report the wait is at most
        // 200 ms.
        wait = std::min<int>(wait, static_cast<int>(std::max<long long>(0, (kHeartbeat - sinceReport).count())));
      }
      return wait;
    }
    case State::Phase::Done:
      return 0;
  }
  return 0;
}

bool DataStep::Transferring() const { return state_->phase == State::Phase::Transfer && state_->preliminary; }

// Only records the cancellation; closing sockets, removing the partial file and dropping the
// connection are left to Finish.
void DataStep::Abort() {
  State& s = *state_;
  if (s.phase == State::Phase::Done) return;
  s.aborted = true;
  s.outcome.cancelled = true;
  s.Fail(CURLE_ABORTED_BY_CALLBACK);
}

void DataStep::Finish() {
  State& s = *state_;
  if (s.finished) return;
  s.finished = true;
  if (s.phase != State::Phase::Done) s.Fail(CURLE_ABORTED_BY_CALLBACK);
  s.CloseData();
  bool ok = s.code == CURLE_OK;
  if (ok) s.Report(true);
  if (s.outcome.callbackFailed && ok) {
    ok = false;
    s.code = CURLE_ABORTED_BY_CALLBACK;
  }
  if (s.fileFd >= 0) {
    if (::close(s.fileFd) != 0 && ok) {
      s.outcome.writeFailed = true;
      s.outcome.systemError = errno;
      s.code = CURLE_WRITE_ERROR;
      ok = false;
    }
    s.fileFd = -1;
  }
  if (!ok && s.removable) {
    struct stat info {};
    if (::lstat(s.job.toFile.c_str(), &info) == 0 && info.st_dev == s.fileDevice && info.st_ino == s.fileInode) {
      ::unlink(s.job.toFile.c_str());
    }
  }
  if (ok && !s.job.toFile.empty() && !s.outcome.fileCreated && !s.job.appendToFile) {
    // An empty file: no byte came.
    int mode = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (s.job.failIfExists ? O_EXCL : 0);
    int fd = ::open(s.job.toFile.c_str(), mode, 0666);
    if (fd < 0 || ::close(fd) != 0) {
      s.outcome.writeFailed = true;
      s.outcome.systemError = errno;
      s.code = CURLE_WRITE_ERROR;
      ok = false;
    } else {
      s.outcome.fileCreated = true;
    }
  }
  s.outcome.code = s.code;
  s.outcome.bytes = s.moved;
  // A transfer whose last reply never came leaves the control connection in doubt: the reply may come
  // late or never (one console server then stops answering altogether). One that was cut short after it
  // started is not trusted either. Neither connection is used again.
  bool cutShort = !ok && s.preliminary;
  // (A stalled transfer's connection may be left to the caller, who asks the server whether it answers
  // and gives the connection up itself.)
  bool probe = s.job.probeOnStall && s.outcome.stalled && !s.controlLost && !s.aborted && s.connection.controlOpen;
  if (!probe && ((s.commandSent && !s.finalReply) || s.controlLost || cutShort)) {
    if (s.connection.controlOpen) s.outcome.dropped = true;
    DropControlConnection(s.connection);
  }
}

// Reads the data port from the last line of the last reply; 0 when there is none. Of a 227 reply
// only the port is used, not the address.
int PassivePort(const std::vector<std::string>& lines) {
  auto reply = LastReply(lines);
  if (reply.empty()) return 0;
  const std::string& text = reply.back();
  if (text.rfind("229", 0) == 0) {
    // (|||port|)
    std::size_t open = text.find("(|||");
    if (open == std::string::npos) return 0;
    // "229 Ok (|||50000|)" gives 50000, as atoi stops at the closing bar.
    int port = std::atoi(text.c_str() + open + 4);
    return port > 0 && port <= 65535 ? port : 0;
  }
  if (text.rfind("227", 0) != 0) return 0;
  // Six numbers h1,h2,h3,h4,p1,p2 somewhere after the code.
  for (std::size_t i = 4; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) continue;
    int values[6];
    std::size_t at = i;
    int count = 0;
    while (count < 6) {
      if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) break;
      int value = 0;
      // Stopping at 1000 keeps a long run of digits from overflowing the int; such a value is
      // refused by the test for 255 below.
      while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && value < 1000) {
        value = value * 10 + (text[at] - '0');
        ++at;
      }
      values[count++] = value;
      if (count < 6) {
        if (at >= text.size() || text[at] != ',') break;
        ++at;
      }
    }
    if (count == 6) {
      bool bytes = std::all_of(values, values + 6, [](int v) { return v <= 255; });
      // "(10,0,0,5,195,80)" gives 195 * 256 + 80 = 50000. A number that does not begin six in a
      // row is skipped and the search goes on behind it, so digits in the text before the address
      // do no harm.
      int port = values[4] * 256 + values[5];
      if (bytes && port > 0) return port;
    }
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  }
  return 0;
}

std::string PassiveCommand(const Connection& connection) {
  // PASV cannot name an IPv6 port; console servers handle EPSV badly, so it is only for IPv6.
  if (connection.proxy.empty() && connection.controlSocket != CURL_SOCKET_BAD) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(connection.controlSocket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.ss_family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
      // An IPv4 address mapped into IPv6 is really an IPv4 connection, whose port PASV can name.
      if (!IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return "EPSV";
    }
  } else if (connection.host.find(':') != std::string::npos) {
    return "EPSV";
  }
  return "PASV";
}

// ---- closing ----

namespace {

// QUIT, then the reply or the end of the connection, within the wait.
class QuitStep : public Step {
 public:
  QuitStep(Connection& connection, std::chrono::milliseconds wait)
      : connection_(connection), deadline_(Clock::now() + wait) {
    trace_ = GetOptions().debugLog;
    if (trace_) TraceLine(">", "QUIT");
  }
  bool Advance() override {
    if (done_) return true;
    int fd = connection_.controlSocket;
    while (sent_ < line_.size()) {
      ssize_t n = ::send(fd, line_.data() + sent_, line_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      // A full send buffer only leaves the loop; the deadline below still applies, and the rest of
      // the line goes out on a later call.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return done_ = true;
      sent_ += static_cast<std::size_t>(n);
    }
    if (sent_ == line_.size()) {
      char chunk[1024];
      for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // A closed or broken connection ends the step just as a reply does, since nothing more is
        // wanted from the server.
        if (n <= 0) return done_ = true;
        reader_.Feed(
            chunk, static_cast<std::size_t>(n),
            [&](std::string text) {
              if (trace_) TraceLine("<", text);
            },
            [&](int) { done_ = true; });
        if (done_) return true;
      }
    }
    if (Clock::now() >= deadline_) done_ = true;
    return done_;
  }
  int Wants(std::vector<pollfd>& fds) override {
    // Waits for one direction at a time: for room to send until the whole line is out, then for
    // the reply.
    fds.push_back(pollfd{connection_.controlSocket, static_cast<short>(sent_ < line_.size() ? POLLOUT : POLLIN), 0});
    return Remaining(deadline_);
  }
  void Abort() override { done_ = true; }

 private:
  Connection& connection_;
  Clock::time_point deadline_;
  std::string line_ = "QUIT\r\n";
  std::size_t sent_ = 0;
  ReplyReader reader_;
  bool trace_ = false;
  bool done_ = false;
};

}  // namespace

ProbeStep::ProbeStep(Connection& connection, std::chrono::milliseconds wait)
    : connection_(connection), deadline_(Clock::now() + wait) {
  trace_ = GetOptions().debugLog;
  if (trace_) TraceLine(">", "NOOP");
}

bool ProbeStep::Advance() {
  if (done_) return true;
  int fd = connection_.controlSocket;
  if (fd == CURL_SOCKET_BAD) return done_ = true;
  while (sent_ < line_.size()) {
    ssize_t n = ::send(fd, line_.data() + sent_, line_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return done_ = true;
    sent_ += static_cast<std::size_t>(n);
  }
  if (sent_ == line_.size()) {
    char chunk[1024];
    for (;;) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return done_ = true;
      // Any complete reply will do: the late end of the stalled transfer, or the NOOP's own.
      for (ssize_t i = 0; i < n; ++i) {
        if (chunk[i] != '\n') {
          if (partial_.size() < 4096) partial_ += chunk[i];
          continue;
        }
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        if (trace_) TraceLine("<", partial_);
        bool code = partial_.size() >= 4 && partial_[3] == ' ' &&
                    std::all_of(partial_.begin(), partial_.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
        partial_.clear();
        if (code) answered_ = true;
      }
      if (answered_) return done_ = true;
    }
  }
  if (Clock::now() >= deadline_) done_ = true;
  return done_;
}

int ProbeStep::Wants(std::vector<pollfd>& fds) {
  if (done_ || connection_.controlSocket == CURL_SOCKET_BAD) return 0;
  fds.push_back(pollfd{connection_.controlSocket, static_cast<short>(sent_ < line_.size() ? POLLOUT : POLLIN), 0});
  return Remaining(deadline_);
}

void CloseControlConnection(Connection& connection) {
  if (!connection.controlOpen || connection.controlSocket == CURL_SOCKET_BAD) return;
  // Keeps the goodbye short whatever the option says: a timeout of 30 gives 3 seconds, and 0 gives
  // 1.
  auto wait = std::chrono::seconds(std::clamp(GetOptions().connectTimeoutSeconds, 1L, 3L));
  QuitStep step(connection, wait);
  Drive(step, {});
  // libcurl, when it cleans up, finds the connection shut and says nothing more on it.
  DropControlConnection(connection);
}

}  // namespace platform::inet::detail

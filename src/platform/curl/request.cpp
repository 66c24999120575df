// libcurl requests on a connection's easy handle: common options, the server dialogue, progress
// notifications, cancellation, the loop that drives steps, and the mapping of failures to error codes.
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>

#include "platform/curl/inet_internal.h"
#include "platform/events.h"

namespace platform::inet::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Runs libcurl requests step by step on a connection's easy and multi handles. SetCommonOptions()
// and the caller set the options, CurlStep::Start() adds the callbacks, Drive() turns the step
// until it is done, and Finish() fills the Outcome and resets the easy handle. The callbacks share
// one Run: they record the server dialogue, collect the body, report progress and end the request
// on cancellation. The Connection carries what outlives a request: the control socket, the
// server's folder and type, and whether a fresh connection is needed. QuoteStep sends plain
// commands this way, and MapError() turns an Outcome into an error code.
constexpr std::size_t kDialogueLimit = 256 * 1024;  // reply text kept per request
// After this long without new bytes OnProgress sends a notice of zero bytes, so the user's
// callback still gets a turn.
constexpr auto kHeartbeat = std::chrono::milliseconds(500);
constexpr auto kPumpInterval = std::chrono::milliseconds(250);
constexpr int kPollCapMs = 10;  // longest wait between two turns of libcurl

// Takes the text up to the first blank, so "pass abc" gives "PASS". Only a to z are changed,
// whatever the locale.
std::string UpperWord(const std::string& line) {
  std::string verb;
  for (char c : line) {
    if (c == ' ') break;
    verb += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  return verb;
}

// Cuts at '\n' and drops one '\r' before it. Blank lines inside the data stay as empty strings,
// and a last piece without a line break is kept too.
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

// Any proxy text that does not start with "socks" counts as an HTTP proxy, also one without a
// scheme.
bool IsHttpProxy(const std::string& proxy) { return !proxy.empty() && proxy.rfind("socks", 0) != 0; }

bool StartsReply(const std::string& line, char separator) {
  return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
         line[3] == separator;
}

}  // namespace

// ---- dialogue and reply texts ----

void Dialogue::Command(const std::string& shown) {
  // Opens a new group; the reply lines that arrive from now on are filed under this command by
  // Line().
  Group group;
  group.verb = UpperWord(shown);
  group.command = shown;
  groups.push_back(std::move(group));
}

void Dialogue::Line(std::string line) {
  // A line that would pass the limit is dropped, while the request itself goes on. The 2 added
  // below stands for the line break that JoinLines() puts back. At least one group must exist.
  if (bytes + line.size() > kDialogueLimit) return;
  bytes += line.size() + 2;
  groups.back().lines.push_back(std::move(line));
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

std::vector<std::string> LastReply(const std::vector<std::string>& lines) {
  // Walk the replies from the start: "ddd-" opens a multi-line reply that "ddd " of the same code ends.
  std::size_t start = 0;
  // For "230-Hi", "there", "230 Done" the inner loop stops at index 2, so lastStart is 0 and
  // lastEnd 3. If a multi-line reply is cut off, the complete one before it is returned; with
  // none, the result is empty.
  std::size_t lastStart = std::string::npos;
  std::size_t lastEnd = 0;
  while (start < lines.size()) {
    std::size_t end = start;
    if (StartsReply(lines[start], '-')) {
      std::string code = lines[start].substr(0, 3);
      while (end < lines.size() && !(StartsReply(lines[end], ' ') && lines[end].compare(0, 3, code) == 0)) ++end;
      if (end == lines.size()) break;  // incomplete
    }
    // A line without "ddd-" counts as a reply of its own, whatever its text, so end is still equal
    // to start here.
    lastStart = start;
    lastEnd = end + 1;
    start = end + 1;
  }
  if (lastStart == std::string::npos) return {};
  return {lines.begin() + static_cast<std::ptrdiff_t>(lastStart), lines.begin() + static_cast<std::ptrdiff_t>(lastEnd)};
}

// Reads the code from the closing line of the last complete reply. Returns 0 if there is none or
// if that line does not start with three digits.
int LastReplyCode(const std::vector<std::string>& lines) {
  auto reply = LastReply(lines);
  if (reply.empty() || reply.back().size() < 3) return 0;
  const std::string& line = reply.back();
  if (!std::isdigit(static_cast<unsigned char>(line[0])) || !std::isdigit(static_cast<unsigned char>(line[1])) ||
      !std::isdigit(static_cast<unsigned char>(line[2])))
    return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::string NegativeReplies(const Dialogue& dialogue) {
  std::string text;
  for (const auto& group : dialogue.groups) {
    // The last reply decides for the whole group: 150 followed by 426 counts as negative, and both
    // lines go into the text.
    if (LastReplyCode(group.lines) >= 400) text += JoinLines(group.lines);
  }
  return text;
}

std::string RefusingReplies(const Dialogue& dialogue) {
  std::string text;
  for (const auto& group : dialogue.groups) {
    if (LastReplyCode(group.lines) >= 400) text += JoinLines(LastReply(group.lines));
  }
  return text;
}

std::string RefusingVerb(const Dialogue& dialogue) {
  std::string verb;
  for (const auto& group : dialogue.groups) {
    if (LastReplyCode(group.lines) >= 400) verb = group.verb;
  }
  return verb;
}

// Hides passwords and proxy credentials: "PASS abc" becomes "PASS ****". The dialogue stores this
// form as well, so a search for a command in it must redact the command first.
std::string Redact(const std::string& line) {
  std::string verb = UpperWord(line);
  if (verb == "PASS" || verb == "ACCT") return verb + " ****";
  if (verb == "AUTHORIZATION:" || verb == "PROXY-AUTHORIZATION:") return line.substr(0, line.find(':') + 1) + " ****";
  return line;
}

void TraceLine(const char* prefix, const std::string& line) {
  std::fprintf(stderr, "[inet] %s %s\n", prefix, line.c_str());
}

// ---- progress notifications ----

bool Notifier::Cancelled() const {
  // Closing the connection, its session or the extra flag is enough. The flag is read through a
  // pointer, so whoever passes it must keep it alive during the request.
  return connection->closed || (connection->session && connection->session->closed) || (alsoClosed && *alsoClosed);
}

namespace {
bool Notify(Notifier& notifier, std::uint32_t status, std::uint32_t value) {
  // With context 0 nobody asked for notices; that counts as delivered, not as a failure.
  if (notifier.context == 0 || !notifier.connection->session) return true;
  StatusCallback callback = notifier.connection->session->callback;  // a copy: the callback may replace it
  if (!callback) return true;
  // The callback can run below libcurl's C code, which an exception must not cross. The failure is
  // noted in the flag and returned as false, which ends the request.
  try {
    callback(notifier.connection->handle, notifier.context, status, &value, sizeof value);
  } catch (...) {
    notifier.failed = true;
    return false;
  }
  return true;
}
}  // namespace

bool Notifier::Report(std::int64_t down, std::int64_t up) {
  while (down > reportedDown && !Cancelled()) {
    // A notice carries 32 bits, so a large step is split: 5,000,000,000 new bytes go out as
    // 4,294,967,295 and then 705,032,705.
    std::int64_t delta = std::min<std::int64_t>(down - reportedDown, std::numeric_limits<std::uint32_t>::max());
    // Counted before the call, so a callback that throws does not get the same bytes again.
    reportedDown += delta;
    if (!Notify(*this, kStatusResponseReceived, static_cast<std::uint32_t>(delta))) return false;
  }
  while (up > reportedUp && !Cancelled()) {
    std::int64_t delta = std::min<std::int64_t>(up - reportedUp, std::numeric_limits<std::uint32_t>::max());
    reportedUp += delta;
    if (!Notify(*this, kStatusSendingRequest, static_cast<std::uint32_t>(delta))) return false;
    // The callback may just have closed the connection; then the closing notice is left out.
    if (Cancelled()) break;
    if (!Notify(*this, kStatusRequestSent, 0)) return false;
  }
  return !Cancelled();
}

// Sends a count of zero, which leaves a receiver's sums unchanged but gives it the chance to
// cancel during a quiet spell.
bool Notifier::Heartbeat(bool upload) {
  if (!Notify(*this, upload ? kStatusSendingRequest : kStatusResponseReceived, 0)) return false;
  return !Cancelled();
}

// ---- the loop ----

void PumpWindowEvents() {
  // An exception from an event handler ends here, so it cannot break off the request that Drive()
  // is turning.
  try {
    platform::events::ProcessPending();
  } catch (...) {
  }
}

// Needs a step whose Start() succeeded. Returns true if the step ended by itself and false if it
// was aborted; the caller still has to call Finish().
bool Drive(Step& step, const std::function<bool()>& cancelled) {
  auto nextPump = Clock::now() + kPumpInterval;
  std::vector<pollfd> fds;
  bool aborted = false;
  for (;;) {
    // Asked before each turn, so no more work is done once the request is cancelled. Abort() is
    // called once, and the following Advance() lets the step report its end.
    if (!aborted && cancelled && cancelled()) {
      step.Abort();
      aborted = true;
    }
    if (step.Advance()) return !aborted;
    fds.clear();
    int wait = step.Wants(fds);
    auto now = Clock::now();
    auto untilPump = std::chrono::duration_cast<std::chrono::milliseconds>(nextPump - now).count();
    // The wait ends no later than the next pump: 10 ms wanted with 3 ms left gives 3. An overdue
    // pump makes the difference negative, which becomes 0.
    wait = static_cast<int>(std::clamp<long long>(std::min<long long>(wait, untilPump), 0, 1000));
    // Without sockets poll() is a plain sleep; with a wait of 0 as well, there is nothing to call
    // it for.
    if (!fds.empty() || wait > 0) ::poll(fds.data(), fds.size(), wait);
    if (Clock::now() >= nextPump) {
      PumpWindowEvents();
      // Counted from the end of the pump, so slow event handlers do not cause several pumps in a
      // row.
      nextPump = Clock::now() + kPumpInterval;
    }
  }
}

// ---- libcurl requests ----

struct CurlStep::Run {
  // These three are borrowed, not owned, and must live until Finish() has run.
  Connection* connection = nullptr;
  Transfer* transfer = nullptr;
  Outcome* outcome = nullptr;
  bool trace = false;
  bool ftp = true;
  // Counts just the body bytes kept in the transfer's string; OnWrite adds nothing when there is
  // no string.
  curl_off_t written = 0;
  Notifier notifier;
  Clock::time_point lastNotice = Clock::now();
  // Time of the last new byte in either direction, unlike lastNotice, which a heartbeat also
  // moves.
  Clock::time_point lastMove = lastNotice;
  std::chrono::seconds stallLimit{60};
};

namespace {

using Run = CurlStep::Run;

int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* run = static_cast<Run*>(user);
  try {
    if (type == CURLINFO_HEADER_OUT) {
      // An FTP command is one line; a block of lines is the CONNECT request to an HTTP proxy.
      bool command = run->ftp && std::string_view(data, size).find("\r\n\r\n") == std::string_view::npos;
      for (auto& line : SplitLines(data, size)) {
        if (line.empty()) continue;
        std::string shown = Redact(line);
        if (command) run->outcome->dialogue.Command(shown);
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
  // For FTP, libcurl hands over the server's reply lines as headers; they go into the group of the
  // latest command. The full length is returned in each case, since any other value would make
  // libcurl end the request.
  if (!run->ftp) return length;
  try {
    for (auto& line : SplitLines(data, length)) run->outcome->dialogue.Line(std::move(line));
  } catch (...) {
  }
  return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* run = static_cast<Run*>(user);
  // Any result other than 0 makes libcurl end the request, so this is where a cancellation takes
  // effect inside a turn.
  if (run->notifier.Cancelled()) return 1;
  // With a string target, progress follows the bytes really stored, not libcurl's own count.
  curl_off_t down = run->transfer->toString ? run->written : dlnow;
  auto now = Clock::now();
  if (down > run->notifier.reportedDown || ulnow > run->notifier.reportedUp) {
    run->lastNotice = now;
    run->lastMove = now;
    return run->notifier.Report(down, ulnow) ? 0 : 1;
  }
  // libcurl's own low-speed check averages over several seconds; this one ends a stalled body on time.
  if (run->transfer->toString && now - run->lastMove >= run->stallLimit) {
    run->outcome->stalled = true;
    return 1;
  }
  if (run->transfer->context != 0 && now - run->lastNotice >= kHeartbeat) {
    run->lastNotice = now;
    if (!run->notifier.Heartbeat(false)) return 1;
  }
  return run->notifier.Cancelled() ? 1 : 0;
}

std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* run = static_cast<Run*>(user);
  std::size_t length = size * count;
  // Returning 0 for a block of data makes libcurl stop with a write error. The flags in the
  // outcome tell the cases apart, and MapError() looks at them first.
  if (run->notifier.Cancelled()) return 0;
  Transfer& transfer = *run->transfer;
  if (!transfer.toString) return length;
  // The limit is checked before appending: with 90 bytes held and a limit of 100, a block of 20 is
  // refused whole. Running out of memory below is treated the same way.
  if (transfer.toString->size() + length > transfer.stringLimit) {
    run->outcome->tooLarge = true;
    return 0;
  }
  try {
    transfer.toString->append(data, length);
  } catch (...) {
    run->outcome->tooLarge = true;
    return 0;
  }
  run->written += static_cast<curl_off_t>(length);
  return length;
}

void AddFdSet(CURLM* multi, std::vector<pollfd>& fds, bool& none) {
  fd_set readable;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  int highest = -1;
  // (A socket numbered beyond FD_SETSIZE is not listed; that only costs the short waits.)
  none = curl_multi_fdset(multi, &readable, &writable, &failed, &highest) != CURLM_OK || highest < 0;
  // Turns the select() sets into poll() entries. With highest at -1 the loop does not run and fds
  // stays as it was.
  for (int fd = 0; fd <= highest; ++fd) {
    short events = 0;
    if (FD_ISSET(fd, &readable)) events |= POLLIN;
    if (FD_ISSET(fd, &writable)) events |= POLLOUT;
    if (FD_ISSET(fd, &failed)) events |= POLLPRI;
    if (events) fds.push_back(pollfd{fd, events, 0});
  }
}

}  // namespace

CurlStep::CurlStep(Connection& connection, Transfer& transfer, Outcome& outcome) : run_(std::make_unique<Run>()) {
  // Just the addresses are stored, and libcurl is not touched before Start().
  run_->connection = &connection;
  run_->transfer = &transfer;
  run_->outcome = &outcome;
  run_->notifier.connection = &connection;
  run_->notifier.context = transfer.context;
  run_->notifier.alsoClosed = transfer.alsoClosed;
}

CurlStep::~CurlStep() {
  // The easy handle holds pointers to run_, so it must be reset before run_ is freed. As Finish()
  // also writes the outcome, that has to outlive the step.
  if (!finished_) Finish();
}

bool CurlStep::Start() {
  Connection& connection = *run_->connection;
  Options options = GetOptions();
  run_->trace = options.debugLog;
  run_->stallLimit = std::chrono::seconds(std::max(1L, options.stallSeconds));
  run_->ftp = connection.service == kServiceFtp;
  CURL* easy = connection.easy;
  // Verbose mode is needed even without a trace: libcurl calls OnDebug only then, and the dialogue
  // gets its commands from there.
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, run_.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, run_.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, run_.get());
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, run_.get());
  // Without this libcurl would not call OnProgress, and with it progress, the heartbeat and the
  // stall check would be gone.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // Assumed closed until Finish() finds the socket still alive.
  connection.controlOpen = false;
  connection.controlSocket = CURL_SOCKET_BAD;
  if (!connection.multi || !easy) {
    result_ = CURLE_FAILED_INIT;
    done_ = true;
    return false;
  }
  CURLMcode status = curl_multi_add_handle(connection.multi, easy);
  if (status != CURLM_OK) {
    result_ = status == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    done_ = true;
    return false;
  }
  added_ = true;
  // A cautious preset: if the request ends without a message from libcurl, it counts as failed,
  // not as successful.
  result_ = CURLE_FAILED_INIT;
  return true;
}

bool CurlStep::Advance() {
  if (done_) return true;
  int running = 0;
  CURLMcode status = curl_multi_perform(run_->connection->multi, &running);
  int left = 0;
  // The queue is read to its end; the message for this easy handle carries the real result.
  while (CURLMsg* message = curl_multi_info_read(run_->connection->multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == run_->connection->easy) {
      result_ = message->data.result;
      done_ = true;
    }
  }
  // An error of the multi handle itself overrides the result read above, because the request
  // cannot go on.
  if (status != CURLM_OK) {
    result_ = status == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    done_ = true;
  }
  if (running == 0) done_ = true;
  return done_;
}

// libcurl 7.88 can end a turn with nothing to wait on (after a quick reply it goes on only at the next
// turn, and its own easy loop sleeps a second first). So a turn that leaves no socket is followed at once
// by the next one, then by short growing waits (never a busy loop); otherwise the wait is libcurl's own
// time-out or 10 ms, whichever comes first.
int CurlStep::Wants(std::vector<pollfd>& fds) {
  if (done_) return 0;
  bool none = false;
  AddFdSet(run_->connection->multi, fds, none);
  if (none) {
    // Successive idle turns wait 0, 2, 4, 8 and then 10 ms. The inner limit of 4 keeps the shift
    // small however long the idling lasts.
    int wait = idleTurns_ == 0 ? 0 : std::min(kPollCapMs, 1 << std::min(idleTurns_, 4));
    ++idleTurns_;
    return wait;
  }
  idleTurns_ = 0;
  long timeout = -1;
  curl_multi_timeout(run_->connection->multi, &timeout);
  // A negative value means that libcurl has no time-out set, so the cap applies: -1 gives 10, 3
  // gives 3 and 200 gives 10.
  return timeout < 0 ? kPollCapMs : static_cast<int>(std::min<long>(timeout, kPollCapMs));
}

void CurlStep::Abort() {
  if (done_) return;
  // Taken out in the middle, the request ends and libcurl closes its connection without a word.
  if (added_) curl_multi_remove_handle(run_->connection->multi, run_->connection->easy);
  // Tells Finish() not to look for a live socket, so the connection is then treated as closed.
  added_ = false;
  aborted_ = true;
  done_ = true;
  result_ = CURLE_ABORTED_BY_CALLBACK;
}

void CurlStep::Finish() {
  // Callers finish a step themselves and the destructor checks too, so a second call must change
  // nothing.
  if (finished_) return;
  finished_ = true;
  Connection& connection = *run_->connection;
  Outcome& outcome = *run_->outcome;
  CURL* easy = connection.easy;
  if (added_) {
    // Asked while the handle is still in the multi handle, whose cache keeps the connection.
    curl_socket_t control = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &control) == CURLE_OK && control != CURL_SOCKET_BAD) {
      connection.controlOpen = true;
      connection.controlSocket = control;
    }
    curl_multi_remove_handle(connection.multi, easy);
    added_ = false;
  }
  outcome.code = result_;
  outcome.cancelled = aborted_ || run_->notifier.Cancelled();
  outcome.callbackFailed = run_->notifier.failed;
  // Success takes more than a good libcurl code: a cancelled request or a failed callback counts
  // against it as well.
  bool ok = outcome.code == CURLE_OK && !outcome.cancelled && !outcome.callbackFailed && !outcome.tooLarge &&
            !outcome.stalled;
  if (ok) {
    // The last bytes may have arrived after the last progress call.
    curl_off_t up = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_off_t down = run_->written;
    if (!run_->transfer->toString) curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    // This brings the reported totals up to the final ones. The callback runs once more here and
    // may cancel or throw, so both flags are read again.
    run_->notifier.Report(down, up);
    outcome.cancelled = run_->notifier.Cancelled();
    outcome.callbackFailed = run_->notifier.failed;
    if (outcome.callbackFailed || outcome.cancelled) ok = false;
  }
  // Keeps a request that failed for our own reasons from carrying CURLE_OK to the caller.
  if (!ok && outcome.code == CURLE_OK) outcome.code = CURLE_ABORTED_BY_CALLBACK;
  outcome.bytes = run_->written;

  char* entry = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry) outcome.entryPath = entry;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome.responseCode);
  long connectErrno = 0;
  if (outcome.code == CURLE_COULDNT_CONNECT && curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &connectErrno) == CURLE_OK) {
    outcome.connectErrno = static_cast<int>(connectErrno);
  }
  long connects = 0;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  // Zero new connections means that the kept one was used again, so its login state still holds.
  outcome.freshConnection = connects > 0;
  if (outcome.freshConnection) connection.needFresh = false;
  if (run_->ftp && !connection.controlOpen) {
    // Gone with the connection: where its server was, and in which type.
    connection.serverCwd.clear();
    connection.serverType = 0;
  }
  if (run_->ftp && outcome.freshConnection) {
    // A new login: the server is in its entry folder and default type.
    connection.serverCwd = outcome.entryPath;
    connection.serverType = 0;
    std::string welcome;
    for (const auto& group : outcome.dialogue.groups) {
      // The welcome is what came before the first command after the login. With the groups "",
      // USER, PASS and PWD, the first three are joined and PWD ends the loop.
      if (!group.verb.empty() && group.verb != "USER" && group.verb != "PASS" && group.verb != "ACCT") break;
      welcome += JoinLines(group.lines);
    }
    connection.welcome = welcome;
  }
  // Drop every option (and with them the pointers into this step); the connection itself stays open.
  curl_easy_reset(easy);
}

Outcome Perform(Connection& connection, Transfer& transfer) {
  Outcome outcome;
  CurlStep step(connection, transfer, outcome);
  if (step.Start()) {
    // A second notifier, used just for its Cancelled() test, lets Drive() notice a close between
    // turns, when no libcurl callback is running.
    Notifier watch;
    watch.connection = &connection;
    watch.alsoClosed = transfer.alsoClosed;
    Drive(step, [&] { return watch.Cancelled(); });
  }
  // Needed after a failed Start() too: it puts the result into the outcome and resets the easy
  // handle.
  step.Finish();
  return outcome;
}

void CheckKeptConnection(Connection& connection) {
  // A kept control connection the server closed meanwhile (idle servers drop them), or that sent
  // something nobody asked for, is not used again; libcurl 7.88 would send the next command on it.
  if (connection.controlOpen && connection.controlSocket != CURL_SOCKET_BAD) {
    pollfd p{connection.controlSocket, POLLIN, 0};
    // A time-out of 0 only looks and does not wait. Data, an end of stream or an error each give a
    // result above 0, and none of them belongs on an idle control connection.
    if (::poll(&p, 1, 0) > 0) DropControlConnection(connection);
  }
}

void DropControlConnection(Connection& connection) {
  // Shut, the socket takes no more bytes: when libcurl lets the connection go (at the next request,
  // which opens a new one, or at the clean-up) its QUIT fails at once, and nobody waits for a reply that
  // may never come.
  if (connection.controlOpen && connection.controlSocket != CURL_SOCKET_BAD) {
    ::shutdown(connection.controlSocket, SHUT_RDWR);
    // Makes SetCommonOptions() ask for a new connection; Finish() clears it once one has been
    // made.
    connection.needFresh = true;
  }
  connection.controlOpen = false;
  connection.controlSocket = CURL_SOCKET_BAD;
  // Folder and type belonged to the old login and would be wrong for the next one.
  connection.serverCwd.clear();
  connection.serverType = 0;
}

// ---- options ----

std::string BaseUrl(const Connection& connection, const char* scheme) {
  std::string host = connection.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(scheme) + "://" + host + ":" + std::to_string(connection.port);
}

std::string PathUrl(const Connection& connection, const std::string& absolute, bool folder) {
  // The "%2F" is the leading slash of the absolute path; without it libcurl would start from the
  // login folder. Hence substr(1): "/pub" as a folder ends in "/%2Fpub/". The path must not be
  // empty.
  std::string url = BaseUrl(connection, "ftp") + "/%2F";
  if (absolute != "/") {
    url += EncodePath(absolute.substr(1));
    if (folder) url += "/";
  }
  return url;
}

void SetCommonOptions(Connection& connection, bool connecting) {
  CURL* easy = connection.easy;
  Options options = GetOptions();
  // At least one second, because libcurl takes 0 as its own default here, not as no waiting.
  long connectTimeout = std::max(1L, options.connectTimeoutSeconds);
  long stall = std::max(1L, options.stallSeconds);
  bool ftp = connection.service == kServiceFtp;
  // Keeps libcurl from using signals for its time-outs, which would affect the whole process.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectTimeout);
  // While logging in, a server that accepts and then says nothing counts as not reachable.
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, connecting ? connectTimeout : stall);
  // Together with the next line: less than 1 byte per second for the whole stall time ends the
  // request as timed out.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, connection.proxy.c_str());  // "" also ignores *_proxy variables
  if (ftp) {
    // Must come before the next line, since it can set needFresh.
    CheckKeptConnection(connection);
    if (connection.needFresh) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy, CURLOPT_USERNAME, connection.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, connection.password.c_str());
    curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, 0L);
    // Data connections go to the address of the control connection, not to the one in the server's
    // PASV reply, which is often an internal one behind NAT.
    curl_easy_setopt(easy, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    if (IsHttpProxy(connection.proxy)) {
      curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
      curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // the proxy's reply is no FTP reply
    }
  } else {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Also limits redirects, so a server cannot lead the request to another protocol.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (!connection.user.empty()) {
      curl_easy_setopt(easy, CURLOPT_USERNAME, connection.user.c_str());
      curl_easy_setopt(easy, CURLOPT_PASSWORD, connection.password.c_str());
    }
    if (connection.session) curl_easy_setopt(easy, CURLOPT_USERAGENT, connection.session->agent.c_str());
  }
}

// ---- single commands ----

namespace {
// Searches from the given position and moves it past the match, so a command sent twice finds its
// first and then its second group. Without a match the position stays and the result is null.
const Dialogue::Group* FindCommand(const Dialogue& dialogue, const std::string& command, std::size_t& from) {
  for (std::size_t i = from; i < dialogue.groups.size(); ++i) {
    if (dialogue.groups[i].command == command) {
      from = i + 1;
      return &dialogue.groups[i];
    }
  }
  return nullptr;
}
}  // namespace

QuoteStep::QuoteStep(Connection& connection, std::vector<std::string> commands, Outcome& outcome, std::size_t strict)
    : connection_(connection),
      commands_(std::move(commands)),
      strict_(strict),
      outcome_(outcome),
      curl_(connection, transfer_, outcome) {}

QuoteStep::~QuoteStep() { curl_slist_free_all(list_); }

bool QuoteStep::Start() {
  // Comes before the options below, since it checks the kept connection and decides whether a new
  // one is needed.
  SetCommonOptions(connection_, false);
  url_ = PathUrl(connection_, "/", true);
  CURL* easy = connection_.easy;
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  // No body and no change of folder: apart from a login, the request is there for the quoted
  // commands.
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    // A leading "*" tells libcurl to go on if the command fails, and is not sent. With strict 1,
    // the commands A and B become "A" and "*B", so a failing A ends the request.
    list_ = curl_slist_append(list_, ((i < strict_ ? "" : "*") + commands_[i]).c_str());
  }
  curl_easy_setopt(easy, CURLOPT_QUOTE, list_);
  return curl_.Start();
}

void QuoteStep::Finish() {
  // First resets the easy handle, which still points to the list; libcurl does not copy it, so it
  // can be freed only after that.
  curl_.Finish();
  curl_slist_free_all(list_);
  list_ = nullptr;
  replies.clear();
  std::size_t from = 0;
  // One entry per command in the same order, null for a command that was not sent. The pointers
  // lead into the outcome's dialogue and hold only as long as its groups are left alone.
  for (const auto& command : commands_) replies.push_back(FindCommand(outcome_.dialogue, Redact(command), from));
}

// ---- error codes ----

std::uint32_t MapError(const Outcome& outcome, bool replyExplains) {
  // The flags come before the libcurl code, which would mislead: a body over its limit ends as
  // CURLE_WRITE_ERROR, yet it is an internal error here and no file error.
  if (outcome.cancelled) return kErrCancelled;
  if (outcome.writeFailed) return kErrFileWrite;
  if (outcome.readFailed) return kErrFileRead;
  if (outcome.callbackFailed || outcome.tooLarge) return kErrInternalError;
  // OnProgress ended this request itself, so the libcurl code says aborted and would fall to the
  // default below.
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
      // If the caller says that the server's reply explains the failure, the extended error points
      // to that text; otherwise a plain code has to do.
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

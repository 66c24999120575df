// The pool over the wrapper's own calls, one connection, one job at a time: each Run() carries out the next
// queued job to its end. The connection's status callback brings progress and the window's events.
#include <deque>
#include <mutex>

#include "platform/curl/inet_internal.h"
#include "platform/events.h"
#include "platform/ftp_pool.h"

namespace platform::inet {

// Carries out queued FTP jobs one after another on a single connection, which is opened when first
// needed and kept for the next job. Submit() queues a job; Run() takes the front one through Do(),
// which checks it, connects, acts by kind and fills a JobResult. Byte counts arrive through the
// status callback, which adds them to moved and calls the hooks while Do() is still inside a
// wrapper call. A hook may therefore call back into the pool, and the running and cancelled flags
// settle what happens then.
struct FtpPool::Impl {
  PoolOptions options;
  Handle session = 0;
  Handle connection = 0;
  std::deque<Job> queued;
  bool running = false;
  bool cancelled = false;
  std::string welcome;
  std::function<void(std::uint64_t, std::int64_t)> progress;
  std::function<void()> idle;
  std::uint64_t currentTag = 0;
  std::int64_t moved = 0;

  ~Impl() { Close(); }

  // Closes the connection before the session it was opened from. Zeroing both handles makes a
  // second call do nothing.
  void Close() {
    if (connection) InternetCloseHandle(connection);
    if (session) InternetCloseHandle(session);
    connection = 0;
    session = 0;
  }

  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the string
  // would end before it. A line break inside a path or command would end the FTP command early and
  // start another.
  static bool Bad(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

  bool Connect(JobResult& r) {
    if (connection) return true;
    if (!session) {
      session = options.proxy.empty() ? InternetOpen("Tessaly", 1, "", "", 0)
                                      : InternetOpen("Tessaly", 3, options.proxy, options.bypass, 0);
      // The callback brings steps, not totals, so moved sums them: 1000 and then 500 give the hook
      // 1500. The lambda holds this, so the Impl must outlive the session.
      InternetSetStatusCallback(session, [this](Handle, std::intptr_t, std::uint32_t status, const void* info,
                                                std::uint32_t) {
        if ((status == kStatusResponseReceived || status == kStatusSendingRequest) && info) {
          moved += *static_cast<const std::uint32_t*>(info);
          if (progress) progress(currentTag, moved);
        }
        if (idle) idle();
      });
    }
    connection = InternetConnect(session, options.host, options.port, options.user, options.password, kServiceFtp,
                                 kFlagPassive, 1);
    if (!connection) {
      r.error = GetLastError();
      r.reply = GetLastResponseInfo();
      r.connectionLost = true;
      return false;
    }
    // Kept from the first login that brought a text; later logins do not replace it.
    if (welcome.empty()) welcome = GetLastResponseInfo();
    return true;
  }

  static int Code(const std::string& text) {
    // The last line that starts with three digits and a blank.
    int code = 0;
    // With "230-Hi" and then "230 Done", the first line fails on the '-' and the second gives 230.
    // A later match overwrites an earlier one, and 0 means that no line matched.
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end - start >= 4 && std::isdigit(static_cast<unsigned char>(text[start])) &&
          std::isdigit(static_cast<unsigned char>(text[start + 1])) &&
          std::isdigit(static_cast<unsigned char>(text[start + 2])) && text[start + 3] == ' ')
        code = (text[start] - '0') * 100 + (text[start + 1] - '0') * 10 + (text[start + 2] - '0');
      start = end + 1;
    }
    return code;
  }

  void Failed(JobResult& r) {
    r.ok = false;
    r.error = GetLastError();
    r.reply = r.error == kErrExtendedError ? GetLastResponseInfo() : std::string();
    // These errors make Do() close the connection, and make Run() try once more if the connection
    // was a reused one.
    r.connectionLost = r.error == kErrCannotConnect || r.error == kErrTimeout || r.error == kErrConnectionReset ||
                       r.error == kErrConnectionAborted || r.error == kErrLoginFailure;
  }

  JobResult Do(const Job& job) {
    JobResult r;
    r.tag = job.tag;
    r.kind = job.kind;
    // Checked before connecting, so one bad command refuses the whole job and none of its commands
    // is sent.
    for (const std::string& c : job.commands)
      if (Bad(c)) {
        r.error = kErrInvalidArgument;
        return r;
      }
    if (Bad(job.path)) {
      r.error = kErrInvalidArgument;
      return r;
    }
    if (cancelled) {
      r.error = kErrCancelled;
      return r;
    }
    if (!Connect(r)) return r;
    currentTag = job.tag;
    // Starts the count afresh, so the progress totals and r.bytes belong to this job alone.
    moved = 0;
    switch (job.kind) {
      case JobKind::List: {
        std::string folder = job.path;
        // "/pub/" becomes "/pub", while "/" stays as it is. LIST is then sent without a path, so
        // the folder must be made current first.
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (!FtpSetCurrentDirectory(connection, folder)) {
          Failed(r);
          break;
        }
        Handle data = 0;
        if (!FtpCommand(connection, true, kTransferBinary, "LIST", 0, &data)) {
          Failed(r);
          break;
        }
        r.finalReply = GetLastResponseInfo();
        char buffer[65536];
        std::uint32_t got = 0;
        while (InternetReadFile(data, buffer, sizeof buffer, &got) && got > 0) r.listing.append(buffer, got);
        InternetCloseHandle(data);
        r.ok = true;
        break;
      }
      case JobKind::Get:
        // Any size: the caller checks the bytes itself (and libcurl then asks no SIZE).
        if (!FtpGetFile(connection, job.path, job.local, false, 0, kTransferBinary, 1, 1)) {
          Failed(r);
          break;
        }
        r.bytes = moved;
        r.ok = true;
        break;
      case JobKind::Put:
        if (!FtpPutFile(connection, job.local, job.path, kTransferBinary, 1)) {
          Failed(r);
          break;
        }
        r.bytes = moved;
        r.ok = true;
        break;
      case JobKind::Commands:
        r.ok = true;
        for (std::size_t i = 0; i < job.commands.size(); ++i) {
          const bool sent = FtpCommand(connection, false, kTransferBinary, job.commands[i], 0, nullptr);
          const std::string text = GetLastResponseInfo();
          const std::uint32_t error = GetLastError();
          // An extended error means the server did answer, so its reply goes on to the accept
          // check below. Any other error means there is no reply to judge.
          if (!sent && error != kErrExtendedError) {
            Failed(r);
            break;
          }
          CommandReply reply{Code(text), text};
          r.replies.push_back(reply);
          const std::string accept = i < job.accept.size() ? job.accept[i] : std::string();
          // The accept text is a set of first digits: with "23", a 250 passes ('2') and a 550
          // stops the job. An empty text lets every reply pass, and code 0 fails any other.
          if (!accept.empty() && (reply.code == 0 || accept.find(static_cast<char>('0' + reply.code / 100)) == std::string::npos)) {
            r.ok = false;
            r.error = kErrExtendedError;
            r.reply = text;
            break;
          }
        }
        break;
    }
    // A reply refused by the accept check keeps the connection, since the server is still
    // answering. Cancel() may already have closed and zeroed the handle, hence the test before
    // closing.
    if (!r.ok && (r.error == kErrCancelled || r.connectionLost)) {
      // Never reused after a broken call; the next job logs in afresh.
      if (connection) InternetCloseHandle(connection);
      connection = 0;
    }
    if (cancelled && !r.ok) r.error = kErrCancelled;
    return r;
  }
};

FtpPool::FtpPool(const PoolOptions& options) : impl_(std::make_unique<Impl>()) { impl_->options = options; }
FtpPool::~FtpPool() = default;

void FtpPool::Submit(Job job) { impl_->queued.push_back(std::move(job)); }

std::vector<JobResult> FtpPool::Run(int /*maxWaitMs*/) {
  std::vector<JobResult> done;
  // A hook that calls Run() during a job gets an empty result here instead of starting a second
  // job on the same connection.
  if (impl_->running || impl_->queued.empty()) {
    if (impl_->idle) impl_->idle();
    return done;
  }
  Job job = std::move(impl_->queued.front());
  impl_->queued.pop_front();
  impl_->running = true;
  // Read before Do(), which may open or close the connection. A failure on a connection that was
  // new for this job is not retried.
  const bool reused = impl_->connection != 0;
  JobResult result = impl_->Do(job);
  // A connection that sat idle may have been dropped by the server: once more on a fresh one.
  if (!result.ok && result.connectionLost && reused && !impl_->cancelled) result = impl_->Do(job);
  done.push_back(std::move(result));
  impl_->running = false;
  return done;
}

std::size_t FtpPool::Queued() const { return impl_->queued.size(); }
std::size_t FtpPool::Running() const { return impl_->running ? 1 : 0; }
int FtpPool::Connections() const { return 1; }
std::string FtpPool::Welcome() const { return impl_->welcome; }
void FtpPool::SetProgressHook(std::function<void(std::uint64_t, std::int64_t)> hook) { impl_->progress = std::move(hook); }
void FtpPool::SetIdleHook(std::function<void()> hook) { impl_->idle = std::move(hook); }

// The flag is set before the handle is closed, so the failing call is reported as cancelled. Jobs
// still queued each get their result from a later Run(), without connecting.
void FtpPool::Cancel() {
  impl_->cancelled = true;
  // A call in progress fails at once; the queued ones come back cancelled.
  if (impl_->connection) InternetCloseHandle(impl_->connection);
  impl_->connection = 0;
}

bool FtpPool::Cancelled() const { return impl_->cancelled; }

}  // namespace platform::inet

// The pool: several control connections to one server, each with its own easy handle on its own multi
// handle (so a job keeps its connection from the first command to the last: the server's folder and type,
// RNTO right after RNFR, our transfer command on the connection that opened the passive port), all driven
// by one poll loop on the calling thread. A job is a chain of steps: login when the connection is not
// open, then quote requests and at most one data transfer of our own (data.cpp).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>

#include "platform/content_hash.h"
#include "platform/curl/inet_internal.h"
#include "platform/filesystem.h"
#include "platform/ftp_pool.h"

namespace platform::inet {
using namespace detail;
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kIdleEvery = std::chrono::milliseconds(100);
constexpr auto kIdleWhileMoving = std::chrono::milliseconds(5);
constexpr std::size_t kListingLimit = 256u * 1024 * 1024;
constexpr std::size_t kPrefixBlock = 512 * 1024;
constexpr int kPrefixBlocksPerTurn = 8;

std::string UpperVerb(const std::string& command) {
  std::string verb = command.substr(0, command.find(' '));
  for (auto& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return verb;
}

// Commands whose one argument is a path, which a long line reaches through its folder.
bool TakesPath(const std::string& verb) {
  static const char* verbs[] = {"MDTM", "SIZE", "DELE", "MKD", "XMKD", "RMD", "XRMD", "RNFR", "RNTO", "CWD"};
  return std::find(std::begin(verbs), std::end(verbs), verb) != std::end(verbs);
}

bool Says421(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    if (text.compare(start, 4, "421 ") == 0 || text.compare(start, 4, "421-") == 0) return true;
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// The codes of the complete replies in lines (a multi-line reply counts once).
std::vector<int> ReplyCodes(const std::vector<std::string>& lines) {
  std::vector<int> codes;
  int open = 0;
  for (const auto& line : lines) {
    if (line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])))
      continue;
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (open == 0 && line[3] == '-') {
      open = code;
    } else if (line[3] == ' ' && (open == 0 || open == code)) {
      codes.push_back(code);
      open = 0;
    }
  }
  return codes;
}

// A login whose dialogue is out of step: a second greeting (a "220" where the banner was over, or two in
// it), or a reply to PWD that answers a login command. One console server hands two connections that
// arrive together to the threads of each other.
bool LoginOutOfStep(const Dialogue& dialogue) {
  if (dialogue.groups.empty()) return false;
  std::vector<int> banner = ReplyCodes(dialogue.groups.front().lines);
  if (std::count(banner.begin(), banner.end(), 220) > 1) return true;
  for (std::size_t i = 1; i < dialogue.groups.size(); ++i) {
    const auto& group = dialogue.groups[i];
    for (int code : ReplyCodes(group.lines)) {
      if (code == 220) return true;
      if (group.verb == "PWD" && (code == 331 || code == 332 || code == 230 || code == 503 || code == 530)) return true;
    }
  }
  return false;
}

// A reply that a connection out of step gives to a command of ours: not logged in, commands out of order,
// or what only a greeting or a login command gets.
bool OutOfStepReply(int code) { return code == 530 || code == 503 || code == 220 || code == 331 || code == 332; }

int FirstCode(const std::string& text) {
  if (text.size() < 3 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
      !std::isdigit(static_cast<unsigned char>(text[1])) || !std::isdigit(static_cast<unsigned char>(text[2])))
    return 0;
  return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

// Failures of the connection itself rather than of the job.
bool ConnectionLevel(std::uint32_t error) {
  return error == kErrCannotConnect || error == kErrTimeout || error == kErrConnectionReset ||
         error == kErrConnectionAborted || error == kErrNameNotResolved || error == kErrLoginFailure;
}

// Reads a local file into a hash from its first byte on, as far as `length` (which may grow while the file
// does), a few blocks per turn, so the window's events run in between. A transfer from an offset hashes its
// file so, beside the transfer while the link is slower than the disk, then what is left after it.
class PrefixStep : public Step {
 public:
  PrefixStep(int fd, std::int64_t length, platform::hash::Blake2b& hasher)
      : fd_(fd), length_(length), hasher_(hasher), buffer_(new char[kPrefixBlock]) {}
  void SetLength(std::int64_t length) { length_ = length; }
  bool Behind() const { return !done_ && read_ < length_; }
  bool Advance() override {
    for (int i = 0; i < kPrefixBlocksPerTurn && !done_; ++i) {
      if (read_ >= length_) break;
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kPrefixBlock, length_ - read_));
      ssize_t n = ::pread(fd_, buffer_.get(), want, read_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EINVAL;  // (shorter than it was a moment ago)
        done_ = true;
        break;
      }
      hasher_.Update(buffer_.get(), static_cast<std::size_t>(n));
      read_ += n;
    }
    return done_ || read_ >= length_;
  }
  int Wants(std::vector<pollfd>&) override { return 0; }
  void Abort() override { done_ = true; }
  int Error() const { return error_; }

 private:
  int fd_;
  std::int64_t length_;
  platform::hash::Blake2b& hasher_;
  std::unique_ptr<char[]> buffer_;
  std::int64_t read_ = 0;
  int error_ = 0;
  bool done_ = false;
};

}  // namespace

struct FtpPool::Impl {
  // AwaitLogin: the job needs a new connection and waits until no other connection is logging in.
  // Probe: a stalled listing's connection is asked whether the server still answers.
  // Features: the FEAT before the pool's first ListFacts job; AwaitFeatures: another connection asks it now.
  // Prefix: a transfer from an offset hashes the local file's bytes before it.
  enum class Phase { Idle, AwaitLogin, Login, AwaitFeatures, Features, Prefix, Prepare, Transfer, Probe, Command };

  struct Slot {
    std::shared_ptr<Connection> connection;
    Phase phase = Phase::Idle;
    Job job;
    JobResult result;
    int attempt = 0;       // 1: the job runs again after its reused connection turned out dead
    bool reused = false;   // the job began on a connection that was open already
    int prepared = 0;      // how often the commands before the transfer went out
    bool answered = false;  // a command of the job got a positive reply (it changed something)
    std::unique_ptr<CurlStep> login;
    std::unique_ptr<QuoteStep> quote;
    std::unique_ptr<DataStep> data;
    Transfer loginTransfer;
    std::string loginUrl;
    Outcome outcome;
    DataPlan plan;
    DataJob dataJob;
    int fd = -1;
    std::size_t command = 0;  // Commands: the next one
    std::string renameTarget;  // Commands: the RNTO built with its RNFR
    std::string cwdAfter;      // Commands: where the server is once the request went through
    bool cwdByReply = false;   // ... only if the last command (the caller's CWD) was answered 2xx
    std::int64_t moved = -1;
    std::int64_t reportedMoved = -1;
    int transfersAtStart = 0;  // transfers running, this one included, when it was asked for
    int refusals = 0;          // capacity refusals the job met before
    int mixRetries = 0;        // the job ran again after its new connection turned out mixed up with another
    int listRetries = 0;       // the listing ran again after it stalled while the server answered
    bool loggedIn = false;     // the connection's login went through in step
    bool inStep = false;       // since its login the connection gave a reply that fits its command
    bool byList = false;       // ListFacts: this job lists with LIST (MLSD was not sound)
    std::unique_ptr<ProbeStep> probe;
    std::unique_ptr<PrefixStep> prefix;
    std::unique_ptr<platform::hash::Blake2b> hasher;  // Get / Put with Job::hash

    bool Busy() const { return phase != Phase::Idle; }
    Step* Current() {
      switch (phase) {
        case Phase::Login:
          return login.get();
        case Phase::Features:
        case Phase::Prepare:
        case Phase::Command:
          return quote.get();
        case Phase::Transfer:
          return data.get();
        case Phase::Probe:
          return probe.get();
        case Phase::Prefix:
          return prefix.get();
        case Phase::Idle:
        case Phase::AwaitLogin:
        case Phase::AwaitFeatures:
          break;
      }
      return nullptr;
    }
    void Clear() {
      if (login) login->Finish();
      if (quote) quote->Finish();
      if (data) data->Finish();
      login.reset();
      quote.reset();
      data.reset();
      probe.reset();
      prefix.reset();
      if (fd >= 0) ::close(fd);
      fd = -1;
      phase = Phase::Idle;
    }
  };

  PoolOptions options;
  std::string proxy;
  std::vector<Slot> slots;
  int limit = 1;
  struct Waiting {
    Job job;
    int refusals = 0;  // capacity refusals this job met
  };
  std::deque<Waiting> queue;
  int mostAccepted = 0;  // the most transfers the server took at once
  std::vector<JobResult> finished;
  bool cancelled = false;
  int mlsd = -1;  // the server offers MLSD (1), does not (0), not known yet (-1)
  std::string welcome;
  std::function<void(std::uint64_t, std::int64_t)> progressHook;
  std::function<void()> idleHook;
  Clock::time_point lastIdle = Clock::now();
  bool inIdle = false;
  bool firstBytes = false;  // a transfer brought its first bytes since the last idle call

  explicit Impl(const PoolOptions& o) : options(o) {
    EnsureGlobalInit();
    int wanted = std::clamp(options.connections, 1, 8);
    slots.resize(static_cast<std::size_t>(wanted));
    limit = wanted;
    proxy = ProxyFor(options.proxy.empty() ? 1u : 3u, options.proxy, options.bypass, options.host, kServiceFtp, false);
  }

  ~Impl() {
    for (Slot& slot : slots) {
      if (slot.Busy()) {
        Step* step = slot.Current();
        if (step) step->Abort();
        slot.Clear();
      }
    }
    QuitAll();
  }

  // ---- connections ----

  bool MakeConnection(Slot& slot) {
    if (slot.connection) return true;
    auto connection = std::make_shared<Connection>();
    connection->service = kServiceFtp;
    connection->flags = kFlagPassive;
    connection->host = options.host;
    connection->port = options.port > 0 ? options.port : 21;
    connection->user = options.user;
    connection->password = options.password;
    connection->proxy = proxy;
    connection->easy = curl_easy_init();
    connection->multi = curl_multi_init();
    if (!connection->easy || !connection->multi) return false;
    curl_multi_setopt(connection->multi, CURLMOPT_MAXCONNECTS, 1L);
    slot.connection = std::move(connection);
    return true;
  }

  // Says QUIT on every open connection and waits, all together, a short while for the replies.
  void QuitAll() {
    std::vector<pollfd> fds;
    for (Slot& slot : slots) {
      Connection* c = slot.connection.get();
      if (!c || !c->controlOpen || c->controlSocket == CURL_SOCKET_BAD) continue;
      if (::send(c->controlSocket, "QUIT\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT) == 6) {
        fds.push_back(pollfd{c->controlSocket, POLLIN, 0});
      }
    }
    auto deadline = Clock::now() + std::chrono::seconds(std::clamp(GetOptions().connectTimeoutSeconds, 1L, 3L));
    std::size_t open = fds.size();
    while (open > 0 && Clock::now() < deadline) {
      int wait = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (::poll(fds.data(), fds.size(), std::max(wait, 0)) <= 0) break;
      for (auto& p : fds) {
        if (p.fd >= 0 && p.revents) {
          p.fd = -1;  // a reply or the end: done with it
          --open;
        }
      }
    }
    for (Slot& slot : slots) {
      if (slot.connection) DropControlConnection(*slot.connection);
    }
  }

  // Others that hold or use a connection to the server: proof that it answers.
  int OthersWorking(const Slot& self) const {
    int n = 0;
    for (const Slot& s : slots) {
      if (&s == &self) continue;
      if (s.Busy() || (s.connection && s.connection->controlOpen)) ++n;
    }
    return n;
  }

  int Active() const {
    int n = 0;
    for (const Slot& s : slots) n += s.Busy() ? 1 : 0;
    return n;
  }

  // A connection is logging in (or waiting to): no other one opens meanwhile.
  bool LoginUnderway(const Slot* except = nullptr) const {
    for (const Slot& s : slots) {
      if (&s != except && s.phase == Phase::Login) return true;
    }
    return false;
  }

  // Another connection of this pool is logged in (with the same login, as every one of them).
  bool OthersLoggedIn(const Slot& self) const {
    for (const Slot& s : slots) {
      if (&s == &self || !s.loggedIn || !s.connection) continue;
      bool working = s.Busy() && s.phase != Phase::Login && s.phase != Phase::AwaitLogin;
      if (working || s.connection->controlOpen) return true;
    }
    return false;
  }

  // ---- jobs ----

  static std::uint32_t Validate(const Job& job) {
    if (util::HasLineBreakOrNul(job.path) || job.local.find('\0') != std::string::npos) return kErrInvalidArgument;
    for (const auto& c : job.commands) {
      if (c.empty() || util::HasLineBreakOrNul(c)) return kErrInvalidArgument;
    }
    switch (job.kind) {
      case JobKind::List:
      case JobKind::ListFacts:
        if (job.path.empty() || job.path[0] != '/') return kErrInvalidArgument;
        break;
      case JobKind::Get:
      case JobKind::Put:
        if (job.path.empty() || job.path[0] != '/' || ResolvePath("/", job.path) == "/") return kErrInvalidArgument;
        if (job.local.empty() && !(job.kind == JobKind::Get && job.hash && job.offset == 0)) return kErrInvalidArgument;
        if (job.offset < 0) return kErrInvalidArgument;
        break;
      case JobKind::Commands:
        if (job.commands.empty()) return kErrInvalidArgument;
        break;
    }
    return 0;
  }

  void Finished(Slot& slot) {
    slot.result.tag = slot.job.tag;
    slot.result.kind = slot.job.kind;
    if (cancelled && !slot.result.ok) {
      slot.result.error = kErrCancelled;
      slot.result.connectionLost = false;
      slot.result.reply.clear();
    }
    if (cancelled && slot.connection) DropControlConnection(*slot.connection);
    finished.push_back(std::move(slot.result));
    slot.result = JobResult{};
    slot.Clear();
  }

  void Refuse(const Job& job, std::uint32_t error) {
    JobResult r;
    r.tag = job.tag;
    r.kind = job.kind;
    r.error = error;
    finished.push_back(std::move(r));
  }

  void Begin(Slot& slot, Job job) {
    slot.job = std::move(job);
    slot.result = JobResult{};
    slot.attempt = 0;
    slot.mixRetries = 0;
    slot.listRetries = 0;
    slot.byList = false;
    Restart(slot);
  }

  // (Again) from the beginning: the login when the connection is not open, then the work.
  void Restart(Slot& slot) {
    slot.prepared = 0;
    slot.answered = false;
    slot.command = 0;
    slot.renameTarget.clear();
    slot.cwdAfter.clear();
    slot.moved = slot.reportedMoved = -1;
    slot.result.replies.clear();
    if (!MakeConnection(slot)) return FailWith(slot, kErrInternalError, {}, false);
    CheckKeptConnection(*slot.connection);
    slot.reused = slot.connection->controlOpen;
    if (!slot.connection->controlOpen) {
      slot.loggedIn = false;
      if (LoginUnderway(&slot)) {
        slot.phase = Phase::AwaitLogin;
        return;
      }
      return StartLogin(slot);
    }
    StartWork(slot);
  }

  void StartLogin(Slot& slot) {
    slot.loggedIn = false;
    slot.inStep = false;
    slot.outcome = Outcome{};
    SetLoginOptions(*slot.connection, slot.loginUrl);
    slot.login = std::make_unique<CurlStep>(*slot.connection, slot.loginTransfer, slot.outcome);
    slot.phase = Phase::Login;
    slot.login->Start();
  }

  void StartWork(Slot& slot) {
    const Job& job = slot.job;
    slot.plan = DataPlan{};
    slot.dataJob = DataJob{};
    std::string target = ResolvePath("/", job.path);
    std::string argument;
    switch (job.kind) {
      case JobKind::List:
      case JobKind::ListFacts:
        // (A folder name too long for one CWD line would leave the listing in the folder before it.)
        if (CwdCommands(target).empty()) return FailWith(slot, kErrNameTooLong, {}, false);
        if (job.kind == JobKind::ListFacts && !slot.byList && mlsd < 0) {
          for (const Slot& other : slots) {
            if (&other != &slot && other.phase == Phase::Features) {
              slot.phase = Phase::AwaitFeatures;
              return;
            }
          }
          slot.outcome = Outcome{};
          return StartQuote(slot, {"FEAT"}, 0, Phase::Features);
        }
        slot.plan.folder = target;
        slot.dataJob.command = job.kind == JobKind::ListFacts && !slot.byList && mlsd == 1 ? "MLSD" : "LIST";
        slot.result.listing.clear();
        slot.dataJob.toString = &slot.result.listing;
        slot.dataJob.stringLimit = kListingLimit;
        slot.dataJob.probeOnStall = true;
        return StartPrepare(slot);
      case JobKind::Get:
        if (!ShortForm("RETR", target, slot.plan.folder, argument)) return FailWith(slot, kErrNameTooLong, {}, false);
        slot.dataJob.command = "RETR " + argument;
        if (!job.local.empty()) slot.dataJob.toFile = fs::ToNative(job.local);
        slot.dataJob.keepFile = job.keepPartial;
        if (job.offset > 0) {
          // The bytes before the offset are in the file already, exactly those.
          struct stat info {};
          if (::stat(slot.dataJob.toFile.c_str(), &info) != 0) return FailLocal(slot, kErrFileWrite, errno);
          if (!S_ISREG(info.st_mode) || info.st_size != job.offset) return FailLocal(slot, kErrFileWrite, EINVAL);
          slot.dataJob.appendToFile = true;
          slot.plan.rest = job.offset;
        }
        return StartHashing(slot);
      case JobKind::Put: {
        if (!ShortForm("STOR", target, slot.plan.folder, argument)) return FailWith(slot, kErrNameTooLong, {}, false);
        if (slot.fd < 0) {
          std::string native = fs::ToNative(job.local);
          slot.fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
          if (slot.fd < 0) return FailLocal(slot, errno == ENOENT ? kErrFileNotFound : kErrFileRead, errno);
        }
        struct stat info {};
        int why = 0;
        if (::fstat(slot.fd, &info) != 0) {
          why = errno;
        } else if (!S_ISREG(info.st_mode)) {
          why = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        } else if (info.st_size < job.offset) {
          why = EINVAL;
        }
        if (why == 0 && ::lseek(slot.fd, job.offset, SEEK_SET) < 0) why = errno;
        if (why != 0) return FailLocal(slot, kErrFileRead, why);
        bool appe = job.offset > 0 && job.append;
        slot.dataJob.command = (appe ? "APPE " : "STOR ") + argument;
        if (job.offset > 0 && !appe) slot.plan.rest = job.offset;
        slot.dataJob.fromFd = slot.fd;
        return StartHashing(slot);
      }
      case JobKind::Commands:
        return StartCommand(slot);
    }
  }

  // A transfer asked for its hash hashes from the file's first byte. With an offset the local file is read
  // into the hash from its start (the bytes before the offset are not on the wire): beside the transfer, as
  // far as the file holds bytes by then, and the rest after it.
  void StartHashing(Slot& slot) {
    slot.hasher.reset();
    slot.prefix.reset();
    if (!slot.job.hash) return StartPrepare(slot);
    slot.hasher = std::make_unique<platform::hash::Blake2b>();
    if (slot.job.offset == 0) return StartPrepare(slot);
    int fd = slot.fd;
    std::int64_t length = slot.job.offset;
    if (slot.job.kind == JobKind::Get) {
      fd = ::open(slot.dataJob.toFile.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return FailLocal(slot, kErrFileRead, errno);
      if (slot.fd >= 0) ::close(slot.fd);
      slot.fd = fd;  // (closed with the slot)
    } else {
      struct stat info {};
      if (::fstat(fd, &info) == 0) length = info.st_size;
    }
    slot.prefix = std::make_unique<PrefixStep>(fd, length, *slot.hasher);
    StartPrepare(slot);
  }

  // The hashing of a transfer from an offset, a turn of it beside the transfer: true while it is behind.
  bool HashBeside(Slot& slot) {
    if (!slot.prefix || (slot.phase != Phase::Prepare && slot.phase != Phase::Transfer)) return false;
    if (slot.job.kind == JobKind::Get) slot.prefix->SetLength(std::max(slot.job.offset, slot.moved));
    slot.prefix->Advance();
    return slot.prefix->Behind();
  }

  // The transfer is done and its result made: the hash of the whole file once the rest of it is read.
  void PrefixDone(Slot& slot) {
    int error = slot.prefix->Error();
    slot.prefix.reset();
    if (cancelled) return FailWith(slot, kErrCancelled, {}, false);
    if (error != 0) {
      slot.result.ok = false;
      return FailLocal(slot, kErrFileRead, error);
    }
    slot.result.hash = slot.hasher->Final();
    Finished(slot);
  }

  void StartPrepare(Slot& slot) {
    ++slot.prepared;
    BuildPrepare(*slot.connection, slot.plan);
    StartQuote(slot, slot.plan.commands, 0, Phase::Prepare);
  }

  void StartQuote(Slot& slot, std::vector<std::string> commands, std::size_t strict, Phase phase) {
    slot.outcome = Outcome{};
    slot.quote = std::make_unique<QuoteStep>(*slot.connection, std::move(commands), slot.outcome, strict);
    slot.phase = phase;
    slot.quote->Start();
  }

  void StartTransfer(Slot& slot) {
    slot.outcome = Outcome{};
    slot.transfersAtStart = Transfers() + 1;
    slot.dataJob.port = slot.plan.port;
    slot.dataJob.progress = [this, &slot](std::int64_t total) {
      slot.moved = slot.job.offset + total;
      return !cancelled;
    };
    // Each attempt hashes from its first byte (StartHashing made the hasher afresh).
    slot.dataJob.passed = nullptr;
    if (slot.hasher && !slot.prefix) {
      slot.dataJob.passed = [&slot](const char* data, std::size_t size) { slot.hasher->Update(data, size); };
    }
    slot.phase = Phase::Transfer;
    slot.data = std::make_unique<DataStep>(*slot.connection, slot.dataJob, slot.outcome);
  }

  // The CWDs that lead a long path's command into its folder go out only when the server is elsewhere.
  // True when they were left out.
  static bool SkipKnownCwds(Slot& slot, const std::string& path, std::vector<std::string>& commands,
                            std::size_t& strict) {
    if (strict == 0) return false;
    std::string folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
    std::vector<std::string> cwds = CwdCommands(folder);
    if (cwds.size() != strict || !std::equal(cwds.begin(), cwds.end(), commands.begin())) return false;
    if (slot.connection->serverCwd != folder) {
      slot.cwdAfter = folder;
      return false;
    }
    commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(strict));
    strict = 0;
    return true;
  }

  void StartCommand(Slot& slot) {
    const Job& job = slot.job;
    std::vector<std::string> commands;
    std::size_t strict = 0;
    slot.cwdAfter.clear();
    slot.cwdByReply = false;
    bool skipped = false;
    CheckKeptConnection(*slot.connection);
    if (!slot.renameTarget.empty()) {
      commands = {slot.renameTarget};
    } else {
      const std::string& line = job.commands[slot.command];
      std::string verb = UpperVerb(line);
      std::size_t space = line.find(' ');
      std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
      bool path = TakesPath(verb) && !argument.empty() && argument[0] == '/';
      std::string nextVerb = slot.command + 1 < job.commands.size() ? UpperVerb(job.commands[slot.command + 1]) : "";
      if (verb == "RNFR" && nextVerb == "RNTO" && path) {
        const std::string& next = job.commands[slot.command + 1];
        std::string to = next.substr(next.find(' ') + 1);
        std::vector<std::string> both;
        if (to.empty() || to[0] != '/') return FailWith(slot, kErrInvalidArgument, {}, false);
        if (!RenameCommands(argument, to, both, strict)) return FailWith(slot, kErrNameTooLong, {}, false);
        slot.renameTarget = both.back();
        both.pop_back();
        commands = std::move(both);
        skipped = SkipKnownCwds(slot, argument, commands, strict);
      } else if (verb == "CWD" && path) {
        commands = CwdCommands(argument);
        if (commands.empty()) return FailWith(slot, kErrNameTooLong, {}, false);
        strict = commands.size() - 1;
        slot.cwdAfter = ResolvePath("/", argument);
        slot.cwdByReply = true;
      } else if (path && !LineFits(verb, argument)) {
        if (!ShortCommands(verb, argument, commands, strict)) return FailWith(slot, kErrNameTooLong, {}, false);
        skipped = SkipKnownCwds(slot, argument, commands, strict);
      } else {
        if (!LineFits(line, "")) return FailWith(slot, kErrNameTooLong, {}, false);
        commands = {line};
      }
    }
    // A CWD (ours or the caller's) moves the server; where it is is known again once it went through, or
    // after the next CWD of a listing or transfer.
    for (const auto& c : commands) {
      std::string verb = UpperVerb(c);
      if (verb == "CWD" || verb == "CDUP" || verb == "XCWD" || verb == "XCUP") slot.connection->serverCwd.clear();
      if (verb == "TYPE") slot.connection->serverType = 0;
    }
    StartQuote(slot, std::move(commands), strict, Phase::Command);
    if (skipped && slot.connection->needFresh) {
      // The kept connection went away at this very moment: the new login starts elsewhere, and a bare name
      // must not reach another folder. Nothing was sent yet; build the request again with its CWDs.
      slot.quote->Abort();
      slot.quote->Finish();
      slot.quote.reset();
      slot.connection->serverCwd.clear();
      StartCommand(slot);
    }
  }

  // ---- outcomes ----

  void FailWith(Slot& slot, std::uint32_t error, std::string reply, bool connectionLost) {
    slot.result.ok = false;
    slot.result.error = error;
    slot.result.reply = error == kErrExtendedError ? std::move(reply) : std::string();
    slot.result.connectionLost = connectionLost;
    Finished(slot);
  }

  void FailLocal(Slot& slot, std::uint32_t error, int systemError) {
    slot.result.systemError = systemError;
    FailWith(slot, error, {}, false);
  }

  int Transfers() const {
    int n = 0;
    for (const Slot& s : slots) n += s.phase == Phase::Transfer ? 1 : 0;
    return n;
  }

  // The job met a refusal of the server's capacity ("421" to a transfer; a connection refused or never
  // answered). With others working, the server takes fewer at once: as many as ran when this one was
  // asked for (never fewer than it once took together, unless the same job is refused again and again),
  // or as many connections as the others hold. The number stays down for the rest of the pool's life;
  // the job goes back to the front of the queue.
  bool Lower(Slot& slot, bool transfer) {
    int others = OthersWorking(slot);
    if (others == 0 || cancelled) return false;
    int refusals = slot.refusals + 1;
    int served = transfer && slot.transfersAtStart > 1 ? slot.transfersAtStart - 1 : others;
    if (transfer && refusals < 3) served = std::max(served, mostAccepted);
    if (refusals >= 3) served = std::min(served, limit - 1);
    limit = std::max(1, std::min(limit, served));
    Job job = std::move(slot.job);
    if (slot.connection) DropControlConnection(*slot.connection);
    slot.result = JobResult{};
    slot.Clear();
    queue.push_front(Waiting{std::move(job), refusals});
    return true;
  }

  // A new connection that gave a sign of being mixed up with another one (no greeting, two greetings, a
  // 503/530 before any sound reply) while another connection is logged in with the same login: the login is
  // sound, the connection is not. It is closed and the job tried again once on a new one; the second time
  // it counts as a refusal of a further connection. False when none of this applies.
  bool MixedUp(Slot& slot) {
    if (slot.inStep || cancelled || !OthersLoggedIn(slot)) return false;
    if (slot.connection) DropControlConnection(*slot.connection);
    slot.loggedIn = false;
    if (slot.mixRetries == 0) {
      ++slot.mixRetries;
      slot.Clear();
      Restart(slot);
      return true;
    }
    return Lower(slot, false);
  }

  // A failure of a step: the job ends with it, or runs once more on a fresh connection when its reused one
  // turned out dead before anything changed, or goes back to the queue after a capacity refusal.
  void Failure(Slot& slot, const Outcome& outcome) {
    std::string why = RefusingReplies(outcome.dialogue);
    std::uint32_t error = MapError(outcome, !why.empty());
    if (outcome.cancelled || cancelled) return FailWith(slot, kErrCancelled, {}, false);
    if (error == kErrFileWrite || error == kErrFileRead) return FailLocal(slot, error, outcome.systemError);
    if (!why.empty() && OutOfStepReply(FirstCode(why)) && MixedUp(slot)) return;
    bool capacity = Says421(why);
    if (capacity && !slot.answered && Lower(slot, true)) return;
    bool dead = (error == kErrConnectionReset || error == kErrConnectionAborted) && outcome.bytes == 0;
    if (dead && slot.reused && slot.attempt == 0 && !slot.answered) {
      slot.attempt = 1;
      if (slot.connection) DropControlConnection(*slot.connection);
      slot.Clear();
      return Restart(slot);
    }
    bool lost = (ConnectionLevel(error) && !outcome.dataConnectFailed) || capacity;
    if (!why.empty()) slot.result.failedCommand = RefusingVerb(outcome.dialogue);
    FailWith(slot, error, why, lost);
  }

  void LoginDone(Slot& slot) {
    slot.login->Finish();
    slot.login.reset();
    const Outcome& outcome = slot.outcome;
    if (outcome.code == CURLE_OK && !outcome.cancelled && !cancelled) {
      if (LoginOutOfStep(outcome.dialogue) && MixedUp(slot)) return;
      if (welcome.empty()) welcome = slot.connection->welcome;
      slot.reused = false;
      slot.loggedIn = true;
      return StartWork(slot);
    }
    if (outcome.cancelled || cancelled) return FailWith(slot, kErrCancelled, {}, false);
    std::string text;
    std::uint32_t error = LoginFailure(outcome, text);
    std::string said = text.empty() ? JoinLines(outcome.dialogue.groups.front().lines) : text;
    std::string refusal = RefusingReplies(outcome.dialogue);
    int refusalCode = FirstCode(refusal);
    bool greeted = !outcome.dialogue.groups.empty() && !outcome.dialogue.groups.front().lines.empty();
    bool mixed = (error == kErrTimeout && !greeted) || refusalCode == 530 || refusalCode == 503 ||
                 LoginOutOfStep(outcome.dialogue);
    if (mixed && MixedUp(slot)) return;
    // (A connect that failed for want of local ports or files says nothing about the server.)
    bool local = outcome.connectErrno == EADDRNOTAVAIL || outcome.connectErrno == EMFILE ||
                 outcome.connectErrno == ENFILE || outcome.connectErrno == ENOBUFS;
    bool capacity = ((error == kErrCannotConnect && !local) || error == kErrTimeout) || Says421(said);
    if (capacity && Lower(slot, false)) return;
    bool login = false;
    for (const auto& group : outcome.dialogue.groups) login = login || group.verb == "USER" || group.verb == "PASS";
    if (error == kErrExtendedError && !refusal.empty()) {
      // The refusing reply alone: the "331 send password" before a "530" says nothing of why.
      text = refusal;
      slot.result.failedCommand = RefusingVerb(outcome.dialogue);
    }
    slot.result.loginRefused = login && (error == kErrLoginFailure || refusalCode == 530 || refusalCode == 430);
    FailWith(slot, error, text, true);
  }

  void PrepareDone(Slot& slot) {
    slot.quote->Finish();
    Outcome& outcome = slot.outcome;
    if (outcome.code != CURLE_OK || outcome.cancelled || cancelled) {
      slot.quote.reset();
      return Failure(slot, outcome);
    }
    std::uint32_t error = 0;
    std::string reply;
    Judged judged = JudgePrepare(*slot.connection, slot.plan, slot.quote->replies, outcome, error, reply);
    slot.quote.reset();
    if (judged == Judged::Again && slot.prepared < 2) return StartPrepare(slot);
    if (judged != Judged::Ok) {
      if (OutOfStepReply(FirstCode(reply)) && MixedUp(slot)) return;
      if (Says421(reply) && !slot.answered && Lower(slot, true)) return;
      slot.result.failedCommand = slot.plan.refused;
      return FailWith(slot, error != 0 ? error : kErrInternalError, reply, Says421(reply));
    }
    slot.inStep = true;
    StartTransfer(slot);
  }

  // The server's features: whether it offers MLSD (FEAT lists MLST or MLSD). A server without FEAT has
  // none of them.
  void FeaturesDone(Slot& slot) {
    slot.quote->Finish();
    Outcome& outcome = slot.outcome;
    const Dialogue::Group* group = slot.quote->replies.empty() ? nullptr : slot.quote->replies.front();
    slot.quote.reset();
    if (outcome.code != CURLE_OK || outcome.cancelled || cancelled) return Failure(slot, outcome);
    int code = group ? LastReplyCode(group->lines) : 0;
    if (OutOfStepReply(code) && MixedUp(slot)) return;
    if (code == 211) {
      bool offered = false;
      for (const auto& line : group->lines) {
        std::size_t word = line.find_first_not_of(' ');
        if (word == 0 || word == std::string::npos) continue;  // the reply's own lines, not a feature
        std::string name = UpperVerb(line.substr(word));
        if (name == "MLST" || name == "MLSD") offered = true;
      }
      if (mlsd < 0) mlsd = offered ? 1 : 0;
    } else if (OutOfStepReply(code) || code == 0) {
      slot.byList = true;  // no telling: LIST this time, and ask again with the next job
    } else if (mlsd < 0) {
      mlsd = 0;  // no FEAT (500, 502, ...): no MLSD either
    }
    StartWork(slot);
  }

  // MLSD was refused, cut short or odd: the same job lists with LIST (on this connection while it is sound).
  // A server that does not know the command is not asked it again.
  void ListInstead(Slot& slot, const Outcome* outcome) {
    if (outcome) {
      int code = LastReplyCode(LastReply(outcome->dialogue.groups.back().lines));
      if (code == 500 || code == 502 || code == 504) mlsd = 0;
    }
    slot.byList = true;
    slot.result = JobResult{};
    Restart(slot);
  }

  void TransferDone(Slot& slot) {
    slot.data->Finish();
    slot.data.reset();
    Outcome& outcome = slot.outcome;
    if (outcome.stalled && slot.dataJob.probeOnStall && !outcome.cancelled && !cancelled && slot.connection &&
        slot.connection->controlOpen) {
      return StartProbe(slot);
    }
    bool byMlsd = slot.dataJob.command == "MLSD";
    if (byMlsd && outcome.code != CURLE_OK && !outcome.cancelled && !cancelled && !outcome.stalled &&
        !Says421(RefusingReplies(outcome.dialogue))) {
      return ListInstead(slot, &outcome);
    }
    bool file = slot.job.kind == JobKind::Get || slot.job.kind == JobKind::Put;
    if (file) slot.result.bytes = slot.job.offset + outcome.bytes;
    if (outcome.code != CURLE_OK || outcome.cancelled || cancelled) return Failure(slot, outcome);
    if (byMlsd && !ParseMlsd(slot.result.listing, slot.result.facts)) return ListInstead(slot, nullptr);
    slot.result.ok = true;
    if (!file) slot.result.bytes = outcome.bytes;
    if (slot.hasher && !slot.prefix) slot.result.hash = slot.hasher->Final();
    if (slot.job.kind == JobKind::List || slot.job.kind == JobKind::ListFacts) {
      const std::string verb = byMlsd ? "MLSD" : "LIST";
      for (const auto& group : outcome.dialogue.groups) {
        if (group.verb == verb) slot.result.finalReply = JoinLines(LastReply(group.lines));
      }
      if (slot.job.kind == JobKind::ListFacts) slot.result.listedBy = verb;
    }
    if (file && slot.moved != slot.result.bytes) slot.moved = slot.result.bytes;
    if (ReportProgress(slot)) Idle(true);
    if (slot.prefix) {
      // (A send's file was read whole already; a download's is what the result says.)
      if (slot.job.kind == JobKind::Get) slot.prefix->SetLength(slot.result.bytes);
      slot.phase = Phase::Prefix;
      return;
    }
    Finished(slot);
  }

  // A listing stalled: does the server still answer on its connection?
  void StartProbe(Slot& slot) {
    long seconds = std::clamp(GetOptions().connectTimeoutSeconds, 1L, 10L);
    slot.probe = std::make_unique<ProbeStep>(*slot.connection, std::chrono::seconds(seconds));
    slot.phase = Phase::Probe;
  }

  // It answers: the listing's data connection was lost, not the server. Once more on a fresh connection;
  // a second stall fails this listing alone. No answer: the connection is lost, as for any stall.
  void ProbeDone(Slot& slot) {
    bool answered = slot.probe->Answered();
    slot.probe.reset();
    if (slot.connection) DropControlConnection(*slot.connection);
    slot.loggedIn = false;
    if (cancelled) return FailWith(slot, kErrCancelled, {}, false);
    if (!answered) return FailWith(slot, kErrTimeout, {}, true);
    if (slot.listRetries == 0) {
      ++slot.listRetries;
      if (slot.job.kind == JobKind::ListFacts) slot.byList = true;  // LIST, whatever MLSD did
      slot.result = JobResult{};
      return Restart(slot);
    }
    slot.result.failedCommand = "LIST";
    FailWith(slot, kErrTimeout, {}, false);
  }

  void CommandDone(Slot& slot) {
    slot.quote->Finish();
    Outcome& outcome = slot.outcome;
    if (outcome.code != CURLE_OK || outcome.cancelled || cancelled) {
      slot.quote.reset();
      return Failure(slot, outcome);
    }
    const Dialogue::Group* group = slot.quote->replies.back();
    CommandReply reply;
    std::string verb;
    if (group) {
      reply.code = LastReplyCode(group->lines);
      reply.text = JoinLines(LastReply(group->lines));
      verb = group->verb;
    }
    slot.quote.reset();
    slot.result.replies.push_back(reply);
    std::size_t index = slot.command;
    std::string accept = index < slot.job.accept.size() ? slot.job.accept[index] : std::string();
    // (The CWDs before a long path's command went through, whatever the command itself was answered.)
    if (!slot.cwdAfter.empty() && (!slot.cwdByReply || reply.code / 100 == 2)) slot.connection->serverCwd = slot.cwdAfter;
    if (!ReplyFits(reply.code, accept)) {
      if (OutOfStepReply(reply.code) && !slot.answered && MixedUp(slot)) return;
      if (Says421(reply.text) && !slot.answered && Lower(slot, true)) return;
      slot.result.failedCommand = verb;
      return FailWith(slot, kErrExtendedError, reply.text, Says421(reply.text));
    }
    if (reply.code / 100 == 2 || reply.code / 100 == 3) slot.answered = true;
    if (reply.code / 100 == 2 && !OutOfStepReply(reply.code)) slot.inStep = true;
    // The RNTO built together with its RNFR goes next; any other command is built when its turn comes.
    if (UpperVerb(slot.job.commands[index]) != "RNFR") slot.renameTarget.clear();
    ++slot.command;
    if (slot.command >= slot.job.commands.size()) {
      slot.result.ok = true;
      return Finished(slot);
    }
    StartCommand(slot);
  }

  void StepDone(Slot& slot) {
    switch (slot.phase) {
      case Phase::Login:
        return LoginDone(slot);
      case Phase::Features:
        return FeaturesDone(slot);
      case Phase::Prepare:
        return PrepareDone(slot);
      case Phase::Transfer:
        return TransferDone(slot);
      case Phase::Command:
        return CommandDone(slot);
      case Phase::Probe:
        return ProbeDone(slot);
      case Phase::Prefix:
        return PrefixDone(slot);
      case Phase::Idle:
      case Phase::AwaitLogin:
      case Phase::AwaitFeatures:
        return;
    }
  }

  // ---- the loop ----

  void StartQueued() {
    while (!queue.empty() && !cancelled && Active() < limit) {
      // A slot with an open connection first, then the lowest; a new connection only while no other one is
      // logging in.
      Slot* chosen = nullptr;
      for (Slot& s : slots) {
        if (s.Busy()) continue;
        if (s.connection && s.connection->controlOpen) {
          chosen = &s;
          break;
        }
        if (!chosen) chosen = &s;
      }
      if (!chosen) return;
      if (!(chosen->connection && chosen->connection->controlOpen) && LoginUnderway()) return;
      Waiting next = std::move(queue.front());
      queue.pop_front();
      chosen->refusals = next.refusals;
      Begin(*chosen, std::move(next.job));
    }
  }

  void AdvanceAll() {
    for (Slot& slot : slots) {
      if (slot.phase == Phase::AwaitFeatures) {
        if (cancelled) {
          FailWith(slot, kErrCancelled, {}, false);
          continue;
        }
        bool asking = false;
        for (const Slot& other : slots) asking = asking || other.phase == Phase::Features;
        if (asking) continue;
        StartWork(slot);
      }
      if (slot.phase == Phase::AwaitLogin) {
        if (cancelled) {
          FailWith(slot, kErrCancelled, {}, false);
          continue;
        }
        if (LoginUnderway(&slot)) continue;
        StartLogin(slot);
      }
      // A step that finishes starts the next at once, so one turn goes as far as it can.
      for (int guard = 0; guard < 16 && slot.Busy(); ++guard) {
        Step* step = slot.Current();
        if (!step || !step->Advance()) break;
        StepDone(slot);
      }
    }
  }

  // Bytes moved since the last report go to the progress hook; true when there were any (and then the
  // window's events get a turn soon, as during a transfer of the single connection).
  bool ReportProgress(Slot& slot) {
    if (slot.moved < 0 || slot.moved == slot.reportedMoved) return false;
    if (slot.job.kind != JobKind::Get && slot.job.kind != JobKind::Put) return false;
    bool first = slot.reportedMoved <= 0;
    slot.reportedMoved = slot.moved;
    if (first) firstBytes = true;
    if (progressHook) {
      try {
        progressHook(slot.job.tag, slot.moved);
      } catch (...) {
      }
    }
    return true;
  }

  void Idle(bool moved) {
    if (!idleHook || inIdle) return;
    auto since = Clock::now() - lastIdle;
    // Every 100 ms at the latest; while bytes move also more often (every 5 ms at most), and at once when
    // a transfer has brought its first bytes.
    bool due = since >= kIdleEvery || (moved && (since >= kIdleWhileMoving || firstBytes));
    if (!due) return;
    firstBytes = false;
    lastIdle = Clock::now();
    inIdle = true;
    try {
      idleHook();
    } catch (...) {
    }
    inIdle = false;
  }

  std::vector<JobResult> Take() {
    std::vector<JobResult> out;
    out.swap(finished);
    return out;
  }

  std::vector<JobResult> Run(int maxWaitMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, maxWaitMs));
    std::vector<pollfd> fds;
    for (;;) {
      StartQueued();
      AdvanceAll();
      bool moved = false;
      bool hashing = false;
      int accepted = 0;
      for (Slot& slot : slots) {
        if (slot.Busy()) moved = ReportProgress(slot) || moved;
        if (slot.Busy()) hashing = HashBeside(slot) || hashing;
        if (slot.phase == Phase::Transfer && slot.data && slot.data->Transferring()) ++accepted;
      }
      mostAccepted = std::max(mostAccepted, accepted);
      Idle(moved);
      StartQueued();
      if (!finished.empty()) return Take();
      if (Active() == 0 && queue.empty()) return {};
      auto now = Clock::now();
      if (now >= deadline) return {};
      fds.clear();
      int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
      auto untilIdle = std::chrono::duration_cast<std::chrono::milliseconds>(lastIdle + kIdleEvery - now).count();
      if (idleHook) wait = std::min<int>(wait, static_cast<int>(std::max<long long>(untilIdle, 0)));
      for (Slot& slot : slots) {
        Step* step = slot.Busy() ? slot.Current() : nullptr;
        if (step) wait = std::min(wait, step->Wants(fds));
      }
      wait = std::clamp(wait, 0, 1000);
      if (hashing) wait = 0;  // (the file's bytes are there to be hashed now)
      if (!fds.empty() || wait > 0) ::poll(fds.data(), fds.size(), wait);
    }
  }

  void Cancel() {
    cancelled = true;
    while (!queue.empty()) {
      Refuse(queue.front().job, kErrCancelled);
      queue.pop_front();
    }
    for (Slot& slot : slots) {
      if (slot.phase == Phase::AwaitLogin || slot.phase == Phase::AwaitFeatures) {
        FailWith(slot, kErrCancelled, {}, false);
      } else if (slot.Busy()) {
        Step* step = slot.Current();
        if (step) step->Abort();  // the step ends at its next turn; the result comes from Run()
      }
      Connection* c = slot.connection.get();
      if (c && c->controlOpen && !slot.Busy() && c->controlSocket != CURL_SOCKET_BAD) {
        // An idle connection hears QUIT; nobody waits for the reply.
        ::send(c->controlSocket, "QUIT\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      if (c && !slot.Busy()) DropControlConnection(*c);
    }
  }
};

FtpPool::FtpPool(const PoolOptions& options) : impl_(std::make_unique<Impl>(options)) {}
FtpPool::~FtpPool() = default;

void FtpPool::Submit(Job job) {
  std::uint32_t error = Impl::Validate(job);
  if (impl_->cancelled) error = kErrCancelled;
  if (error != 0) return impl_->Refuse(job, error);
  impl_->queue.push_back(Impl::Waiting{std::move(job), 0});
}

std::vector<JobResult> FtpPool::Run(int maxWaitMs) { return impl_->Run(maxWaitMs); }
std::size_t FtpPool::Queued() const { return impl_->queue.size() + impl_->finished.size(); }
std::size_t FtpPool::Running() const { return static_cast<std::size_t>(impl_->Active()); }
int FtpPool::Connections() const { return impl_->limit; }
std::string FtpPool::Welcome() const { return impl_->welcome; }
void FtpPool::SetProgressHook(std::function<void(std::uint64_t, std::int64_t)> hook) {
  impl_->progressHook = std::move(hook);
}
void FtpPool::SetIdleHook(std::function<void()> hook) { impl_->idleHook = std::move(hook); }
void FtpPool::Cancel() { impl_->Cancel(); }
bool FtpPool::Cancelled() const { return impl_->cancelled; }

}  // namespace platform::inet

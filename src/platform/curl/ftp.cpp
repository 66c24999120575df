// FTP: login, single commands as quote entries, listings, transfers, raw commands.
//
// libcurl logs in and sends single commands; every request of it goes to the top folder with NOCWD
// ("ftp://host:port/%2F"), so libcurl never changes folder behind our back. The working folder is tracked
// here and each path is resolved against it. Data transfers (listings, downloads, uploads, raw commands
// with data) run on the same control connection through our own data connection (data.cpp).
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

// Cap on the bytes FtpFindFirstFile collects from a LIST; the text is held whole in memory before
// it is parsed.
constexpr std::size_t kListingLimit = 256u * 1024 * 1024;
// The same kind of cap for the data a raw command brings back in FtpCommand.
constexpr std::size_t kCommandDataLimit = 64u * 1024 * 1024;

// Filled by FtpFindFirstFile, so the lines the parser could not read stay available when no entry
// matched and there is no find handle to ask. Each thread sees only the lines of its own last
// search.
thread_local std::vector<std::string> lastRejectedLines;

// Marks the connection busy for the length of a call.
class BusyScope {
 public:
  // The destructor clears the flag on each way out, early returns and exceptions included. Acquire
  // must have checked the flag before: the scope itself sets it without looking.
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
  // A closed connection may still be found under its handle, so the flag is tested as well and
  // gives the same error as an unknown handle.
  if (!connection || connection->closed) {
    Fail(kErrInvalidHandle);
    return nullptr;
  }
  if (connection->service != kServiceFtp) {
    Fail(kErrIncorrectHandleState);
    return nullptr;
  }
  // A second call on the same connection, for instance from the session's callback during a
  // transfer, is turned away here instead of mixing its commands into the running dialogue.
  if (connection->busy) {
    Fail(kErrBusy);
    return nullptr;
  }
  CheckKeptConnection(*connection);
  return connection;
}

std::string Lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 0x7f have where char is signed.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> SplitList(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos) end = text.size();
    // Empty parts are dropped, so "a;;b" gives "a" and "b", and a text made of separators alone
    // gives an empty list.
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool ValidHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    // Rejects blanks, control characters and the characters that would end or reshape the host
    // part of a URL. Bracketed addresses fail too, because '[' and ']' are in the set.
    if (c <= ' ' || c == 0x7f || std::strchr("/\\?#@[]%", c)) return false;
  }
  return true;
}

std::function<bool()> CancelledFor(const Connection& connection) {
  // The function holds a reference to the connection, so it must not outlive it. Here it is only
  // handed to Drive, which runs while the caller still holds the connection.
  return [&connection] { return connection.closed || (connection.session && connection.session->closed); };
}

// Turns a failed request into the thread's last error. Negative server replies found in the
// dialogue let MapError blame the server, and only then is their text attached; local file errors
// carry the system's errno instead.
bool FailRequest(const Outcome& outcome) {
  std::string why = NegativeReplies(outcome.dialogue);
  std::uint32_t error = MapError(outcome, !why.empty());
  if (error == kErrFileWrite || error == kErrFileRead) return FailLocal(error, outcome.systemError);
  return Fail(error, error == kErrExtendedError ? why : std::string());
}

struct QuoteResult {
  Outcome outcome;
  std::vector<const Dialogue::Group*> replies;  // per command, null when it was not sent
};

// Commands as quote entries of one request (see QuoteStep), run to the end on the calling thread.
void RunQuote(Connection& connection, const std::vector<std::string>& commands, QuoteResult& result,
              std::size_t strict = 0) {
  QuoteStep step(connection, commands, result.outcome, strict);
  // When Start fails there is nothing to drive, but Finish still runs before the replies are read.
  if (step.Start()) Drive(step, CancelledFor(connection));
  step.Finish();
  result.replies = step.replies;
  // After a failed request nobody knows how many of its CWDs took effect. An empty serverCwd means
  // "unknown" and makes the next call that needs a folder send CWD again.
  if (result.outcome.code != CURLE_OK) connection.serverCwd.clear();
}

// One request whose last command's reply must fit accept (the first `strict` ones must work); sets the
// thread's result.
bool CommandRequest(Connection& connection, const std::vector<std::string>& commands, std::size_t strict,
                    const std::string& accept) {
  QuoteResult result;
  RunQuote(connection, commands, result, strict);
  if (result.outcome.code != CURLE_OK || result.outcome.cancelled) return FailRequest(result.outcome);
  // The verdict rests on the last reply, so commands must not be empty. The earlier CWDs are
  // covered by strict, which makes the request itself fail when one is refused.
  const Dialogue::Group* group = result.replies.back();
  if (!group) return Fail(kErrInternalError);
  std::string text = JoinLines(group->lines);
  // With accept "2" a 250 passes, while a 550 fails and its text becomes the extended error.
  if (!ReplyFits(LastReplyCode(group->lines), accept)) return Fail(kErrExtendedError, text);
  return Succeed();
}

// A line break inside an argument would end the command early and let the rest go to the server as
// a command of its own.
bool BadText(const std::string& text) { return text.empty() || util::HasLineBreakOrNul(text); }

void FillFindData(const listparse::Entry& entry, FindData& data) {
  data = FindData{};
  data.attributes = entry.isFolder ? 0x10u : 0x80u;
  // Times and sizes are 64-bit values split into two 32-bit halves. A size of 5368709120 bytes is
  // stored as high 1 and low 1073741824.
  std::uint64_t time = listparse::ToFileTime(entry.modified);
  data.lastWriteLow = static_cast<std::uint32_t>(time);
  data.lastWriteHigh = static_cast<std::uint32_t>(time >> 32);
  // A size that is not positive, such as one the listing did not give, is reported as 0 and not as
  // a huge unsigned number.
  std::uint64_t size = entry.size > 0 ? static_cast<std::uint64_t>(entry.size) : 0;
  data.sizeLow = static_cast<std::uint32_t>(size);
  data.sizeHigh = static_cast<std::uint32_t>(size >> 32);
  // Longer names are cut to leave room for the closing NUL. The cut counts bytes, so it may fall
  // inside a multi-byte character.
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
  // Without quotes the first word after the code is taken: "257 /home is current" gives "/home".
  // Position 4 is just past the three digits and their separator.
  if (open == std::string::npos) {
    std::size_t start = line.find_first_not_of(' ', 4);
    if (start == std::string::npos) return false;
    // When no space follows, find returns npos and the count becomes very large; substr then stops
    // at the end of the line, which is what is wanted.
    path = line.substr(start, line.find(' ', start) - start);
    return !path.empty();
  }
  path.clear();
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '"') {
      // A doubled quote adds one quote and skips its twin, a single one ends the path: 257 "/a""b"
      // ok gives /a"b.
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
  // The closing quote never came. The path may hold a partial text here, so callers must use it
  // only when the result is true.
  return false;
}

// Only the two lowest bits choose the type. Every value other than kTransferAscii there makes the
// callers use binary.
bool AsciiType(std::uint32_t flags) { return (flags & 3u) == kTransferAscii; }

// Runs a data transfer on the calling thread: first the commands it needs (folder, type, size, passive
// port; once more should a new login have put the server back in its entry folder), then the transfer.
// Byte counts go to the session's callback when context is non-zero. Sets the thread's result on failure.
bool RunData(Connection& connection, DataPlan& plan, DataJob& job, std::intptr_t context, Outcome& outcome) {
  // The source descriptor decides the direction: a job with fromFd set is an upload, all others
  // receive data.
  bool upload = job.fromFd >= 0;
  for (int attempt = 0;; ++attempt) {
    // Rebuilt in each round, because which CWD and TYPE commands can be left out depends on what
    // the connection knows about the server at that moment.
    BuildPrepare(connection, plan);
    QuoteResult result;
    RunQuote(connection, plan.commands, result);
    if (result.outcome.code != CURLE_OK || result.outcome.cancelled) return FailRequest(result.outcome);
    std::uint32_t error = 0;
    std::string reply;
    Judged judged = JudgePrepare(connection, plan, result.replies, result.outcome, error, reply);
    // Only the first round may be repeated. If a new login undoes the skipped commands a second
    // time, the call fails instead of looping; error is still 0 then, so it becomes
    // kErrInternalError.
    if (judged == Judged::Again && attempt == 0) continue;
    if (judged != Judged::Ok) return Fail(error != 0 ? error : kErrInternalError, reply);
    break;
  }
  job.port = plan.port;
  // The server's SIZE answer fills in only when the job has no expected size yet; -1 in the plan
  // means the size was not asked for or not given.
  if (job.expectedSize < 0 && plan.size >= 0) job.expectedSize = plan.size;
  Notifier notifier;
  notifier.connection = &connection;
  notifier.context = context;
  // The function refers to the notifier in this stack frame, so job.progress must not be called
  // once RunData has returned.
  job.progress = [&notifier, upload](std::int64_t total) {
    // With a zero context nobody wants byte counts, and the function only says whether to go on:
    // true continues, false stops the transfer.
    if (notifier.context == 0) return !notifier.Cancelled();
    // A total is reported only when it has grown past the last one reported. Otherwise a heartbeat
    // is sent, so the same count is not announced twice.
    bool moved = total > (upload ? notifier.reportedUp : notifier.reportedDown);
    if (!moved) return notifier.Heartbeat(upload);
    return upload ? notifier.Report(0, total) : notifier.Report(total, 0);
  };
  {
    // The inner scope ends the step before the outcome is judged, so whatever its destructor does
    // has happened by then.
    DataStep step(connection, job, outcome);
    Drive(step, CancelledFor(connection));
    step.Finish();
  }
  // Has to be set before FailRequest, because MapError only sees what is in the outcome.
  if (notifier.failed) outcome.callbackFailed = true;
  if (outcome.code != CURLE_OK || outcome.cancelled) return FailRequest(outcome);
  return true;
}

}  // namespace

// ---- shared with the pool ----

bool ReplyFits(int code, const std::string& accept) {
  // Codes below 100 are not FTP replies; this also covers 0, which stands for no readable code.
  // They fail even when accept is empty and any real reply would do.
  if (code < 100) return false;
  if (accept.empty()) return true;
  // accept is a set of first digits, not a code: 350 / 100 is 3, so it fits "3" or "23" but not
  // "2".
  return accept.find(static_cast<char>('0' + code / 100)) != std::string::npos;
}

std::string ProxyFor(const Session& session, const std::string& host, std::uint32_t service, bool secure) {
  return ProxyFor(session.accessType, session.proxy, session.bypass, host, service, secure);
}

// Proxy lists may name one proxy per scheme ("ftp=h:p http=h:p socks=h:p") or one for all; "<local>" in
// the bypass list sends host names without a dot direct, other bypass entries are name patterns.
std::string ProxyFor(std::uint32_t accessType, const std::string& proxyList, const std::string& bypass,
                     const std::string& host, std::uint32_t service, bool secure) {
  // An empty result means a direct connection. Only access type 3 looks at the proxy and bypass
  // lists at all.
  if (accessType != 3) return "";
  std::string lowerHost = Lower(host);
  for (const auto& entry : SplitList(bypass, " ;,\t")) {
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
  for (const auto& entry : SplitList(proxyList, " ;\t")) {
    std::size_t equals = entry.find('=');
    if (equals == std::string::npos || entry.find("://") < equals) {
      if (fallback.empty()) fallback = entry;
      continue;
    }
    std::string scheme = Lower(entry.substr(0, equals));
    std::string value = entry.substr(equals + 1);
    if (scheme == wanted && chosen.empty()) chosen = value;
    // An https request may use the http entry, but only as a fallback: an entry for https or socks
    // still wins. For each kind the first entry in the list counts.
    if (scheme == "http" && wanted == "https" && fallback.empty()) fallback = value;
    if (scheme == "socks" && socks.empty()) socks = value.find("://") == std::string::npos ? "socks4://" + value : value;
  }
  std::string proxy = !chosen.empty() ? chosen : (!socks.empty() ? socks : fallback);
  if (proxy.empty()) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

std::vector<std::string> CwdCommands(const std::string& folder) {
  // The usual case is one CWD with the full path. Callers read an empty list as "cannot be
  // expressed" and report kErrNameTooLong.
  if (LineFits("CWD", folder)) return {"CWD " + folder};
  // A folder whose path is too long for one line: from the top, one name at a time.
  std::vector<std::string> commands{"CWD /"};
  // Starts after the leading slash, so the folder must be absolute. If "/a/b" were too long for
  // one line, it would become "CWD /", "CWD a", "CWD b".
  std::size_t start = 1;
  while (start < folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    std::string name = folder.substr(start, slash - start);
    if (!name.empty()) {
      // A single name that does not fit cannot be split any further, so the commands gathered so
      // far are dropped as well.
      if (!LineFits("CWD", name)) return {};
      commands.push_back("CWD " + name);
    }
    start = slash + 1;
  }
  return commands;
}

bool LineFits(const std::string& verb, const std::string& argument) {
  // Counts the space after the verb and the two bytes of the line end: "CWD" with "/a" takes 3 + 1
  // + 2 + 2 = 8 bytes.
  return verb.size() + 1 + argument.size() + 2 <= kCommandLineLimit;
}

bool ShortForm(const std::string& verb, const std::string& path, std::string& folder, std::string& argument) {
  folder.clear();
  argument = path;
  // An empty folder tells the caller that the full path fits and no CWD is needed.
  if (LineFits(verb, path)) return true;
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  // A file directly in the root has its slash at 0, where substr would give an empty folder; that
  // would wrongly mean "no CWD needed".
  folder = slash == 0 ? "/" : path.substr(0, slash);
  argument = path.substr(slash + 1);
  // Fails for a path ending in a slash, for a last name that is itself too long, and for a folder
  // that CwdCommands cannot reach.
  return !argument.empty() && LineFits(verb, argument) && !CwdCommands(folder).empty();
}

bool ShortCommands(const std::string& verb, const std::string& path, std::vector<std::string>& commands,
                   std::size_t& strict) {
  commands.clear();
  strict = 0;
  std::string folder;
  std::string argument;
  if (!ShortForm(verb, path, folder, argument)) return false;
  if (!folder.empty()) commands = CwdCommands(folder);
  // strict counts the CWDs in front of the real command. They must work, otherwise the bare name
  // would be looked up in the wrong folder.
  strict = commands.size();
  commands.push_back(verb + " " + argument);
  return true;
}

bool RenameCommands(const std::string& from, const std::string& to, std::vector<std::string>& commands,
                    std::size_t& strict) {
  if (!ShortCommands("RNFR", from, commands, strict)) return false;
  // Here strict 0 means that RNFR took the full source path and no CWD is planned.
  if (strict == 0) {
    if (!LineFits("RNTO", to)) {
      // The target is long: go into the source's folder first after all.
      std::string folder = from.substr(0, std::max<std::size_t>(from.rfind('/'), 1));
      commands = CwdCommands(folder);
      if (commands.empty()) return false;
      strict = commands.size();
      commands.push_back("RNFR " + from.substr(from.rfind('/') + 1));
    } else {
      // The plain case: both full paths fit, so two commands do. In every case that succeeds, RNTO
      // is last and RNFR right before it, which FtpRenameFile relies on.
      commands.push_back("RNTO " + to);
      return true;
    }
  }
  // In the source's folder: the target by its bare name when it lies there, else by its full path.
  std::string folder = from.substr(0, std::max<std::size_t>(from.rfind('/'), 1));
  std::size_t slash = to.rfind('/');
  std::string toFolder = to.substr(0, std::max<std::size_t>(slash, 1));
  // With the server in "/a", renaming "/a/old" to "/a/new" sends "RNTO new". A target elsewhere
  // needs its full path, and if that does not fit the rename cannot be done.
  std::string target = toFolder == folder ? to.substr(slash + 1) : to;
  if (target.empty() || !LineFits("RNTO", target)) return false;
  commands.push_back("RNTO " + target);
  return true;
}

void BuildPrepare(const Connection& connection, DataPlan& plan) {
  plan.commands.clear();
  plan.cwdCount = 0;
  // The positions index both plan.commands and the replies that JudgePrepare gets; -1 marks a
  // command that was not planned.
  plan.typeAt = plan.sizeAt = plan.passiveAt = plan.restAt = -1;
  // Set below when a CWD or TYPE is left out because the connection is already in that state.
  // JudgePrepare needs it to notice that a new login made the omission wrong.
  plan.skipped = false;
  plan.port = 0;
  plan.refused.clear();
  plan.size = -1;
  if (!plan.folder.empty()) {
    // Sends the CWDs unless the server is known to be in the folder. With folder "/a", a new type
    // and a size wanted, the list is CWD, TYPE, SIZE, passive: cwdCount 1, typeAt 1, sizeAt 2,
    // passiveAt 3.
    if (connection.serverCwd != plan.folder) {
      plan.commands = CwdCommands(plan.folder);
      plan.cwdCount = plan.commands.size();
    } else {
      plan.skipped = true;
    }
  }
  if (connection.serverType != plan.type) {
    plan.typeAt = static_cast<int>(plan.commands.size());
    plan.commands.push_back(std::string("TYPE ") + plan.type);
  } else {
    plan.skipped = true;
  }
  // SIZE comes after TYPE because its answer depends on the transfer type in force.
  if (!plan.sizeOf.empty()) {
    plan.sizeAt = static_cast<int>(plan.commands.size());
    plan.commands.push_back("SIZE " + plan.sizeOf);
  }
  plan.passiveAt = static_cast<int>(plan.commands.size());
  plan.commands.push_back(PassiveCommand(connection));
  // REST holds only for the next command on some servers: nothing may come between it and the transfer.
  if (plan.rest >= 0) {
    plan.restAt = static_cast<int>(plan.commands.size());
    plan.commands.push_back("REST " + std::to_string(plan.rest));
  }
}

Judged JudgePrepare(Connection& connection, DataPlan& plan, const std::vector<const Dialogue::Group*>& replies,
                    const Outcome& outcome, std::uint32_t& error, std::string& reply) {
  // Skipped commands count on the connection they were skipped for; a new login undid them.
  if (outcome.freshConnection && plan.skipped) return Judged::Again;
  // Common exit for a refused command: the server's last reply and the verb go back to the caller.
  // A null group means the command was never sent, which is an internal error and not the
  // server's.
  auto refuse = [&](const Dialogue::Group* group) {
    error = kErrExtendedError;
    reply = group ? JoinLines(LastReply(group->lines)) : std::string();
    plan.refused = group ? group->verb : std::string();
    if (!group) error = kErrInternalError;
    return Judged::Failed;
  };
  for (std::size_t i = 0; i < plan.cwdCount; ++i) {
    const Dialogue::Group* group = replies[i];
    if (!group || LastReplyCode(group->lines) / 100 != 2) {
      // An earlier CWD of the chain may have worked, so the server can be anywhere on the way to
      // the folder.
      connection.serverCwd.clear();
      return refuse(group);
    }
  }
  // Recorded only once the whole chain has succeeded, and before the later checks: a refused TYPE
  // or passive command does not move the server back.
  if (plan.cwdCount > 0) connection.serverCwd = plan.folder;
  if (plan.typeAt >= 0) {
    const Dialogue::Group* group = replies[static_cast<std::size_t>(plan.typeAt)];
    if (!group || LastReplyCode(group->lines) / 100 != 2) return refuse(group);
    connection.serverType = plan.type;
  }
  if (plan.sizeAt >= 0) {
    const Dialogue::Group* group = replies[static_cast<std::size_t>(plan.sizeAt)];
    // A refused SIZE leaves the size unknown; the transfer command says the rest.
    if (group && LastReplyCode(group->lines) == 213) plan.size = SizeReply(group->lines);
  }
  const Dialogue::Group* passive = replies[static_cast<std::size_t>(plan.passiveAt)];
  plan.port = passive ? PassivePort(passive->lines) : 0;
  // Without a usable port there is nowhere to connect to, so port 0 is a refusal even when a reply
  // did arrive.
  if (plan.port == 0) return refuse(passive);
  if (plan.restAt >= 0) {
    // A server that will not restart there must not send the file from its start instead.
    const Dialogue::Group* group = replies[static_cast<std::size_t>(plan.restAt)];
    // 350 is the reply that accepts a restart point; any other code, even a positive one, stops
    // the transfer.
    if (!group || LastReplyCode(group->lines) != 350) return refuse(group);
  }
  return Judged::Ok;
}

std::int64_t SizeReply(const std::vector<std::string>& lines) {
  auto reply = LastReply(lines);
  // The number starts at position 4, after "213 ", so a line of four characters or fewer cannot
  // hold one.
  if (reply.empty() || reply.back().size() <= 4) return -1;
  const std::string& line = reply.back();
  std::size_t i = 4;
  while (i < line.size() && line[i] == ' ') ++i;
  // Something other than a digit gives -1, "unknown", and not 0, which would be a valid size.
  if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
  std::int64_t value = 0;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
    // Stops before the multiplication can overflow: at most 2^58 * 10 + 9, about 2.9e18, is
    // computed, below the limit of about 9.2e18.
    if (value > (std::int64_t{1} << 58)) return -1;
    value = value * 10 + (line[i] - '0');
  }
  return value;
}

void SetLoginOptions(Connection& connection, std::string& url) {
  SetCommonOptions(connection, true);
  // The URL text is handed back through the parameter, so the caller's string holds it for as long
  // as the login runs.
  url = PathUrl(connection, "/", true);
  curl_easy_setopt(connection.easy, CURLOPT_URL, url.c_str());
  // For a URL that ends in a slash libcurl would list the folder; with NOBODY it only logs in and
  // opens no data connection.
  curl_easy_setopt(connection.easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(connection.easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
}

std::uint32_t LoginFailure(const Outcome& outcome, std::string& text) {
  const auto& groups = outcome.dialogue.groups;
  auto isLogin = [](const std::string& verb) { return verb == "USER" || verb == "PASS" || verb == "ACCT"; };
  // The reason of a refused login starts at the reply to USER; without a login, the banner explains.
  text.clear();
  bool login = false;
  for (const auto& group : groups) {
    // From the first login command on, the replies to all later commands are gathered too, so a
    // text of several parts stays complete.
    if (isLogin(group.verb)) login = true;
    if (login) text += JoinLines(group.lines);
  }
  if (!login) text = JoinLines(groups.front().lines);
  // The server's words count as the reason when libcurl says the login was denied, when the last
  // reply is 400 or higher, or when libcurl could not make sense of the reply.
  bool explains = outcome.code == CURLE_LOGIN_DENIED || LastReplyCode(groups.back().lines) >= 400 ||
                  (outcome.code == CURLE_WEIRD_SERVER_REPLY && !text.empty());
  std::uint32_t error = MapError(outcome, explains && !text.empty());
  // For every other error, such as a failed connect, the collected text would be misleading and is
  // dropped.
  if (error != kErrExtendedError) text.clear();
  return error;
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
    // These texts end up in URLs or login commands, where a line break could start a command of
    // its own. Port 0 is allowed and means the default of the service.
    if (util::HasLineBreakOrNul(server) || util::HasLineBreakOrNul(user) || util::HasLineBreakOrNul(password) || port < 0 || port > 65535) {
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
    // With port 0, FTP gets 21, HTTP 80 and HTTP with kFlagSecure 443; a port given by the caller
    // always wins.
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
    // An HTTP connection does no network work here, so the handle says nothing about whether the
    // server can be reached.
    if (service == kServiceHttp) {
      Handle handle = Register(connection, sessionHandle);
      Succeed();
      return handle;
    }

    std::string url;
    SetLoginOptions(*connection, url);
    Transfer transfer;
    Outcome outcome;
    {
      BusyScope busy(*connection);
      outcome = Perform(*connection, transfer);
    }
    // The session may have been closed while the login ran. The result is then reported as
    // cancelled, even if the login itself worked.
    if (outcome.code != CURLE_OK || outcome.cancelled || session->closed) {
      std::string text;
      std::uint32_t error = outcome.cancelled || session->closed ? kErrCancelled : LoginFailure(outcome, text);
      Fail(error, text);
      return 0;
    }
    // The server's entry folder becomes the working folder. An entry path that is not absolute is
    // ignored and the connection keeps its default.
    if (!outcome.entryPath.empty() && outcome.entryPath[0] == '/') connection->cwd = ResolvePath("/", outcome.entryPath);
    Handle handle = Register(connection, sessionHandle);
    // The server's welcome text goes out as the text of the successful result.
    Succeed(connection->welcome);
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
    std::vector<std::string> commands = CwdCommands(target);
    if (commands.empty()) return Fail(kErrNameTooLong);
    // All commands but the last are strict, and the last one's reply must be 2xx. For a single CWD
    // strict is therefore 0.
    if (!CommandRequest(*connection, commands, commands.size() - 1, "2")) {
      connection->serverCwd.clear();
      return false;
    }
    // Both folders change only after the server agreed, so a refused CWD leaves the caller's
    // working folder as it was.
    connection->cwd = target;
    connection->serverCwd = target;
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
    // The server's own spelling of the folder; a CWD first puts it where we think it is (a reconnect or a
    // raw command may have moved it).
    QuoteResult result;
    std::size_t cwds = 0;
    for (int attempt = 0;; ++attempt) {
      std::vector<std::string> commands;
      // The CWD can be left out only while the server is known to be in the working folder; an
      // empty serverCwd never matches.
      bool skipped = connection->serverCwd == connection->cwd;
      if (!skipped) commands = CwdCommands(connection->cwd);
      cwds = commands.size();
      commands.push_back("PWD");
      result = QuoteResult{};
      RunQuote(*connection, commands, result);
      // Has to come before the look at freshConnection, because the replies of a failed request
      // are not usable.
      if (result.outcome.code != CURLE_OK || result.outcome.cancelled) return FailRequest(result.outcome);
      // A new login put the server back in its entry folder: the CWD left out is needed after all.
      if (!(skipped && result.outcome.freshConnection && attempt == 0)) break;
    }
    const Dialogue::Group* pwd = result.replies.back();
    if (!pwd) return Fail(kErrInternalError);
    std::string text = JoinLines(pwd->lines);
    std::string answer;
    if (LastReplyCode(pwd->lines) != 257 || !ParsePwdReply(pwd->lines, answer)) {
      return Fail(kErrExtendedError, text);
    }
    bool cwdOk = true;
    for (std::size_t i = 0; i < cwds; ++i) {
      // Stays true when no CWD was sent. If one was refused, PWD describes some other folder, and
      // the tracked one must not be replaced by it.
      cwdOk = cwdOk && result.replies[i] && LastReplyCode(result.replies[i]->lines) / 100 == 2;
    }
    // A path that does not start with a slash cannot be used to resolve other paths. The caller
    // still gets it as the answer, but the server's folder counts as unknown.
    if (cwdOk && !answer.empty() && answer[0] == '/') {
      connection->cwd = ResolvePath("/", answer);
      connection->serverCwd = connection->cwd;
    } else {
      connection->serverCwd.clear();
    }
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
    std::vector<std::string> commands;
    std::size_t strict = 0;
    if (!ShortCommands(verb, ResolvePath(connection->cwd, path), commands, strict)) return Fail(kErrNameTooLong);
    // The CWDs of the short form move the server away from the tracked folder. Clearing this first
    // keeps it right even when the command fails halfway.
    if (strict > 0) connection->serverCwd.clear();
    return CommandRequest(*connection, commands, strict, "2");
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
    std::vector<std::string> commands;
    std::size_t strict = 0;
    if (!RenameCommands(ResolvePath(connection->cwd, from), ResolvePath(connection->cwd, to), commands, strict)) {
      return Fail(kErrNameTooLong);
    }
    if (strict > 0) connection->serverCwd.clear();
    // RNTO only after the server accepted RNFR, and directly after it.
    std::vector<std::string> first(commands.begin(), commands.end() - 1);
    // "3" because RNFR is answered with an intermediate reply (350) when the source exists and the
    // server waits for the target.
    if (!CommandRequest(*connection, first, strict, "3")) return false;
    // The connection can be closed between the two requests, in which case RNTO must not be sent.
    if (connection->closed) return Fail(kErrCancelled);
    return CommandRequest(*connection, {commands.back()}, 0, "2");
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
    // The root is a folder and has no last name to fetch or store.
    if (target == "/") return Fail(kErrInvalidArgument);
    std::string native = fs::ToNative(local);
    struct stat info {};
    // lstat does not follow links, so a dangling link also counts as existing. This saves the
    // transfer; the job carries the same flag on for the moment the file is written.
    if (failIfExists && ::lstat(native.c_str(), &info) == 0) return FailLocal(kErrFileExists, EEXIST);
    DataPlan plan;
    std::string argument;
    if (!ShortForm("RETR", target, plan.folder, argument)) return Fail(kErrNameTooLong);
    plan.type = AsciiType(flags) ? 'A' : 'I';
    // Without a size from the caller, the server's SIZE is what the bytes are checked against.
    if (expectedSize <= 0) plan.sizeOf = argument;
    BusyScope busy(*connection);
    DataJob job;
    job.command = "RETR " + argument;
    job.toFile = native;
    job.failIfExists = failIfExists;
    Outcome outcome;
    if (!RunData(*connection, plan, job, context, outcome)) return false;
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
    DataPlan plan;
    std::string argument;
    if (!ShortForm("STOR", target, plan.folder, argument)) return Fail(kErrNameTooLong);
    plan.type = AsciiType(flags) ? 'A' : 'I';
    std::string native = fs::ToNative(local);
    // Opened before any command goes to the server, so a missing local file is reported without
    // touching the remote one.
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
    DataJob job;
    job.command = "STOR " + argument;
    // The descriptor stays owned by this function: the job borrows it, and it is closed after
    // RunData returns.
    job.fromFd = fd;
    Outcome outcome;
    bool ok = RunData(*connection, plan, job, context, outcome);
    ::close(fd);
    // On failure RunData has already set the error, which a second call here would overwrite.
    return ok ? Succeed() : false;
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
    std::vector<std::string> commands;
    std::size_t strict = 0;
    if (!ShortCommands("SIZE", target, commands, strict)) {
      Fail(kErrNameTooLong);
      return 0;
    }
    if (strict > 0) connection->serverCwd.clear();
    bool type = connection->serverType != 'I';
    // Goes after the CWDs, directly before SIZE. strict is not raised, so a server that refuses
    // TYPE still gets the SIZE command. With a short path the list is "TYPE I", "SIZE /a/f".
    if (type) commands.insert(commands.begin() + static_cast<std::ptrdiff_t>(strict), "TYPE I");
    QuoteResult result;
    RunQuote(*connection, commands, result, strict);
    if (result.outcome.code != CURLE_OK || result.outcome.cancelled) {
      FailRequest(result.outcome);
      return 0;
    }
    // After the insertion, index strict is the TYPE reply. The new type is remembered only if the
    // server accepted it, so later transfers do not skip a TYPE they need.
    if (type && result.replies[strict] && LastReplyCode(result.replies[strict]->lines) / 100 == 2) {
      connection->serverType = 'I';
    }
    const Dialogue::Group* group = result.replies.back();
    if (!group) {
      Fail(kErrInternalError);
      return 0;
    }
    std::string text = JoinLines(group->lines);
    std::int64_t value = LastReplyCode(group->lines) == 213 ? SizeReply(group->lines) : -1;
    // Covers both a refusal and a 213 without a readable number; in either case the server's text
    // is the explanation.
    if (value < 0) {
      Fail(kErrExtendedError, text);
      return 0;
    }
    // The object holds just the path and the size, enough for FtpGetFileSize; no data connection
    // is opened.
    auto file = std::make_shared<FileObject>();
    file->remote = target;
    file->size = static_cast<std::uint64_t>(value);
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
    // This value is also the low half of some real sizes, such as 4294967295 bytes, so callers
    // have to look at the last error, which a success resets.
    return 0xFFFFFFFFu;
  }
  if (sizeHigh) *sizeHigh = static_cast<std::uint32_t>(file->size >> 32);
  Succeed();
  return static_cast<std::uint32_t>(file->size);
}

Handle FtpFindFirstFile(Handle handle, const std::string& pattern, FindData* data, std::uint32_t /*flags*/,
                        std::intptr_t context) {
  try {
    // Cleared before any check, so a call that fails early does not leave the lines of an older
    // search behind.
    lastRejectedLines.clear();
    auto connection = Acquire(handle);
    if (!connection) return 0;
    if (util::HasLineBreakOrNul(pattern) || !data) {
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
    // These patterns skip the name match, so "*.*" also returns names without a dot.
    bool all = names.empty() || names == "*" || names == "*.*";
    BusyScope busy(*connection);
    // CWD to the folder, then a bare LIST (some console servers list the working folder whatever LIST's
    // argument), in binary type: the lines come as the server sent them and the parser splits them.
    if (CwdCommands(folder).empty()) {
      Fail(kErrNameTooLong);
      return 0;
    }
    DataPlan plan;
    plan.folder = folder;
    plan.type = 'I';
    std::string listing;
    DataJob job;
    job.command = "LIST";
    job.toString = &listing;
    job.stringLimit = kListingLimit;
    Outcome outcome;
    const bool ran = RunData(*connection, plan, job, context, outcome);
    // The listing's CWD moved the server: the working folder follows it, so a relative path (and PWD) names
    // what the server now takes it for.
    if (connection->serverCwd == folder) connection->cwd = folder;
    if (!ran) return 0;
    std::string text;
    for (const auto& group : outcome.dialogue.groups) {
      // The listing's final reply stays readable (the console puts its free space there).
      if (group.verb == "LIST") text = JoinLines(LastReply(group.lines));
    }

    auto parsed = listparse::ParseListing(listing, util::DateTime::Now());
    auto find = std::make_shared<FindObject>();
    // Copied for the handle first; the next line moves the lines away into the thread's own list.
    find->rejected = parsed.rejected;
    lastRejectedLines = std::move(parsed.rejected);
    for (const auto& entry : parsed.entries) {
      if (!all && !util::WildcardMatch(entry.name, names)) continue;
      FindData record;
      FillFindData(entry, record);
      find->entries.push_back(record);
    }
    if (find->entries.empty()) {
      // Nothing matched, so no handle is made. The text of the LIST reply and the rejected lines
      // can still be read.
      SetResult(kErrNoMoreFiles, text);
      return 0;
    }
    *data = find->entries[0];
    // Entry 0 has just been given out through data, so InternetFindNextFile goes on with the
    // second one.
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
  // The entries were all read when the search began, so going on never contacts the server and
  // works while the connection is busy.
  if (find->next >= find->entries.size()) return Fail(kErrNoMoreFiles);
  *data = find->entries[find->next++];
  return Succeed();
}

std::vector<std::string> FtpFindRejectedLines(Handle handle) {
  auto find = FindAs<FindObject>(handle, Kind::Find);
  if (!find || find->closed) return {};
  return find->rejected;
}

std::vector<std::string> FtpLastRejectedLines() { return lastRejectedLines; }

bool FtpCommand(Handle handle, bool expectResponse, std::uint32_t flags, const std::string& command,
                std::intptr_t context, Handle* dataHandle) {
  try {
    // Set before the checks, so the caller finds 0 and not an old handle after any failure.
    if (dataHandle) *dataHandle = 0;
    auto connection = Acquire(handle);
    if (!connection) return false;
    if (BadText(command) || command.find_first_not_of(' ') == std::string::npos) return Fail(kErrInvalidArgument);
    // The whole command is passed as the verb with no argument. The space that LineFits adds makes
    // the limit one byte stricter than needed.
    if (!LineFits(command, "")) return Fail(kErrNameTooLong);
    BusyScope busy(*connection);
    if (!expectResponse) {
      QuoteResult result;
      RunQuote(*connection, {command}, result);
      // A raw command may move the server's folder or change its type.
      connection->serverCwd.clear();
      // 0 matches neither 'A' nor 'I', so the next transfer sends TYPE again. Both resets come
      // before the error checks, because a failed command may have taken effect too.
      connection->serverType = 0;
      if (result.outcome.code != CURLE_OK || result.outcome.cancelled) return FailRequest(result.outcome);
      const Dialogue::Group* group = result.replies[0];
      if (!group) return Fail(kErrInternalError);
      std::string text = JoinLines(group->lines);
      int code = LastReplyCode(group->lines);
      // Unlike the path commands this takes 1xx and 3xx as success, so a caller can send the first
      // half of a pair such as RNFR.
      if (code == 0 || code >= 400) return Fail(kErrExtendedError, text);
      return Succeed(text);
    }
    // A command with data (LIST, NLST, ...) runs in the working folder over a passive data connection.
    DataPlan plan;
    plan.folder = connection->cwd;
    plan.type = AsciiType(flags) ? 'A' : 'I';
    auto data = std::make_shared<DataObject>();
    DataJob job;
    job.command = command;
    // The job writes straight into the object's buffer; the shared pointer held here keeps it
    // alive until the transfer ends and the handle takes over.
    job.toString = &data->bytes;
    job.stringLimit = kCommandDataLimit;
    Outcome outcome;
    if (!RunData(*connection, plan, job, context, outcome)) return false;
    std::string text;
    for (const auto& group : outcome.dialogue.groups) {
      // Compared in redacted form, as the dialogue's command texts are matched that way, to pick
      // out the reply to this command from those of the preparation.
      if (group.command == Redact(command)) text = JoinLines(group.lines);
    }
    Handle handleOut = Register(data, handle);
    if (dataHandle) *dataHandle = handleOut;
    return Succeed(text);
  } catch (...) {
    return Fail(kErrInternalError);
  }
}

}  // namespace platform::inet

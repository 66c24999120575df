#pragma once
// Internals of the internet service over libcurl: the handle table, the objects behind handles, the
// thread's last error and reply text, and the steps a call is made of: libcurl requests (login, single
// commands, HTTP) and the FTP data transfers we run ourselves on the control connection libcurl opened.
#include <curl/curl.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/internet.h"
#include "util/console_path.h"

namespace platform::inet::detail {

enum class Kind { Session, Connection, Find, File, Data, Request };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const Kind kind;
  Handle handle = 0;
  Handle parent = 0;
  // Set by InternetCloseHandle; a call running on the object sees it and gives up (kErrCancelled).
  std::atomic<bool> closed{false};
};

struct Session : Object {
  Session() : Object(Kind::Session) {}
  std::string agent;
  std::uint32_t accessType = 1;
  std::string proxy;
  std::string bypass;
  StatusCallback callback;
};

struct Connection : Object {
  Connection() : Object(Kind::Connection) {}
  ~Connection() override;

  std::shared_ptr<Session> session;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // runs the easy handle; holds the control connection between calls
  std::uint32_t service = kServiceFtp;
  std::uint32_t flags = 0;
  std::string host;  // as given (IPv6 literals without brackets)
  int port = 0;
  std::string user;
  std::string password;
  std::string proxy;  // the proxy this connection uses ("" = direct), fixed at connect
  std::string cwd = "/";        // the working folder as this client tracks it (no trailing slash but "/")
  bool busy = false;            // a call runs on the easy handle
  bool controlOpen = false;     // the last call left a control connection open (closing says QUIT)
  curl_socket_t controlSocket = CURL_SOCKET_BAD;  // that connection's socket while controlOpen
  // What the server's side of the open control connection is known to be in ("" / 0: not known).
  std::string serverCwd;
  char serverType = 0;          // 'I' or 'A'
  std::string welcome;          // banner and login replies of the last login on this connection
  bool needFresh = false;       // the next request must not use the control connection libcurl keeps
};

struct FindObject : Object {
  FindObject() : Object(Kind::Find) {}
  std::vector<FindData> entries;
  std::vector<std::string> rejected;  // the listing's lines the parser could not read
  std::size_t next = 0;
};

struct FileObject : Object {
  FileObject() : Object(Kind::File) {}
  std::string remote;
  std::uint64_t size = 0;
};

// Readable bytes: the data of a raw command, or an HTTP response body.
struct DataObject : Object {
  explicit DataObject(Kind k = Kind::Data) : Object(k) {}
  std::string bytes;
  std::size_t offset = 0;
};

struct RequestObject : DataObject {
  RequestObject() : DataObject(Kind::Request) {}
  std::shared_ptr<Connection> connection;
  std::string verb;
  std::string object;
  std::string version;
  std::string referrer;
  std::uint32_t flags = 0;
  std::intptr_t context = 0;
  bool sent = false;
  long status = 0;
};

// ---- handle table ----
Handle Register(const std::shared_ptr<Object>& object, Handle parent);
std::shared_ptr<Object> Find(Handle handle);
template <typename T>
std::shared_ptr<T> FindAs(Handle handle, Kind kind) {
  auto object = Find(handle);
  if (!object || object->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}

// ---- thread state ----
void SetResult(std::uint32_t error, std::string reply = {});
bool Fail(std::uint32_t error, std::string reply = {});  // SetResult, then false
bool Succeed(std::string reply = {});                     // SetResult(0, reply), then true
// A local file failure (kErrFileWrite, kErrFileRead, ...) with the system's error number; then false.
bool FailLocal(std::uint32_t error, int systemError);
void EnsureGlobalInit();

// ---- text helpers ----
std::string EncodePath(const std::string& path);  // every byte but "/" and unreserved as %XX
// Joins a path to the working folder and folds ".", ".." and empty parts; the result starts with "/"
// and has no trailing "/" (except the top folder itself).
std::string ResolvePath(const std::string& cwd, const std::string& path);

// ---- steps: what a call is made of, driven by one loop (a call's own, or a pool's for many) ----

class Step {
 public:
  virtual ~Step() = default;
  // Moves on as far as it can without waiting; true once finished.
  virtual bool Advance() = 0;
  // Adds what the step waits for to fds; returns the longest wait (ms) before Advance must run anyway.
  virtual int Wants(std::vector<pollfd>& fds) = 0;
  // Stops at once (cancelled); the next Advance returns true.
  virtual void Abort() = 0;
};

// Runs a step on the calling thread to its end. Every 250 ms the thread's pending window events run
// (platform::events::ProcessPending); cancelled() is asked before every turn, also right after such a
// pump, and a true answer aborts the step at once. Returns false when cancelled.
bool Drive(Step& step, const std::function<bool()>& cancelled);
// Lets the thread's pending window events run, whatever they throw.
void PumpWindowEvents();

// The server dialogue of one request: what was sent, each command followed by its reply lines. The first
// group (empty command) holds what came before any command: the banner.
struct Dialogue {
  struct Group {
    std::string command;  // as sent, PASS arguments replaced by "****"
    std::string verb;     // first word, upper case
    std::vector<std::string> lines;  // reply lines without CR LF
  };
  std::vector<Group> groups{1};
  std::size_t bytes = 0;
  void Command(const std::string& shown);           // opens the group of a command sent
  void Line(std::string line);                      // a reply line to the newest group (within a limit)
};

// Reply lines joined, each ended by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);
// The three-digit code of the last complete reply in the lines, 0 when none.
int LastReplyCode(const std::vector<std::string>& lines);
// The lines of the last complete reply (a multi-line reply whole).
std::vector<std::string> LastReply(const std::vector<std::string>& lines);
// Lines of the groups whose reply was negative (4xx, 5xx): why a request failed.
std::string NegativeReplies(const Dialogue& dialogue);
// The same without what came before the negative reply in its group (a transfer's "150", the "331" before a
// "530"): the refusing replies alone.
std::string RefusingReplies(const Dialogue& dialogue);
// The command (verb) of the last group that ended with a negative reply; "" when none did.
std::string RefusingVerb(const Dialogue& dialogue);
// A sent line with its secrets replaced ("PASS ****").
std::string Redact(const std::string& line);
void TraceLine(const char* prefix, const std::string& line);

// Byte counts of a running transfer to the session's status callback, as deltas (41 for bytes received;
// 30 then 31 for bytes sent). A zero-byte report now and then during a stall lets the caller's window
// events run.
struct Notifier {
  Connection* connection = nullptr;
  std::intptr_t context = 0;  // 0: nothing is reported
  const std::atomic<bool>* alsoClosed = nullptr;
  std::int64_t reportedDown = 0;
  std::int64_t reportedUp = 0;
  bool failed = false;  // the callback threw
  bool Cancelled() const;
  // Reports the totals; false when the call must stop (cancelled, or the callback failed).
  bool Report(std::int64_t down, std::int64_t up);
  bool Heartbeat(bool upload);
};

// ---- libcurl requests ----

struct Transfer {
  std::string* toString = nullptr;  // the body (HTTP), up to stringLimit bytes
  std::size_t stringLimit = 0;
  std::intptr_t context = 0;  // non-zero: byte counts go to the session's status callback
  const std::atomic<bool>* alsoClosed = nullptr;  // a further handle whose closing cancels (a request)
};

struct Outcome {
  CURLcode code = CURLE_OK;
  bool cancelled = false;    // the connection or its session was closed during the call
  bool writeFailed = false;  // the local file could not be written
  bool readFailed = false;   // the local file could not be read
  bool callbackFailed = false;
  bool tooLarge = false;     // the string sink hit its limit
  bool stalled = false;      // no byte moved for the stall limit
  bool fileCreated = false;  // the local file was opened (created or truncated)
  bool dropped = false;      // the control connection was given up
  bool freshConnection = false;  // the request logged in anew (the server's folder and type are its defaults)
  bool dataConnectFailed = false;  // our data connection could not be opened (the control connection is fine)
  int systemError = 0;       // errno of a local file failure
  int connectErrno = 0;      // errno of a failed connect (ECONNREFUSED; EADDRNOTAVAIL when out of ports)
  std::int64_t bytes = 0;    // data bytes moved
  Dialogue dialogue;
  std::string entryPath;     // the folder the login ended in (FTP)
  long responseCode = 0;
};

// One libcurl request on a connection's easy handle, run on the connection's own multi handle: the
// caller sets the request's own options first, Start adds the common ones (callbacks, trace), Finish
// fills the outcome and resets the easy handle. Notes in controlOpen whether the control connection
// stays open.
class CurlStep : public Step {
 public:
  CurlStep(Connection& connection, Transfer& transfer, Outcome& outcome);
  ~CurlStep() override;
  CurlStep(const CurlStep&) = delete;
  CurlStep& operator=(const CurlStep&) = delete;
  bool Start();
  bool Advance() override;
  int Wants(std::vector<pollfd>& fds) override;
  void Abort() override;
  void Finish();
  struct Run;

 private:
  std::unique_ptr<Run> run_;
  bool added_ = false;
  bool done_ = false;
  bool aborted_ = false;
  bool finished_ = false;
  int idleTurns_ = 0;
  CURLcode result_ = CURLE_OK;
};

// A request run to its end on the calling thread (Drive), cancelled when the connection, its session or
// transfer.alsoClosed is closed meanwhile.
Outcome Perform(Connection& connection, Transfer& transfer);
// Gives up the open FTP control connection at once, saying nothing: the next request opens a new one.
void DropControlConnection(Connection& connection);
// Gives up the kept control connection when the server closed it meanwhile (or sent what nobody asked
// for): before a call decides what it needs to send.
void CheckKeptConnection(Connection& connection);
// Says QUIT on an open FTP control connection and waits briefly for the reply (window events keep
// running); opens no new connection.
void CloseControlConnection(Connection& connection);
// Sets the common options for an FTP request; the caller adds URL-specific ones before Perform.
void SetCommonOptions(Connection& connection, bool connecting);
// The base URL of the connection ("ftp://host:port", "http://host:port").
std::string BaseUrl(const Connection& connection, const char* scheme);
// The URL of an absolute remote path; a folder URL ends with "/".
std::string PathUrl(const Connection& connection, const std::string& absolute, bool folder);
// The last error for a failed request, from the libcurl code and what the server said.
std::uint32_t MapError(const Outcome& outcome, bool replyExplains);

// "*"-quote commands on a request without transfer: libcurl keeps the connection whatever the server
// answers, and the replies are judged by the caller. Sends nothing else on a live connection. The first
// `strict` commands go without the "*": a refusal of one ends the request (and libcurl then drops the
// connection) before anything after it is sent.
class QuoteStep : public Step {
 public:
  QuoteStep(Connection& connection, std::vector<std::string> commands, Outcome& outcome, std::size_t strict = 0);
  ~QuoteStep() override;
  QuoteStep(const QuoteStep&) = delete;
  QuoteStep& operator=(const QuoteStep&) = delete;
  bool Start();
  bool Advance() override { return curl_.Advance(); }
  int Wants(std::vector<pollfd>& fds) override { return curl_.Wants(fds); }
  void Abort() override { curl_.Abort(); }
  void Finish();
  // The reply group of each command, null for one that was not sent.
  std::vector<const Dialogue::Group*> replies;

 private:
  Connection& connection_;
  std::vector<std::string> commands_;
  std::size_t strict_ = 0;
  Outcome& outcome_;
  Transfer transfer_;
  CurlStep curl_;
  curl_slist* list_ = nullptr;
  std::string url_;
};

// ---- FTP data transfers of our own ----
// libcurl 7.88 reads every listing in ASCII type and turns each CR into a line end, and it waits for a
// transfer's last reply without letting anything else run. So the transfer command goes out on the
// control connection libcurl opened (between two of its requests, when it waits for nothing), the data
// connection is ours (through the connection's proxy when it has one), and so are the replies to it.

struct DataJob {
  std::string command;  // "LIST", "RETR /a/b", "STOR name" (without CR LF)
  int port = 0;         // the passive port the server opened
  // Downloads: into a string, or into a native file opened at the first byte (created empty at the end
  // when no byte came).
  std::string* toString = nullptr;
  std::size_t stringLimit = 0;
  std::string toFile;
  bool failIfExists = false;
  // toFile holds the bytes before a restart point already: what comes is appended, nothing is truncated.
  bool appendToFile = false;
  // A download that fails leaves what it wrote in toFile (else the file it made is removed).
  bool keepFile = false;
  // Uploads: from this file.
  int fromFd = -1;
  // Every block of a file's bytes as it passes: written (downloads; none written without toFile) or read
  // (uploads).
  std::function<void(const char* data, std::size_t size)> passed;
  std::int64_t expectedSize = -1;  // >= 0: fewer or more bytes fail the transfer
  // Byte totals as they move, and now and then during a stall; false stops the transfer.
  std::function<bool(std::int64_t bytes)> progress;
  // A stall (no byte and no reply for the stall limit) leaves the control connection open for the caller,
  // who asks it whether the server still answers (ProbeStep) and then gives it up.
  bool probeOnStall = false;
};

class DataStep : public Step {
 public:
  DataStep(Connection& connection, DataJob& job, Outcome& outcome);
  ~DataStep() override;
  DataStep(const DataStep&) = delete;
  DataStep& operator=(const DataStep&) = delete;
  bool Advance() override;
  int Wants(std::vector<pollfd>& fds) override;
  void Abort() override;
  // Closes what is open, removes a file left by a failed download, gives up the control connection when
  // the transfer's last reply never came; fills the outcome.
  void Finish();
  // The server took the transfer command (its 1xx reply came) and the transfer has not ended.
  bool Transferring() const;
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Whether the server still answers on a control connection whose transfer stalled: NOOP, then any complete
// reply within the wait (the stalled transfer's late reply counts as well). Sends nothing else; the
// connection is in doubt afterwards whatever came, and the caller gives it up.
class ProbeStep : public Step {
 public:
  ProbeStep(Connection& connection, std::chrono::milliseconds wait);
  bool Advance() override;
  int Wants(std::vector<pollfd>& fds) override;
  void Abort() override { done_ = true; }
  bool Answered() const { return answered_; }

 private:
  Connection& connection_;
  std::chrono::steady_clock::time_point deadline_;
  std::string line_ = "NOOP\r\n";
  std::size_t sent_ = 0;
  std::string partial_;  // the reply line being read
  bool trace_ = false;
  bool done_ = false;
  bool answered_ = false;
};

// ---- pieces shared by the calls and the pool (ftp.cpp) ----

// Command lines of at most this many bytes (CR LF included) reach every console server whole (one ends
// the session on a line over 283 bytes).
constexpr std::size_t kCommandLineLimit = 250;
bool LineFits(const std::string& verb, const std::string& argument);
// The CWDs that reach an absolute folder with short lines: one, or "CWD /" and one per name. Empty when a
// single name is too long.
std::vector<std::string> CwdCommands(const std::string& folder);
// "verb path" with a short line: the path itself (folder ""), or the folder to CWD to and the bare name.
// False when neither fits.
bool ShortForm(const std::string& verb, const std::string& path, std::string& folder, std::string& argument);
// The quote entries of "verb path": the verb on the path, or the CWDs into a long path's folder (strict:
// they must work before the verb on the bare name is sent, on the same connection) and the verb.
bool ShortCommands(const std::string& verb, const std::string& path, std::vector<std::string>& commands,
                   std::size_t& strict);
// RNFR then RNTO (directly after it); a long path: CWDs into the source's folder first (strict), the
// target as a bare name when it lies in the same folder. commands[strict] is the RNFR, the last one RNTO.
bool RenameCommands(const std::string& from, const std::string& to, std::vector<std::string>& commands,
                    std::size_t& strict);
// Whether a reply code fits an accept entry (the first digits allowed, "" any).
bool ReplyFits(int code, const std::string& accept);
// The size in a 213 reply, -1 when none.
std::int64_t SizeReply(const std::vector<std::string>& lines);
// The proxy a connection to host uses ("" direct), by the rules of InternetOpen's proxy and bypass lists.
std::string ProxyFor(std::uint32_t accessType, const std::string& proxyList, const std::string& bypass,
                     const std::string& host, std::uint32_t service, bool secure);
std::string ProxyFor(const Session& session, const std::string& host, std::uint32_t service, bool secure);
// The login request: options and URL (kept alive by the caller) on a fresh connection.
void SetLoginOptions(Connection& connection, std::string& url);
// The error code and reply text (only with kErrExtendedError) of a failed login.
std::uint32_t LoginFailure(const Outcome& outcome, std::string& text);

// The commands before a data transfer (the folder, the type, the size, the passive port), and what
// their replies said.
struct DataPlan {
  std::string folder;  // CWD here first ("" = anywhere)
  char type = 'I';
  std::string sizeOf;  // ask SIZE of this first ("" = not)
  std::int64_t rest = -1;  // >= 0: REST this offset, the last command before the transfer
  // Built by BuildPrepare:
  std::vector<std::string> commands;
  std::size_t cwdCount = 0;
  int typeAt = -1;
  int sizeAt = -1;
  int passiveAt = -1;
  int restAt = -1;
  bool skipped = false;  // a CWD or TYPE left out because the server already is there
  // Judged:
  int port = 0;
  std::int64_t size = -1;
  std::string refused;  // the command whose reply failed the plan ("CWD", "PASV", ...)
};
void BuildPrepare(const Connection& connection, DataPlan& plan);
enum class Judged { Ok, Again, Failed };
// Again: the request logged in anew, so what was left out must be sent after all (build and run again).
Judged JudgePrepare(Connection& connection, DataPlan& plan, const std::vector<const Dialogue::Group*>& replies,
                    const Outcome& outcome, std::uint32_t& error, std::string& reply);

// The passive port in a 227 (PASV) or 229 (EPSV) reply, 0 when none.
int PassivePort(const std::vector<std::string>& lines);
// The passive-mode command for the connection: EPSV over IPv6, else PASV.
std::string PassiveCommand(const Connection& connection);

}  // namespace platform::inet::detail

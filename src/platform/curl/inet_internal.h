#pragma once
// Internals of the internet service over libcurl: the handle table, the objects behind handles, the
// thread's last error and reply text, and the runner of one libcurl request on a connection.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/internet.h"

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
  bool typeUncertain = false;   // a raw command may have changed the transfer type behind libcurl
};

struct FindObject : Object {
  FindObject() : Object(Kind::Find) {}
  std::vector<FindData> entries;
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
bool HasControlBreak(const std::string& text);  // CR, LF or NUL
std::string EncodePath(const std::string& path);  // every byte but "/" and unreserved as %XX
// Joins a path to the working folder and folds ".", ".." and empty parts; the result starts with "/"
// and has no trailing "/" (except the top folder itself).
std::string ResolvePath(const std::string& cwd, const std::string& path);

// ---- one libcurl request on a connection ----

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
};

// Reply lines joined, each ended by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);
// The three-digit code of the last complete reply in the lines, 0 when none.
int LastReplyCode(const std::vector<std::string>& lines);
// The lines of the last complete reply (a multi-line reply whole).
std::vector<std::string> LastReply(const std::vector<std::string>& lines);

struct Transfer {
  // Sinks and sources of the body; at most one of each is set.
  std::string* toString = nullptr;
  std::size_t stringLimit = 0;
  std::string toFile;  // native path, opened at the first byte
  bool failIfExists = false;
  int fromFd = -1;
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
  bool fileCreated = false;  // toFile was opened (created or truncated)
  bool dropped = false;      // the control connection was given up (see Perform)
  int systemError = 0;       // errno of a local file failure
  Dialogue dialogue;
  std::string entryPath;     // the folder the login ended in (FTP)
  long responseCode = 0;
};

// Runs the connection's easy handle on its multi handle with the options already set by the caller
// plus the common ones (callbacks, timeouts, proxy, credentials, trace). The options are reset afterwards.
Outcome Perform(Connection& connection, Transfer& transfer, bool connecting = false);
// Runs the easy handle to its end on the connection's multi handle, with no options added; notes in
// controlOpen whether the connection stays open.
CURLcode RunToEnd(Connection& connection);
// Gives up the open FTP control connection at once, saying nothing: the next request opens a new one.
void DropControlConnection(Connection& connection);
// Sets the receive and send buffers of a transfer (large: fewer system calls per byte).
void SetTransferBuffers(CURL* easy);
// Says QUIT on an open FTP control connection, waiting briefly for the reply; opens no new connection.
void CloseControlConnection(Connection& connection);
// Sets the common options for an FTP request; the caller adds URL-specific ones before Perform.
void SetCommonOptions(Connection& connection, bool connecting);
// The base URL of the connection ("ftp://host:port", "http://host:port").
std::string BaseUrl(const Connection& connection, const char* scheme);
// The last error for a failed request, from the libcurl code and what the server said.
std::uint32_t MapError(const Outcome& outcome, bool replyExplains);

}  // namespace platform::inet::detail

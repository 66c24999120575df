#pragma once
// The internet client service: an FTP/HTTP client with sessions, connections and handles, modelled on the
// operations the FTP client object needs. Implemented over libcurl (platform/curl/). All calls are
// synchronous on the calling thread; progress and state notifications go to the session's status callback.
//
// Handles: 0 means none. Closing a handle while a call on it runs (from inside a status callback or a pumped
// window event) makes that call fail with kErrCancelled; the handle is released when the call returns.
// While any call waits on the network (connect, login, a reply, a transfer, the QUIT of a close), the
// calling thread's pending window events run every 250 ms (platform::events::ProcessPending), and a close
// done there ends the call within a few milliseconds.
// A call on a handle that is busy fails with kErrBusy and never re-enters the library.
// Local paths are in the program's notation (see platform/filesystem.h).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::inet {

using Handle = std::uintptr_t;

// Error codes (the thread's last error after each call).
constexpr std::uint32_t kErrNoMoreFiles = 18;          // listing: no (more) entries
constexpr std::uint32_t kErrInvalidHandle = 6;
constexpr std::uint32_t kErrTimeout = 12002;
constexpr std::uint32_t kErrExtendedError = 12003;      // the reason is in the last reply text
constexpr std::uint32_t kErrInternalError = 12004;
constexpr std::uint32_t kErrInvalidUrl = 12005;
constexpr std::uint32_t kErrNameNotResolved = 12007;
constexpr std::uint32_t kErrLoginFailure = 12015;
constexpr std::uint32_t kErrCancelled = 12017;          // the handle was closed while the call ran
constexpr std::uint32_t kErrIncorrectHandleState = 12019;
constexpr std::uint32_t kErrCannotConnect = 12029;
constexpr std::uint32_t kErrConnectionReset = 12031;
constexpr std::uint32_t kErrConnectionAborted = 12030;
constexpr std::uint32_t kErrInvalidArgument = 87;       // CR, LF or NUL in a path or command; nothing sent
constexpr std::uint32_t kErrNameTooLong = 206;          // a name or command too long for one command line; nothing sent
constexpr std::uint32_t kErrBusy = 12010;               // a call on this handle is already running
constexpr std::uint32_t kErrFileWrite = 29;             // the local file could not be written (disk full)
constexpr std::uint32_t kErrFileRead = 30;              // the local file could not be read
constexpr std::uint32_t kErrFileNotFound = 2;           // the local file to send does not exist
constexpr std::uint32_t kErrFileExists = 80;            // FtpGetFile with failIfExists: the local file exists
constexpr std::uint32_t kErrSecureFailure = 12175;      // TLS/certificate failure

// Status codes given to the callback.
constexpr std::uint32_t kStatusResolvingName = 10;
constexpr std::uint32_t kStatusNameResolved = 11;
constexpr std::uint32_t kStatusConnectingToServer = 20;
constexpr std::uint32_t kStatusConnectedToServer = 21;
constexpr std::uint32_t kStatusSendingRequest = 30;
constexpr std::uint32_t kStatusRequestSent = 31;
constexpr std::uint32_t kStatusResponseReceived = 41;
constexpr std::uint32_t kStatusClosingConnection = 50;
constexpr std::uint32_t kStatusConnectionClosed = 51;
constexpr std::uint32_t kStatusStateChange = 200;

constexpr std::uint32_t kServiceFtp = 1;
constexpr std::uint32_t kServiceHttp = 3;
constexpr std::uint32_t kFlagPassive = 0x08000000;
constexpr std::uint32_t kFlagSecure = 0x00800000;      // HTTPS
constexpr std::uint32_t kTransferAscii = 1;
constexpr std::uint32_t kTransferBinary = 2;

// (handle, context, status code, information, length in bytes). Text information is NUL-terminated; byte
// counts and states are a 32-bit value.
using StatusCallback = std::function<void(Handle, std::intptr_t, std::uint32_t, const void*, std::uint32_t)>;

// A listing entry as the find calls fill it.
struct FindData {
  std::uint32_t attributes = 0;     // 0x10 = folder
  std::uint32_t lastWriteLow = 0;   // file time (100 ns since 1601-01-01) of the server's civil time
  std::uint32_t lastWriteHigh = 0;
  std::uint32_t sizeHigh = 0;
  std::uint32_t sizeLow = 0;
  char name[260] = {};              // NUL-terminated bytes as the server sent them (up to 259)
};

struct Options {
  long connectTimeoutSeconds = 10;
  long stallSeconds = 60;           // a transfer moving no byte for this long fails with kErrTimeout
  std::string caFile;               // extra CA certificate file for HTTPS (verification stays on)
  bool debugLog = false;            // libcurl's protocol trace to stderr, PASS redacted
};
void SetOptions(const Options& options);
Options GetOptions();

std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);
// The reply lines of the last call on this thread, each ended by CR LF. After a connect: banner and login
// replies (after a refused login: from the reply to USER on). After FtpFindFirstFile: the listing's final
// reply. After FtpCommand: the command's replies. After a refusal (kErrExtendedError): the refusing
// replies. After any other successful call, and calls that send nothing: "".
std::string GetLastResponseInfo();
// The system's error number (errno: ENOSPC, EROFS, EACCES, ...) of the local file failure that made the last
// call on this thread fail (kErrFileWrite, kErrFileRead, kErrFileNotFound, kErrFileExists); 0 after any
// other result.
int GetLastSystemError();

// accessType: 1 direct, 3 through proxy (HTTP or SOCKS address; hosts in bypass, "<local>" = no dot, direct).
Handle InternetOpen(const std::string& agent, std::uint32_t accessType, const std::string& proxy,
                    const std::string& bypass, std::uint32_t flags);
void InternetSetStatusCallback(Handle session, StatusCallback callback);
// For FTP: logs in (passive mode by default). For HTTP: no network traffic until a request.
Handle InternetConnect(Handle session, const std::string& server, int port, const std::string& user,
                       const std::string& password, std::uint32_t service, std::uint32_t flags,
                       std::intptr_t context);
bool InternetCloseHandle(Handle handle);

bool FtpSetCurrentDirectory(Handle connection, const std::string& path);
bool FtpGetCurrentDirectory(Handle connection, std::string& path);
bool FtpCreateDirectory(Handle connection, const std::string& path);
bool FtpRemoveDirectory(Handle connection, const std::string& path);
bool FtpDeleteFile(Handle connection, const std::string& path);
bool FtpRenameFile(Handle connection, const std::string& from, const std::string& to);
// Fetches a remote file into a local file (overwritten unless failIfExists). Remote paths relative to the
// working folder or absolute. Progress: kStatusResponseReceived with byte deltas to the callback when
// context is non-zero. expectedSize > 0 lets the wrapper skip the size query.
bool FtpGetFile(Handle connection, const std::string& remote, const std::string& local, bool failIfExists,
                std::uint32_t attributes, std::uint32_t flags, std::intptr_t context,
                std::int64_t expectedSize = 0);
// Sends a local file; progress: kStatusSendingRequest / kStatusRequestSent with byte deltas.
bool FtpPutFile(Handle connection, const std::string& local, const std::string& remote, std::uint32_t flags,
                std::intptr_t context);
// Opens a remote file for reading its size: the handle, 0 on failure.
Handle FtpOpenFile(Handle connection, const std::string& remote, std::uint32_t access, std::uint32_t flags,
                   std::intptr_t context);
std::uint32_t FtpGetFileSize(Handle file, std::uint32_t* sizeHigh);

// Lists the working folder (pattern "*" or a name pattern matched by the client). Returns a find handle with
// the first entry in data, or 0 with kErrNoMoreFiles for an empty result. The listing's final reply (226 ...)
// stays readable through GetLastResponseInfo. The listing is read in binary type, as the server sent it.
Handle FtpFindFirstFile(Handle connection, const std::string& pattern, FindData* data, std::uint32_t flags,
                        std::intptr_t context);
bool InternetFindNextFile(Handle find, FindData* data);
// The lines of a listing that could not be read as entries (raw bytes, in server order, whatever the
// pattern): of the listing behind a find handle, and of the last FtpFindFirstFile on this thread whatever
// it returned (also 0 with kErrNoMoreFiles: a folder with refused lines only; empty after a failed call).
std::vector<std::string> FtpFindRejectedLines(Handle find);
std::vector<std::string> FtpLastRejectedLines();

// A raw command. With expectResponse the command opens a data connection and *dataHandle can be read with
// InternetReadFile.
bool FtpCommand(Handle connection, bool expectResponse, std::uint32_t flags, const std::string& command,
                std::intptr_t context, Handle* dataHandle);
bool InternetReadFile(Handle file, void* buffer, std::uint32_t size, std::uint32_t* read);

// HTTP: open a request on an HTTP connection, send it (headers, body), then read the body.
Handle HttpOpenRequest(Handle connection, const std::string& verb, const std::string& object,
                       const std::string& version, const std::string& referrer, std::uint32_t flags,
                       std::intptr_t context);
bool HttpSendRequest(Handle request, const std::string& headers, const std::string& body);

}  // namespace platform::inet

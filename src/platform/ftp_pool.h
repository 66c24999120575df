#pragma once
// Several FTP control connections to one server, driven together on the calling thread (libcurl's multi
// interface behind it). The sync hands it jobs -- list a folder, fetch a file, send a file, a few commands --
// and collects the results as they finish; nothing runs on another thread.
//
// Rules the implementation keeps:
// - At most Connections() jobs run at once, one per control connection. A server that refuses a further
//   connection or transfer ("421", a refused or unanswered connect while another connection works) lowers
//   the number for the rest of the pool's life; the job that met the refusal is queued again, not failed.
// - Connections open one at a time: a further one only after the one before it has logged in (one console
//   server mixes up two connections that arrive together). A new connection that gets no greeting, two
//   greetings, or a 503/530 before it has shown a sound reply, while another one is logged in with the same
//   login, is closed and tried again once, then counts as a refusal of a further connection (never as a
//   refused login).
// - A job never runs twice by itself, except once after its reused connection turned out to be dead
//   (servers drop idle connections silently), and a listing once more on a fresh connection after it
//   stalled while its server still answered (NOOP): a second stall fails that listing alone
//   (kErrTimeout, failedCommand "LIST", not connectionLost).
// - Paths are absolute console paths as the server spells them; CR, LF or NUL in a path or command fails
//   the job with kErrInvalidArgument and sends nothing. Command lines stay short: a long path is reached
//   with CWD and the bare name.
// - Listings: CWD to the folder, then a bare LIST (or MLSD for ListFacts), in binary type; the bytes come
//   back as sent.
// - Downloads are not checked against a size here: the caller compares bytes with what it expects.
// - Cancel() ends every running job at once (kErrCancelled) and opens no new connection afterwards.
// - Run() lets the window run its events (the idle hook) at least every 100 ms, also while a connect or a
//   reply is awaited, and more often while bytes move (at once when a transfer brings its first bytes).
// - Each connection keeps to its own jobs from the first command to the last (RNTO goes right after RNFR
//   on the same connection); a job's commands of one kind go out once per connection (TYPE, a CWD to the
//   folder the server is already in is left out).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/internet.h"

namespace platform::inet {

struct PoolOptions {
  std::string host;  // name or address; IPv6 without brackets
  int port = 21;
  std::string user;
  std::string password;
  std::string proxy;   // as InternetOpen takes it ("" = direct)
  std::string bypass;  // as InternetOpen takes it
  int connections = 2;  // wanted; clamped to 1..8
};

enum class JobKind {
  List,      // path = folder ("/dev_hdd0/x/" or without the slash); result: listing, finalReply
  // path = folder; as List, but by MLSD where the server's FEAT offers it and its answer is sound: result
  // listedBy "MLSD", facts (each entry's exact size and time), listing (the MLSD data). Wherever MLSD is not
  // offered, refused, cut short, stalled or looks odd (see ParseMlsd), the same job lists with LIST instead:
  // listedBy "LIST", listing as for List, no facts. FEAT goes out once, on the pool's first such job.
  ListFacts,
  Get,       // path = console file, local = file to write (program notation; created or truncated); with hash,
             // local may be "": the bytes are hashed as they arrive and kept nowhere
  Put,       // local = file to read, path = console file to write
  Commands,  // commands sent in order on one connection, e.g. {"MDTM /a/b"} or {"RNFR /a/.b.part", "RNTO /a/b"}
};

struct Job {
  JobKind kind = JobKind::List;
  std::uint64_t tag = 0;  // the caller's; given back in the result and to the progress hook
  std::string path;
  std::string local;
  std::vector<std::string> commands;
  // Commands: the first digits a reply may start with for the next command to be sent ("2", "3", "23");
  // one entry per command, "" = any reply. The job stops at the first reply that does not fit.
  std::vector<std::string> accept;
  // Get / Put: the content hash (platform/content_hash.h) of the bytes as they pass, in the result. With an
  // offset it is the hash of the whole file: its first offset bytes are read from the local file first.
  bool hash = false;
  // Get / Put: the transfer starts at this byte of the file (REST, the last command before RETR or STOR;
  // a server that does not answer it 350 fails the job, failedCommand "REST", and nothing moves).
  // Get: the local file must hold exactly these bytes (else kErrFileWrite, systemError EINVAL, nothing
  // sent); what arrives is appended to it, and a failure leaves it with what arrived.
  // Put: the local file is read from there on. Whether the server wrote the bytes at the offset is for the
  // caller to check (SIZE before and after): some servers append whatever REST said, some ignore it.
  std::int64_t offset = 0;
  // Put with an offset: APPE instead of REST and STOR.
  bool append = false;
  // Get: a download that fails leaves what arrived in the local file (without it the file is removed).
  bool keepPartial = false;
};

// An entry of a machine listing (MLSD), as the server stated it.
struct FactEntry {
  std::string name;        // bytes as sent
  bool isFolder = false;
  bool isLink = false;     // type=OS.unix=slink / symlink
  std::int64_t size = -1;  // -1: not stated (folders)
  // The modify= fact: its digits as sent, without a fraction ("20261123071605"; "202611230716" from the
  // console server that has no room for the seconds), and the time they state in the server's basis (the
  // standard says UTC; console servers write UTC or their local time: confirm with one MDTM).
  std::string modify;
  int precision = 0;  // 14: to the second, 12: to the minute; 0: no modify fact (a folder)
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Reads MLSD data into entries ("." and "..", type=cdir and pdir left out). False when it looks odd, and
// then none of it is to be trusted: a line without facts or name, a type not file, dir, cdir, pdir or a
// link, a file without size or without a modify= of 12 or 14 digits that make a real time, a folder with a
// modify= that is no time, a name holding "/" or listed twice, or a last line without its end.
bool ParseMlsd(const std::string& data, std::vector<FactEntry>& entries);

struct CommandReply {
  int code = 0;       // the reply's three-digit code, 0 when none came
  std::string text;   // its lines, each ended by CR LF
};

struct JobResult {
  std::uint64_t tag = 0;
  JobKind kind = JobKind::List;
  bool ok = false;
  std::uint32_t error = 0;  // one of the kErr* codes of internet.h when !ok
  std::string reply;        // the refusing reply (its lines) when error == kErrExtendedError; else ""
  // The command whose reply refused the job ("CWD", "LIST", "PASS", ...), or whose transfer stalled while
  // the server went on answering; "" otherwise.
  std::string failedCommand;
  bool connectionLost = false;  // the connection failed (connect, login, reset, time-out), not the job itself
  bool loginRefused = false;    // with connectionLost: the server refused the login (user or password)
  // List
  std::string listing;      // the listing's data as sent (binary): LIST, or for ListFacts what listedBy says
  std::string finalReply;   // the reply that ended the listing ("226 ...")
  int systemError = 0;      // errno of a local file failure (kErrFileWrite, kErrFileRead, kErrFileNotFound)
  // ListFacts
  std::string listedBy;     // "MLSD" or "LIST": the command whose data is in listing
  std::vector<FactEntry> facts;  // with "MLSD"
  // Get / Put: the bytes the file holds from its start on (an offset included): written to the local file /
  // sent. Also after a failure: a cut download with keepPartial or an offset leaves that many in the file.
  std::int64_t bytes = 0;
  std::string hash;         // with Job::hash, when ok: the hash of those bytes (platform::hash::kBytes)
  // Commands: one per command sent
  std::vector<CommandReply> replies;
};

class FtpPool {
 public:
  explicit FtpPool(const PoolOptions& options);
  ~FtpPool();  // closes every connection (QUIT, waiting at most the connect time-out)
  FtpPool(const FtpPool&) = delete;
  FtpPool& operator=(const FtpPool&) = delete;

  // Queues a job; jobs start in the order submitted as connections become free.
  void Submit(Job job);
  // Drives the connections until at least one job has finished or maxWaitMs passed; returns the finished
  // ones (possibly none). Returns at once when nothing is queued or running.
  std::vector<JobResult> Run(int maxWaitMs = 100);
  std::size_t Queued() const;   // submitted, not started (and results not yet given back by Run)
  std::size_t Running() const;  // started, not finished
  bool Idle() const { return Queued() == 0 && Running() == 0; }

  int Connections() const;  // the number that may run at once now (lowered by refusals)
  // The server's greeting and login replies of the first connection that logged in ("" before that).
  std::string Welcome() const;

  // Bytes moved by a running Get or Put: (tag, bytes so far, an offset included). Called from inside Run().
  void SetProgressHook(std::function<void(std::uint64_t tag, std::int64_t bytes)> hook);
  // Called from inside Run() at least every 100 ms (the window's pending events).
  void SetIdleHook(std::function<void()> hook);

  // Ends every running and queued job (results with kErrCancelled come from the next Run()), closes the
  // connections and opens none again.
  void Cancel();
  bool Cancelled() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::inet

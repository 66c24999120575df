#pragma once
// A leg's files carried out over the pool's connections: at most as many at once as there are connections,
// one slot each, each with one job running at a time; the leg's progress; and what both directions do with
// a file in flight (its start and end told to the host, a failure, the PC's copy checked against the plan).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/content_hash.h"
#include "platform/ftp_pool.h"
#include "sync/engine.h"
#include "sync/model.h"
#include "sync/send_protocol.h"
#include "util/messages.h"

namespace tsync {

class RunBook;

// A file on its way (one per connection at most); its jobs carry its tag: slot and generation.
struct InFlight {
  const PlanEntry* e = nullptr;
  std::uint64_t tag = 0;
  bool done = false;
  std::string local;         // the backup's file (program notation)
  std::string temp;          // a local file the bytes go to first; removed when it is left over
  std::string versionPlace;  // where the console's copy is kept
  std::int64_t pendingId = 0;
  bool conflict = false;  // said as a conflict: a copy it replaces is kept as a version of one
  bool parked = false;    // waits, out of its slot, for what its leg does next (a folder's listing)
  // What the host hears of it: what it does, the slot it moves in, the bytes it moved, how it ended.
  FileAction action = FileAction::Download;
  int slot = 0;
  std::int64_t moved = 0;
  FileEnd end = FileEnd::Done;
  InFlight() = default;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  virtual ~InFlight() = default;
};

// Console -> PC: a download, a comparison of both copies' bytes, or a console copy kept as a version.
struct Fetch : InFlight {
  const FetchWork* w = nullptr;
  using Kind = FetchWork::Kind;
  Kind kind = Kind::Copy;
  enum class Step { Mdtm, Get, Size, VersionGet } step = Step::Get;
  std::int64_t bytes = 0;
  std::int64_t expected = 0;
  std::optional<ConsoleTime> exactTime;
  std::int64_t exactAt = 0;  // when the console stated that time (the PC's clock)
  std::int64_t getFrom = 0;  // when the fetch began
  std::string hash;          // of the bytes fetched
  // A big file's part stays when the fetch is cut off (recorded, sync/partial.h); `from`: the byte the fetch
  // goes on from, a part's end.
  bool keepPart = false;
  std::int64_t from = 0;
  std::string join;  // the part's last bytes, fetched once more: what comes there must be the same
  bool afresh = false;  // the part could not be gone on from: this fetch starts at the first byte
  // The part's first `checked` bytes are synced and recorded; `check` has hashed them.
  std::int64_t checked = 0;
  platform::hash::Blake2b check;
};

// PC -> console, by the send protocol; the console's copy it replaces is fetched first where it says so.
struct Send : InFlight {
  const SendWork* w = nullptr;
  std::optional<SendProtocol> protocol;
  bool keeping = false;  // the console's copy is on its way into the versions folder
  bool partRecorded = false;  // a big file's send: its part on the console is recorded (sync/partial.h)
};

// One direction's files, as the runner starts them and hands them their results.
class Leg {
 public:
  virtual ~Leg() = default;
  virtual std::size_t Files() const = 0;
  virtual const PlanEntry& Entry(std::size_t i) const = 0;
  // The i-th file started in `slot` (done already when nothing was to move).
  virtual std::unique_ptr<InFlight> Begin(std::size_t i, std::uint64_t tag, int slot) = 0;
  virtual void OnResult(InFlight& t, const platform::inet::JobResult& r) = 0;
  // Its transfer has moved `bytes` (from the file's first on) so far.
  virtual void Moving(InFlight&, std::int64_t) {}
};

class LegRunner {
 public:
  RunBook& book;
  std::vector<std::unique_ptr<InFlight>> slots;
  std::vector<std::unique_ptr<InFlight>> parked;  // files out of their slots that wait for their leg
  std::vector<std::string> notCopied;  // the console stopped answering: files that did not start, for the leg to say
  std::uint64_t generation = 0;
  std::size_t outstanding = 0;  // jobs of the files in flight whose results are not in yet
  // The leg's direction, its bytes and those done, the bytes of the running transfers (by tag), and the
  // caption's word and text for the file last started.
  bool download = true;
  std::int64_t legBytes = 0;
  std::int64_t legDone = 0;
  std::unordered_map<std::uint64_t, std::int64_t> moving;
  std::string prefix;
  util::Message suffix;
  Leg* running = nullptr;  // the leg Run() carries out

  explicit LegRunner(RunBook& book) : book(book) {}

  // A leg begins: its direction and its bytes for the progress.
  void Start(bool download, std::int64_t bytes);
  // Carries out the leg's files (or a part of them).
  void Run(Leg& leg);
  // The file leaves its slot and waits in `parked` (its job results all in).
  void Park(InFlight& t);
  // The pool's progress hook: the bytes a running transfer has moved.
  void Progress(std::uint64_t tag, std::int64_t bytes);

  void Submit(InFlight& t, platform::inet::Job job);
  // From byte `from` on (appended to what localFile holds); keepPart: what came stays when it is cut off.
  void Get(InFlight& t, const std::string& remote, const std::string& localFile, std::int64_t from = 0,
           bool keepPart = false);
  // The file's start told to the host.
  void Started(InFlight& t, const PlanEntry& e, std::uint64_t tag, int slot, FileAction action, std::int64_t bytes);
  // The caption's word and line for the file now starting; the line is logged.
  void Caption(const char* word, util::Message line);
  void Moved(InFlight& t, std::int64_t bytes);
  void Finished(InFlight& t);
  void TaskFailed(InFlight& t, const util::Message& why);
  // Skipping: the PC's copy is not as the plan saw it (said with `shown`, how the file is named).
  void Skipped(InFlight& t, const util::Message& shown);

  // The PC's copy is still what the plan saw (a file written meanwhile is never replaced unseen).
  static bool LocalAsPlanned(const InFlight& t);

 private:
  // Why the PC's side is not as the plan saw it, in words.
  static const char* NotAsPlanned(const InFlight& t);
  // Starts files while slots are free; how many are in flight.
  void Fill(Leg& leg, std::size_t& next, std::size_t& inFlight);
  // The results the pool has now, each to its file; how many files are done with.
  std::size_t TakeResults(Leg& leg);
  void ShowProgress();
};

}  // namespace tsync

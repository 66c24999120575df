#include "sync/console_walk.h"

#include <deque>

#include "ftp/detail.h"
#include "ftp/error_reasons.h"
#include "platform/listparse.h"
#include "util/console_path.h"
#include "util/messages.h"
#include "util/text.h"

namespace tsync {
namespace inet = platform::inet;
using ftp::detail::Printable;

namespace {

constexpr int kMaxDepth = 64;

std::uint64_t Hash(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  return h ^ bytes.size();
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  return util::TrimNull(line);
}

}  // namespace

ConsoleWalk::ConsoleWalk(inet::FtpPool& pool, std::function<void(const WalkNote&)> note, std::uint64_t tagBase)
    : pool_(pool), note_(std::move(note)), tagBase_(tagBase) {}

std::string ConsoleWalk::ErrorText(const char* operation, const inet::JobResult& result, const std::string& host,
                                   int port) {
  std::string line = std::string(operation) + ": ";
  if (result.error == inet::kErrExtendedError && !result.reply.empty())
    line += Printable(FirstLine(result.reply));
  else
    line += "Error " + std::to_string(result.error);
  ftp::FailureContext context;
  context.systemError = result.systemError;
  context.host = host;
  context.port = port;
  context.command = result.failedCommand;
  return ftp::WithReason(line, context);
}

ConsoleWalkResult ConsoleWalk::Run(const std::vector<std::string>& roots, const std::function<bool()>& stop,
                                   const std::function<void(const std::string&)>& rootStarted) {
  ConsoleWalkResult out;
  struct Folder {
    std::string path;
    int depth = 0;
    std::int64_t parent = -1;  // index of the folder it was found in
    std::uint64_t hash = 0;
    std::int64_t probeFor = -1;  // a parent listed to tell a missing root from one that cannot be read
    std::string error;           // a root's failure, said when the probe cannot settle it
  };
  std::vector<Folder> folders;
  std::size_t running = 0;
  const std::uint64_t deleteTag = tagBase_ + (1ULL << 40);  // removals of leftovers share one tag range

  auto list = [&](std::string path, int depth, std::int64_t parent, std::int64_t probeFor = -1) {
    folders.push_back(Folder{std::move(path), depth, parent, 0, probeFor, {}});
    inet::Job job;
    job.kind = inet::JobKind::List;
    job.tag = tagBase_ + folders.size() - 1;
    job.path = folders.back().path;
    pool_.Submit(std::move(job));
    ++running;
  };
  auto fail = [&](const std::string& folder, const std::string& why, bool failure = true) {
    out.side.folders[folder] = Listed::Failed;
    if (!why.empty()) note_({util::Fill(TS_NOOP("Messages", "Failed %1: %2"), {Printable(folder), why}), failure});
  };

  for (const std::string& root : roots) {
    if (rootStarted) rootStarted(root);
    list(root, 0, -1);
  }

  bool stopping = false;
  bool listedAny = false;
  while (running > 0) {
    if (!stopping && stop && stop()) {
      stopping = true;
      out.cancelled = true;
      pool_.Cancel();
    }
    for (inet::JobResult& r : pool_.Run(100)) {
      if (r.tag >= deleteTag) {
        --running;
        continue;
      }
      if (r.tag < tagBase_ || r.tag - tagBase_ >= folders.size()) continue;
      --running;
      const std::size_t index = static_cast<std::size_t>(r.tag - tagBase_);
      const std::string folder = folders[index].path;
      if (folders[index].probeFor >= 0) {
        // A root that could not be listed: missing when its parent's complete listing lacks it.
        const Folder& root = folders[static_cast<std::size_t>(folders[index].probeFor)];
        const std::string name = root.path.substr(folder.size(), root.path.size() - folder.size() - 1);
        bool missing = false;
        if (r.ok) {
          const auto parsed = platform::listparse::ParseListing(r.listing, util::DateTime::Now());
          missing = parsed.rejected.empty();
          for (const auto& entry : parsed.entries)
            if (entry.name == name) missing = false;
        }
        if (missing) {
          out.side.folders[root.path] = Listed::Complete;
          out.entries[root.path] = 0;
          out.missing.push_back(root.path);
          note_({util::Fill(TS_NOOP("Messages", "%1 is not on the console"), {Printable(root.path)}), false});
        } else {
          fail(root.path, root.error);
        }
        continue;
      }
      if (!r.ok) {
        if (r.error == inet::kErrCancelled || stopping) {
          out.side.folders[folder] = Listed::Failed;
          continue;
        }
        if (r.connectionLost && !out.connectionLost) {
          // Waiting on each folder in turn would cost a time-out apiece: end the walk here.
          out.connectionLost = true;
          out.loginRefused = r.loginRefused;
          stopping = true;
          pool_.Cancel();
          if (!listedAny) {
            out.unreachable = r;  // one failure of the console, not one per folder
            out.side.folders[folder] = Listed::Failed;
            continue;
          }
        }
        if (folders[index].depth == 0 && !stopping && folder.size() > 1) {
          folders[index].error = ErrorText("FtpFindFirstFile", r);
          const std::string parent = folder.substr(0, folder.rfind('/', folder.size() - 2) + 1);
          list(parent, 0, -1, static_cast<std::int64_t>(index));
          continue;
        }
        fail(folder, ErrorText("FtpFindFirstFile", r));
        continue;
      }
      listedAny = true;
      out.lastReply = r.finalReply;
      folders[index].hash = Hash(r.listing);
      // A folder listing exactly like one it lies in is that folder again (a link, a server quirk).
      bool loop = false;
      for (std::int64_t up = folders[index].parent; up >= 0; up = folders[static_cast<std::size_t>(up)].parent)
        if (folders[static_cast<std::size_t>(up)].hash == folders[index].hash) loop = true;
      if (loop) {
        fail(folder, TS_NOOP("Messages", "it lists the same as a folder it lies in; not entered"), false);
        continue;
      }

      const platform::listparse::Result parsed = platform::listparse::ParseListing(r.listing, util::DateTime::Now());
      Listed listed = Listed::Complete;
      for (const std::string& line : parsed.rejected) {
        note_({util::Fill(TS_NOOP("Messages", "Failed %1: %2"),
                          {Printable(folder),
                           util::Fill(TS_NOOP("Messages", "cannot read the listing line \"%1\""), {Printable(line)})}),
               true});
        listed = Listed::Partial;
      }
      std::size_t count = 0;
      for (const platform::listparse::Entry& entry : parsed.entries) {
        const std::string& name = entry.name;
        if (name == "." || name == "..") continue;
        ++count;
        const std::string path = folder + name;
        if (name.find('/') != std::string::npos) {
          note_({util::Fill(TS_NOOP("Messages", "Skipping %1: %2"),
                            {Printable(path), TS_NOOP("Messages", "the name holds \"/\"")}),
                 false});
          continue;
        }
        if (!util::IsLocalName(name)) {
          note_({util::Fill(TS_NOOP("Messages", "Skipping %1: %2"),
                            {Printable(path), TS_NOOP("Messages", "the name cannot be a local file name")}),
                 true});
          if (entry.isFolder) out.side.folders[path + "/"] = Listed::Failed;
          out.side.unknown.insert(path);
          continue;
        }
        if (folder == "/" && name == ".tessaly") {
          note_({util::Fill(TS_NOOP("Messages", "Skipping %1: %2"),
                            {Printable(path), TS_NOOP("Messages", "the name is the backup's own")}),
                 false});
          continue;
        }
        if (entry.isLink) {
          note_({util::Fill(TS_NOOP("Messages", "Skipping %1: %2"),
                            {Printable(path), TS_NOOP("Messages", "a link on the console is not followed")}),
                 false});
          out.side.unknown.insert(path);
          continue;
        }
        if (entry.isFolder) {
          if (folders[index].depth + 1 > kMaxDepth) {
            fail(path + "/", TS_NOOP("Messages", "folders nested too deep"));
            continue;
          }
          if (!stopping) list(path + "/", folders[index].depth + 1, static_cast<std::int64_t>(index));
          else out.side.folders[path + "/"] = Listed::Failed;
          continue;
        }
        if (ftp::detail::IsPartName(name)) {
          // Left by an upload that never finished: never data; it goes.
          if (!stopping && !leaveLeftovers_) {
            inet::Job job;
            job.kind = inet::JobKind::Commands;
            job.tag = deleteTag + folders.size();
            job.commands = {"DELE " + path};
            job.accept = {""};
            pool_.Submit(std::move(job));
            ++running;
          }
          continue;
        }
        ConsoleFile file;
        file.size = entry.size;
        file.listedText = entry.dateText;
        file.listed = entry.modified;
        file.yearGiven = entry.yearGiven;
        file.secondsGiven = entry.secondsGiven;
        out.side.files[path] = std::move(file);
      }
      out.entries[folder] = count;
      out.side.folders[folder] = listed;
    }
  }
  return out;
}

}  // namespace tsync

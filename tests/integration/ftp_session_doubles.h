// Recording doubles for the FTP client's tests: the window callbacks, the event listener, and a scripted
// event source (pending events, tick clock, Escape key).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ftp/clsFTP.h"
#include "platform/events.h"
#include "util/datetime.h"

namespace ftptest {

// A copy of what one DirEntryAdded call passed in. The callback hands its arguments over by
// reference, so the values are stored here and later changes by the caller do not reach the
// record.
struct Entry {
  std::string filename;
  std::int64_t size = 0;
  util::DateTime date;
  bool isFind = false;
};

// Stands in for the window. Each kind of call goes to its own list in order of arrival, so the
// order between, say, a status text and a progress value is not kept. SvrPath and
// GetItemDescription answer with empty text, so the client gets no folder and no description from
// this window.
class RecordingWindow : public WindowCallbacks {
 public:
  std::vector<std::string> statuses;
  std::vector<float> progress;
  std::vector<Entry> entries;
  std::vector<std::string> treeNodes;
  int animations = 0;
  // Runs for each DirEntryAdded after it is recorded; may set cancelEntry or the client's CancelOperation.
  std::function<void(const Entry&, bool& cancelEntry)> onEntry;

  void UpdateStatus(const std::string& text) override { statuses.push_back(text); }
  void ShowProgress(float fraction) override { progress.push_back(fraction); }
  void EnableProgressBar(bool) override {}
  void AnimateGUI() override { ++animations; }
  void AddTreeNode(const std::string& path) override { treeNodes.push_back(path); }
  std::string SvrPath() override { return {}; }
  void DirEntryAdded(std::string& filename, std::int64_t& size, util::DateTime& modificationDate, bool& isFind,
                     bool& cancelEntry) override {
    // Recorded before the hook runs, so an entry the hook cancels is still in the list. The hook
    // gets a reference into the vector; it must not use that reference after causing another entry
    // to be added, since growth can move the elements.
    entries.push_back(Entry{filename, size, modificationDate, isFind});
    if (onEntry) onEntry(entries.back(), cancelEntry);
  }
  std::string GetItemDescription(const std::string&) override { return {}; }
  // "failed <path>: <reason>" or "skipped <path>: <reason>", one per entry the engine left out.
  std::vector<std::string> skipped;
  void EntrySkipped(const std::string& path, const std::string& reason, bool failed) override {
    skipped.push_back((failed ? "failed " : "skipped ") + path + ": " + reason);
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.filename);
    return out;
  }
};

// Every event as one line: "Name(arg, arg)".
class RecordingEvents : public clsFTPEvents {
 public:
  std::vector<std::string> log;

  void ServerConnected(const std::string& a) override { log.push_back("ServerConnected(" + a + ")"); }
  void ServerDisconnected() override { log.push_back("ServerDisconnected()"); }
  // The two numbers are written in decimal after the paths, so expected lines can be built with
  // std::to_string.
  void RemoteFileUploadCanceled(const std::string& l, const std::string& r, std::int64_t s, std::int64_t t) override {
    log.push_back("RemoteFileUploadCanceled(" + l + ", " + r + ", " + std::to_string(s) + ", " + std::to_string(t) + ")");
  }
  void RemoteFileDownloadCanceled(const std::string& r, const std::string& l, std::int64_t s,
                                  std::int64_t t) override {
    log.push_back("RemoteFileDownloadCanceled(" + r + ", " + l + ", " + std::to_string(s) + ", " + std::to_string(t) +
                  ")");
  }
  void RemoteDirectoryCreated(const std::string& p) override { log.push_back("RemoteDirectoryCreated(" + p + ")"); }
  void RemoteDirectoryRemoved(const std::string& p) override { log.push_back("RemoteDirectoryRemoved(" + p + ")"); }
  void RemoteDirectoryChanged(const std::string& p) override { log.push_back("RemoteDirectoryChanged(" + p + ")"); }
  void RemoteFileRenamed(const std::string& r, const std::string& n) override {
    log.push_back("RemoteFileRenamed(" + r + ", " + n + ")");
  }
  void RemoteFileRemoved(const std::string& r) override { log.push_back("RemoteFileRemoved(" + r + ")"); }
  // The flag passed by reference is left unnamed and untouched, so this listener never changes the
  // client's decision to upload; the download event below does the same.
  void RemoteFileUpload(const std::string& l, const std::string& r, bool&) override {
    log.push_back("RemoteFileUpload(" + l + ", " + r + ")");
  }
  void RemoteFileUploaded(const std::string& l, const std::string& r) override {
    log.push_back("RemoteFileUploaded(" + l + ", " + r + ")");
  }
  void RemoteFileDownload(const std::string& r, const std::string& l, bool&) override {
    log.push_back("RemoteFileDownload(" + r + ", " + l + ")");
  }
  void RemoteFileDownloaded(const std::string& r, const std::string& l) override {
    log.push_back("RemoteFileDownloaded(" + r + ", " + l + ")");
  }
  void ErrorFound(const std::string& d) override { log.push_back("ErrorFound(" + d + ")"); }

  // The opening bracket is part of the match, so one event name that begins another is kept apart:
  // "RemoteFileUpload" finds "RemoteFileUpload(a, b)" but not "RemoteFileUploaded(a, b)" or
  // "RemoteFileUploadCanceled(...)".
  std::vector<std::string> Named(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : log)
      if (line.rfind(prefix + "(", 0) == 0) out.push_back(line);
    return out;
  }
};

// Pending events run the test's hook; the tick clock moves a second per read, so every PumpEvents pumps.
class ScriptedEvents : public platform::events::Source {
 public:
  int pumps = 0;
  int escapePolls = 0;
  bool escapeDown = false;
  std::function<void(int pump)> onPending;

  // Installs itself for its own lifetime and remembers the source it replaced. The reset follows
  // the swap here and in the destructor. Nested instances must end in reverse order, or an older
  // source is put back too early.
  ScriptedEvents() {
    previous_ = platform::events::SetSource(this);
    platform::events::ResetPumpEvents();
  }
  ~ScriptedEvents() override {
    platform::events::SetSource(previous_);
    platform::events::ResetPumpEvents();
  }
  // A copy would put the previous source back a second time from its own destructor, while the
  // registered pointer still names the first object.
  ScriptedEvents(const ScriptedEvents&) = delete;
  ScriptedEvents& operator=(const ScriptedEvents&) = delete;

  void ProcessPending() override {
    // Counted before the hook runs, so the hook sees 1 on the first pump.
    ++pumps;
    if (onPending) onPending(pumps);
  }
  // Adds before returning: the reads give 1000, 2000, 3000 and so on, with no real time passing.
  std::uint64_t TickMs() override { return tick_ += 1000; }
  // Keys other than Escape read as up and are not counted as polls.
  bool KeyDown(platform::events::Key key) override {
    if (key != platform::events::Key::Escape) return false;
    ++escapePolls;
    return escapeDown;
  }

 private:
  // Not owned; it has to outlive this object, because the destructor installs it again.
  platform::events::Source* previous_ = nullptr;
  std::uint64_t tick_ = 0;
};

}  // namespace ftptest

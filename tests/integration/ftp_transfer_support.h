// Shared pieces of the transfer and remove tests: a client wired to a console simulator in real temporary
// folders, a window and an event listener that record what they are told, and a scripted event source that
// can press "Cancel" in the middle of a transfer, the way the window's cancel command does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ftp/clsFTP.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "support/profile.h"
#include "support/servers.h"

namespace transfertest {

namespace sfs = std::filesystem;

// Gives the transfer tests a client, a console simulator and recorders to compare against.
// ConsoleTest starts the simulator on one temporary folder and points the client at it, with a
// window and a listener that store what they are told in vectors. A test then calls the client and
// checks those records, the simulator's command log and both folder trees. ScriptedEvents replaces
// the process-wide event source while it lives, so it can run an action from inside a blocking
// transfer. The recorder and the script both read modFTP::TransferProgress, which is shared by the
// whole process.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The parent folders are created first, so a test can name a deep path directly. The stream is a
// temporary that closes at the end of its statement, so the bytes are in the file before the next
// call reads it.
inline void Spit(const std::string& path, const std::string& data) {
  sfs::create_directories(sfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Bytes that differ from position to position, so a shifted or truncated copy never compares equal.
inline std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  // A xorshift generator: the same size and seed always give the same bytes, so tests rebuild the
  // expected data instead of keeping it. The state must not be 0, which would stay 0 for good;
  // that happens only for a seed equal to the constant.
  std::uint32_t x = 2463534242u ^ seed;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

// Every path below a folder, relative, sorted ("a", "a/b.txt", ...).
inline std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // Errors go to ec instead of being thrown, so a missing folder gives an empty list, just like an
  // empty folder.
  for (auto it = sfs::recursive_directory_iterator(folder, ec); !ec && it != sfs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(sfs::relative(it->path(), folder).generic_string());
  // Directory order is up to the file system; sorting makes the result comparable with a fixed
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

// Looks for the marker anywhere in the relative path, at any depth, for example in
// "sub/.a.bin.tessaly-part".
inline std::vector<std::string> PartFiles(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& p : Tree(folder))
    if (p.find(".tessaly-part") != std::string::npos) out.push_back(p);
  return out;
}

// Native path -> the program's notation ("Z:\tmp\x").
inline std::string Local(const std::string& native) { return platform::fs::FromNative(native); }

class RecordingWindow : public WindowCallbacks {
 public:
  void UpdateStatus(const std::string& text) override { statuses.push_back(text); }
  void ShowProgress(float fraction) override { progress.push_back(fraction); }
  void EnableProgressBar(bool enabled) override { progressBar.push_back(enabled); }
  void AnimateGUI() override { ++animations; }
  void AddTreeNode(const std::string& path) override { treeNodes.push_back(path); }
  std::string SvrPath() override { return svrPath; }
  // The reference parameters would let a window rename, change or reject an entry; they are left
  // untouched here, so listings pass through as they came.
  void DirEntryAdded(std::string& filename, std::int64_t&, util::DateTime&, bool&, bool&) override {
    entries.push_back(filename);
  }
  std::string GetItemDescription(const std::string&) override { return {}; }
  // Both outcomes go into one list; the first word tells a failure from a deliberate skip.
  void EntrySkipped(const std::string& path, const std::string& reason, bool failed) override {
    skipped.push_back((failed ? "failed " : "skipped ") + path + ": " + reason);
  }

  std::vector<std::string> statuses;
  std::vector<std::string> skipped;
  std::vector<float> progress;
  std::vector<bool> progressBar;
  int animations = 0;
  std::vector<std::string> treeNodes;
  std::vector<std::string> entries;
  std::string svrPath;
};

// All events share one log, so their order across kinds is kept. The first word of each line is
// the key that with() filters by.
class RecordingEvents : public clsFTPEvents {
 public:
  void RemoteFileUploadCanceled(const std::string& l, const std::string& r, std::int64_t sent,
                                std::int64_t total) override {
    log.push_back("UploadCanceled " + l + " -> " + r);
    lastBytes = sent;
    lastTotal = total;
  }
  void RemoteFileDownloadCanceled(const std::string& r, const std::string& l, std::int64_t got,
                                  std::int64_t total) override {
    log.push_back("DownloadCanceled " + r + " -> " + l);
    lastBytes = got;
    lastTotal = total;
  }
  void RemoteDirectoryCreated(const std::string& p) override { log.push_back("DirectoryCreated " + p); }
  void RemoteDirectoryRemoved(const std::string& p) override { log.push_back("DirectoryRemoved " + p); }
  void RemoteFileRenamed(const std::string& a, const std::string& b) override {
    log.push_back("Renamed " + a + " -> " + b);
  }
  void RemoteFileRemoved(const std::string& r) override { log.push_back("Removed " + r); }
  void RemoteFileUpload(const std::string& l, const std::string& r, bool& cancel) override {
    log.push_back("Upload " + l + " -> " + r);
    // Sampled while the event runs, because the count is back at 0 once a multi-file call has
    // returned.
    fileCounts.push_back(modFTP::TransferProgress.FileCount);
    // The function is optional, and calling an empty std::function would throw. The flag is only
    // ever raised here, never lowered.
    if (cancelUpload && cancelUpload(l)) cancel = true;
  }
  void RemoteFileUploaded(const std::string& l, const std::string& r) override {
    log.push_back("Uploaded " + l + " -> " + r);
  }
  void RemoteFileDownload(const std::string& r, const std::string& l, bool& cancel) override {
    log.push_back("Download " + r + " -> " + l);
    fileCounts.push_back(modFTP::TransferProgress.FileCount);
    if (cancelDownload && cancelDownload(r)) cancel = true;
  }
  void RemoteFileDownloaded(const std::string& r, const std::string& l) override {
    log.push_back("Downloaded " + r + " -> " + l);
  }
  void ErrorFound(const std::string& d) override { errors.push_back(d); }

  // Compares the start of the line only: "Upload" also finds "Uploaded" and "UploadCanceled",
  // while "Upload " with the space finds just the start events.
  std::vector<std::string> with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : log)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }

  std::vector<std::string> log;
  std::vector<std::string> errors;
  std::vector<std::int32_t> fileCounts;
  // -1 means that no cancel event has come yet, which differs from a cancel at 0 bytes.
  std::int64_t lastBytes = -1;
  std::int64_t lastTotal = -1;
  std::function<bool(const std::string&)> cancelUpload, cancelDownload;
};

// Pending window events, scripted: `action` runs at the n-th pump that happens while a transfer is running
// (the status callback pumps after every byte-count report).
class ScriptedEvents : public platform::events::Source {
 public:
  // Installs itself and keeps the source it displaced for the destructor, so nested objects must
  // end in reverse order. Copying is disabled because the global setting holds this object's
  // address.
  ScriptedEvents() { previous_ = platform::events::SetSource(this); }
  ~ScriptedEvents() override { platform::events::SetSource(previous_); }
  ScriptedEvents(const ScriptedEvents&) = delete;
  ScriptedEvents& operator=(const ScriptedEvents&) = delete;

  // n counts from the construction of this object, not from this call. Arm it before the transfer
  // starts: the count is compared for equality, so a number already passed never fires.
  void AtTransferPump(int n, std::function<void()> f) {
    fireAt = n;
    action = std::move(f);
  }

  void ProcessPending() override {
    ++pumps;
    // Pumps outside a transfer, such as during login or listing, must not use up the count.
    if (modFTP::TransferProgress.TransferKind == 0) return;
    ++transferPumps;
    if (action && transferPumps == fireAt) {
      // Kind 3 is counted in BytesReceived; every other running kind is read from BytesSent.
      bytesAtAction = modFTP::TransferProgress.TransferKind == 3 ? modFTP::TransferProgress.BytesReceived
                                                                 : modFTP::TransferProgress.BytesSent;
      // The action is taken out before it is called, so it runs once even if it leads back into
      // this method, and it may arm a new one.
      auto f = std::move(action);
      action = nullptr;
      f();
    }
  }
  std::uint64_t TickMs() override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  bool KeyDown(platform::events::Key) override { return false; }

  int pumps = 0;
  int transferPumps = 0;
  int fireAt = -1;
  // Stays -1 if the action never ran, so a test can tell a cancel that came too late from a real
  // one.
  double bytesAtAction = -1;
  std::function<void()> action;

 private:
  platform::events::Source* previous_ = nullptr;
};

// The window's cancel command: stop flag, then close connection and session.
inline void PressCancel(clsFTP& ftp) {
  // The flag is raised before anything is closed, so code that meets the closed handles already
  // finds it set.
  ftp.CancelOperation = true;
  ftp.CloseConnection();
  ftp.CloseInternet();
}

// A client logged in to a fresh console simulator; console files live below console() (native).
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sfs::create_directories(console() + "/dev_hdd0");
    sim = std::make_unique<testsupport::ConsoleSim>(consoleDir.path());
    Configure(ftp, sim->port());
  }

  // The global window pointer refers to a member of this fixture and must be dropped before that
  // member is destroyed.
  void TearDown() override {
    ftp.Clear();
    modFTP::SetWindow(nullptr);
  }

  void Configure(clsFTP& client, int port) {
    client.SetServerAddress("127.0.0.1");
    client.SetServerPort(port);
    client.SetUser("root");
    client.SetPassword("test");
    client.UseCallback = -1;
    // With the cache off, the command log shows what an operation really asks the server; tests of
    // the cache switch it on themselves.
    client.SetUseCachedDirectory(false);
    client.SetWindow(&window);
    client.SetEvents(&events);
    modFTP::SetWindow(&window);
  }

  std::string console() const { return consoleDir.path(); }
  std::string console(const std::string& remote) const { return consoleDir.path() + remote; }
  std::string base() const { return localDir.path(); }
  // The local base folder in the program's notation, with a trailing backslash.
  std::string baseLocal() const { return Local(localDir.path()) + "\\"; }

  // Matches the start of each logged command. The log covers the whole life of the simulator,
  // refused commands included, so counts grow through a test and are not per call.
  std::vector<std::string> Commands(const std::string& verb) const {
    std::vector<std::string> out;
    for (const auto& c : sim->commands())
      if (c.size() >= verb.size() && c.compare(0, verb.size(), verb) == 0) out.push_back(c);
    return out;
  }

  // The order of these members matters: they are destroyed from the bottom up, so the client goes
  // before the listener and window it points to, and the simulator before the folder it serves.
  testsupport::IsolatedProfile profile;
  testsupport::TempDir consoleDir;
  testsupport::TempDir localDir;
  std::unique_ptr<testsupport::ConsoleSim> sim;
  RecordingWindow window;
  RecordingEvents events;
  clsFTP ftp;
};

}  // namespace transfertest

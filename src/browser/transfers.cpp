#include "ftp/detail.h"
#include "browser/transfers.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QWidget>

#include <vector>

#include "app/tr.h"
#include "app/window_state.h"
#include "browser/download_versions.h"
#include "browser/file_list.h"
#include "browser/hand_copies.h"
#include "browser/host.h"
#include "browser/pane_text.h"
#include "browser/progress_bar.h"
#include "browser/replace_facts.h"
#include "browser/qt_text.h"
#include "browser/services.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "platform/modfile.h"
#include "util/console_path.h"
#include "util/messages.h"
#include "util/text.h"

namespace browser {
namespace {

// What a loop over the selection needs of an item; items may be gone by the time the loop reaches them.
struct Picked {
  std::string key;
  std::string text;
  bool folder = false;
};

std::vector<Picked> PickSelected(const FileList& files) {
  std::vector<Picked> picked;
  for (QTreeWidgetItem* item : files.SelectedItems())
    picked.push_back({FileList::Key(item), FileList::Text(item), FileList::IsFolder(item)});
  return picked;
}

bool ShiftHeld() { return platform::events::KeyDown(platform::events::Key::Shift); }

using app::Arg;
using app::CrLf;
using app::Tr;
using app::Utf8;
using ftp::detail::Printable;

// The question before a copy replaces a file: its name, the folder it is in.
std::string ReplaceQuestion(const std::string& name, const std::string& folder) {
  return Utf8(
      CrLf(Tr("Transfers", "%1 already exists.\nPath: %2\nDo you want to overwrite it?")).arg(Arg(name), Arg(folder)));
}

// A local copy's size and time.
CopyFacts LocalCopy(const std::string& path) {
  const platform::fs::FileInfo info = platform::fs::Stat(path);
  CopyFacts facts;
  facts.size = info.size;
  if (info.exists) facts.when = info.modified;
  return facts;
}

}  // namespace

CopyFacts Transfers::ConsoleCopy(const std::string& remotefile, std::int64_t knownSize) const {
  CopyFacts facts;
  facts.size = knownSize;
  if (const app::ListingResult* listed = Listed(remotefile)) {
    if (knownSize < 0) facts.size = listed->bytes;
    if (!listed->when.IsZero()) facts.when = listed->when;
  }
  if (facts.size < 0) facts.size = 0;
  return facts;
}

Transfers::Transfers(BrowserHost& host, FileList& files, ProgressBar& progress)
    : host_(host), files_(files), progress_(progress) {}

std::string Transfers::SameFileQuestion(bool sameSize) {
  return Utf8(
      CrLf(sameSize ? Tr("Transfers", "A file with the same file size already exists.\nDo you want to overwrite it?")
                    : Tr("Transfers", "A file with the same file name already exists.\nDo you want to overwrite it?")));
}

bool Transfers::RefuseUnsafe(const std::string& consolePath) {
  if (MapsToLocalNames(consolePath)) return false;
  note_ = util::Fill(TS_NOOP("Messages", "Skipped unsafe name: %1"), {Printable(consolePath)});
  host_.UpdateStatus(note_);
  return true;
}

const app::ListingResult* Transfers::Listed(const std::string& remotefile) const {
  return host_.State().ListingResults.Find(remotefile);
}

bool Transfers::DiffersFromConsole(const std::string& LocalFile, const std::string& remotefile) const {
  const app::ListingResult* listed = Listed(remotefile);
  if (listed == nullptr) return true;
  const platform::fs::FileInfo local = platform::fs::Stat(LocalFile);
  // Listings give times to the minute.
  auto minute = [](const util::DateTime& t) { return t.seconds - ((t.seconds % 60) + 60) % 60; };
  return local.size != listed->bytes || minute(local.modified) != minute(listed->when);
}

void Transfers::Get(const std::string& remotefile, const std::string& LocalFile) {
  // A folder's files are kept one by one as the client reaches them (DownloadVersions sees those events).
  if (versions_ != nullptr && !util::EndsWith(remotefile, "/") && !versions_->Before(remotefile, LocalFile)) return;
  clsFTP& ftp = *host_.State().Ftp;
  ftp.SetLastErrorMessage("");
  if (copies_ != nullptr) copies_->BeforeGet(remotefile);
  host_.State().CopyName = remotefile;
  // The one place where a copy by hand replaces a local file (the fetch goes to a temporary file first and
  // takes the name at its end); the copy it replaces was kept above.
  ftp.rget(remotefile, LocalFile, 0);
  if (!ftp.LastErrorMessage().empty()) {
    note_ =
        util::Fill(TS_NOOP("Messages", "Could not download %1: %2"), {Printable(remotefile), ftp.LastErrorMessage()});
    return;
  }
  // The copy takes the console's exact time and the sync's record, as a sync's download does; otherwise the
  // next two-way sync would take the copy for a newer file and send it back.
  if (copies_ != nullptr && platform::fs::Stat(LocalFile).exists) copies_->Downloaded(remotefile, LocalFile);
}

bool Transfers::UpToDate(const std::string& remotefile, const std::string& LocalFile) {
  return copies_ != nullptr && copies_->UpToDate(remotefile, LocalFile);
}

bool Transfers::AskToReplace(const std::string& name, int& mode, WaitCursor& wait, const char* title,
                             const std::string& shownFolder, const std::string& facts) {
  wait.Restore();
  bool forAll = false;
  const Answer answer = Questions().AskWithFacts(host_.Controls().form, ReplaceQuestion(name, shownFolder),
                                                 Buttons::YesNoCancel, Utf8(Tr("Transfers", title)), Answer::Yes,
                                                 facts, ForAllCaption(), &forAll);
  // The box and Shift held at the answer both give the same answer for the remaining files.
  const bool all = forAll || ShiftHeld();
  if (answer == Answer::Cancel) {
    mode = kCancelled;
    return false;
  }
  if (answer == Answer::Yes) {
    mode = all ? -1 : 0;
    wait.Show();
    return true;
  }
  mode = all ? 1 : 0;
  return false;
}

bool Transfers::DownloadTree(const std::string& folder, int& mode, bool numbered, WaitCursor& wait) {
  app::WindowState& s = host_.State();
  clsFTP& ftp = *s.Ftp;
  wait.Show();
  // Listed with the window's callback: ListingResults then holds every entry's size and time. A subfolder
  // that cannot be listed leaves the rest to copy; the copy is still named as failed.
  if (!ftp.rdir(folder, "*.*", true, true, false, true) && !ftp.LastErrorMessage().empty())
    note_ = util::Fill(TS_NOOP("Messages", "Could not download %1: %2"), {Printable(folder), ftp.LastErrorMessage()});
  const std::vector<std::string> entries = ftp.ftpfiles.Values();
  const std::size_t count = entries.size();
  for (std::size_t i = 1; i <= count; ++i) {
    if (s.StopRequested) break;
    if (numbered)
      s.ProgressPrefix = count == 1 ? std::string(TS_NOOP("Messages", "Downloading"))
                                    : util::Fill(TS_NOOP("Messages", "Downloading %1/%2:"),
                                                 {std::to_string(i), std::to_string(count)});
    const std::string& entry = entries[i - 1];
    if (RefuseUnsafe(entry)) continue;
    const std::string local = WithoutDoubledBackslashes(LocalMirror(s.BackupFolder, entry));
    if (util::EndsWith(local, "\\")) {
      platform::fs::MakeSureDirectoryPathExists(local);
    } else {
      if (UpToDate(entry, local)) continue;  // the console's copy already: not fetched again
      // A local copy that differs from the console's is replaced only when the user says so, as in the pane.
      if (mode != -1 && platform::modfile::PathExists(local) && DiffersFromConsole(local, entry)) {
        if (mode == 1) continue;
        const bool replace = AskToReplace(clsFTP::ExtractFile(entry), mode, wait,
                                          QT_TRANSLATE_NOOP("Transfers", "Download"), Shown(util::ParentFolder(local)),
                                          ReplaceFacts(ConsoleCopy(entry), LocalCopy(local)));
        if (mode == kCancelled) return false;
        if (!replace) continue;
      }
      Get(entry, local);
    }
    platform::events::ProcessPending();
  }
  return true;
}

void Transfers::Put(const std::string& LocalFile, const std::string& remotefile) {
  clsFTP& ftp = *host_.State().Ftp;
  ftp.SetLastErrorMessage("");
  host_.State().CopyName = remotefile;
  ftp.rput(LocalFile, remotefile, 0);
  if (!ftp.LastErrorMessage().empty())
    note_ = util::Fill(TS_NOOP("Messages", "Could not upload %1: %2"), {Shown(LocalFile), ftp.LastErrorMessage()});
}

void Transfers::ShowNote() {
  // A failure outweighs an entry that was left out on purpose; either stays in sight after the command.
  std::string& skipped = host_.State().SkippedNote;
  if (!note_.empty())
    host_.UpdateStatus(note_);
  else if (!skipped.empty())
    host_.UpdateStatus(skipped);
  note_.clear();
  skipped.clear();
}

void Transfers::lstFiles_DblClick() {
  QTreeWidgetItem* item = files_.SelectedItem();
  if (item == nullptr) return;
  if (FileList::IsFolder(item)) {
    files_.FillFileList(files_.ListedFolder() + FileList::Text(item) + (files_.ConsoleShown() ? "/" : "\\"));
    return;
  }
  if (files_.ConsoleShown())
    DownloadSelection(true);
  else if (files_.LocalShown())
    UploadSelection(true);
}

void Transfers::DownloadSelection(bool AskFirst) {
  app::WindowState& s = host_.State();
  const Widgets& w = host_.Controls();
  BusyScope busy(host_);

  // 1. The tree's folder when the tree is the active control, else the list's selection.
  const bool fromTree = w.form->focusWidget() == w.tvFolders;
  std::string folder;
  std::string destination;
  QTreeWidgetItem* selected = files_.SelectedItem();
  if (fromTree) {
    folder = host_.SelectedFolderKey();
    if (folder.empty()) return;
  }
  // 2.
  const int n = files_.CountSelectedFiles();
  if (!fromTree && selected != nullptr) {
    const std::string itemPath = files_.ItemPath(selected);
    destination = LocalMirror(s.BackupFolder, itemPath);
    // A folder alone; among several items it is one of them (copied with its tree below).
    if (FileList::IsFolder(selected) && n == 1) folder = itemPath + "/";
  }
  // 3.
  if (AskFirst) {
    const QString text = n == 1 ? Tr("Transfers", "Do you want to download the selected file?\nTo: %1")
                                : Tr("Transfers", "Do you want to download the selected files?\nTo: %1");
    if (Ask(w.form, Utf8(CrLf(text).arg(Arg(Shown(destination))))) != Answer::Yes) return;
  }

  s.ProgressSuffix.clear();  // the words of the last sync's file do not belong to this copy
  note_.clear();
  s.SkippedNote.clear();
  progress_.Enable(true);
  WaitCursor wait(false);
  std::string lastDestination;
  DownloadVersions versions(host_);
  DownloadVersions* outer = versions_;
  versions_ = &versions;
  HandCopies copies(host_);  // after the versions: it hands the client's events on to them
  HandCopies* outerCopies = copies_;
  copies_ = &copies;

  if (!folder.empty()) {
    // 4. A folder with everything below it.
    s.StopRequested = false;  // an Escape pressed before this command does not stop it
    int mode = 0;
    DownloadTree(folder, mode, true, wait);
    s.ProgressPrefix.clear();
  } else if (n == 1 && selected != nullptr) {
    // 5. One file.
    s.ProgressPrefix = TS_NOOP("Messages", "Downloading");
    const std::string itemPath = files_.ItemPath(selected);
    lastDestination = destination;
    bool copy = !RefuseUnsafe(itemPath) && !UpToDate(itemPath, destination);
    if (copy && platform::modfile::PathExists(destination)) {
      const bool sameSize = clsFTP::FileLengthEx(destination) == SizeFromText(FileList::SizeText(selected));
      CopyFacts console = ConsoleCopy(itemPath);
      if (Listed(itemPath) == nullptr) console.size = SizeFromText(FileList::SizeText(selected));
      copy = Questions().AskWithFacts(w.form, SameFileQuestion(sameSize), Buttons::YesNoCancel, "", Answer::Yes,
                                      ReplaceFacts(console, LocalCopy(destination)), "", nullptr) == Answer::Yes;
    }
    if (copy) {
      wait.Show();
      platform::fs::MakeSureDirectoryPathExists(destination);
      Get(itemPath, destination);
    }
  } else {
    // 6. Several items (or none).
    int mode = 0;  // 0 ask, -1 overwrite all further, 1 skip all further
    int k = 0;
    for (const Picked& item : PickSelected(files_)) {
      ++k;
      s.ProgressPrefix = util::Fill(TS_NOOP("Messages", "Downloading %1/%2:"), {std::to_string(k), std::to_string(n)});
      const std::string itemPath = files_.ListedFolder() + item.text;
      const std::string target = LocalMirror(s.BackupFolder, itemPath);
      lastDestination = target;
      if (RefuseUnsafe(itemPath)) continue;
      if (item.folder) {
        // The folder with its whole tree; its files that differ locally are asked about one by one.
        platform::fs::MakeSureDirectoryPathExists(target + "\\");
        if (!DownloadTree(itemPath + "/", mode, false, wait)) break;
        continue;
      }
      if (UpToDate(itemPath, target)) continue;
      if (platform::modfile::PathExists(target) && mode != -1) {
        if (mode == 1) continue;
        if (!AskToReplace(item.text, mode, wait, QT_TRANSLATE_NOOP("Transfers", "Download"),
                          Shown(util::ParentFolder(target)), ReplaceFacts(ConsoleCopy(itemPath), LocalCopy(target)))) {
          if (mode == kCancelled) break;
          continue;
        }
      }
      wait.Show();
      platform::fs::MakeSureDirectoryPathExists(target);
      Get(itemPath, target);
    }
  }
  versions_ = outer;
  copies_ = outerCopies;
  for (const std::string& said : {copies.Note(), versions.Note()})
    if (!said.empty()) note_ = note_.empty() ? said : util::Fill(TS_NOOP("Messages", "%1; %2"), {note_, said});
  FinishDownload(lastDestination, fromTree ? std::string() : files_.ListedFolder());
}

void Transfers::FinishDownload(const std::string& lastDestination, const std::string& listedConsoleFolder) {
  app::WindowState& s = host_.State();
  if (files_.LocalShown())
    files_.RefreshFiles();
  else
    host_.SetFileOption(1);
  // The local side of the folder the copy came from (a folder opened in the pane, not only the tree's), so
  // the copy can be selected there.
  if (!listedConsoleFolder.empty()) {
    const std::string mirror = LocalMirror(s.BackupFolder, listedConsoleFolder);
    if (files_.ListedFolder() != mirror) files_.FillFileList(mirror);
  }
  if (!lastDestination.empty()) files_.SelectOnly(files_.Find(lastDestination));
  platform::events::ProcessPending();
  host_.Controls().lstFiles->setFocus();
  host_.UpdateStatus("");
  ShowNote();
  s.ProgressPrefix.clear();
  progress_.Enable(false);
}

void Transfers::UploadSelection(bool AskFirst) {
  app::WindowState& s = host_.State();
  clsFTP& ftp = *s.Ftp;
  const Widgets& w = host_.Controls();
  BusyScope busy(host_);

  // 1, 2, 3.
  QTreeWidgetItem* selected = files_.SelectedItem();
  const std::string target = selected != nullptr ? files_.ConsolePathOf(FileList::Key(selected)) : std::string();
  const int n = files_.CountSelectedFiles();
  if (AskFirst) {
    const QString text = n == 1 ? Tr("Transfers", "Do you want to upload the selected file?\nTo: %1")
                                : Tr("Transfers", "Do you want to upload the selected files?\nTo: %1");
    if (Ask(w.form, Utf8(CrLf(text).arg(Arg(target)))) != Answer::Yes) return;
  }

  s.ProgressSuffix.clear();
  note_.clear();
  s.SkippedNote.clear();
  progress_.Enable(true);
  WaitCursor wait(false);
  std::string lastTarget;
  HandCopies copies(host_);  // every file sent is recorded as a sync's send is

  if (selected != nullptr && FileList::IsFolder(selected) && n == 1) {
    // 4. A folder with everything below it (among several items it is one of them, step 5).
    wait.Show();
    s.StopRequested = false;  // an Escape pressed before this command does not stop it
    util::KeyedList<std::string> collected;
    ftp.GetFiles(FileList::Key(selected), "*.*", collected, true);
    const std::vector<std::string> paths = collected.Values();
    const std::size_t count = paths.size();
    std::string lastFolder;
    for (std::size_t i = 1; i <= count; ++i) {
      if (s.StopRequested) break;
      s.ProgressPrefix =
          count == 1 ? std::string(TS_NOOP("Messages", "Uploading")) + " "
                     : util::Fill(TS_NOOP("Messages", "Uploading %1/%2:"), {std::to_string(i), std::to_string(count)});
      const std::string& path = paths[i - 1];
      if (InStateFolder(s.BackupFolder, path)) continue;  // the backup's own folder never goes up
      const std::string remote = files_.ConsolePathOf(path);
      const std::string remoteFolder = clsFTP::ExtractPath(remote);
      if (remoteFolder != lastFolder) {
        ftp.rMkdir(remoteFolder);
        lastFolder = remoteFolder;
      }
      lastTarget = remote;
      if (!util::EndsWith(path, "\\")) Put(path, remote);
      platform::events::ProcessPending();
    }
    s.ProgressPrefix.clear();
  } else {
    // 5. Files.
    wait.Show();
    s.ProgressPrefix = TS_NOOP("Messages", "Uploading");
    if (n == 1 && selected != nullptr) {
      const std::string itemPath = files_.ItemPath(selected);
      lastTarget = target;
      const std::int64_t consoleSize = ftp.rFileLen(target);
      bool copy = true;
      if (consoleSize != 0) {
        wait.Restore();
        copy = Questions().AskWithFacts(w.form, SameFileQuestion(consoleSize == clsFTP::FileLengthEx(itemPath)),
                                        Buttons::YesNoCancel, "", Answer::Yes,
                                        ReplaceFacts(ConsoleCopy(target, consoleSize), LocalCopy(itemPath)), "",
                                        nullptr) == Answer::Yes;
        if (copy) wait.Show();
      }
      if (copy) {
        ftp.rMkdir(clsFTP::ExtractPath(target));
        Put(itemPath, target);
      }
    } else {
      int mode = 0;  // 0 ask, -1 overwrite all further, 1 skip all further
      int k = 0;
      for (const Picked& item : PickSelected(files_)) {
        ++k;
        s.ProgressPrefix = util::Fill(TS_NOOP("Messages", "Uploading %1/%2:"), {std::to_string(k), std::to_string(n)});
        const std::string itemPath = files_.ListedFolder() + item.text;
        const std::string remote = files_.ConsolePathOf(item.key);
        lastTarget = remote;
        // A folder item's console size is never a file's; its tree is merged into the console folder.
        const std::int64_t consoleSize = !item.folder && mode != -1 ? ftp.rFileLen(remote) : 0;
        if (consoleSize != 0) {
          if (mode == 1) continue;
          const bool replace = AskToReplace(item.text, mode, wait, QT_TRANSLATE_NOOP("Transfers", "Upload"),
                                            util::ParentFolder(remote),
                                            ReplaceFacts(ConsoleCopy(remote, consoleSize), LocalCopy(itemPath)));
          if (mode == kCancelled) break;
          if (!replace) continue;
        }
        const std::string remoteFolder = clsFTP::ExtractPath(remote);
        ftp.rMkdir(remoteFolder);
        if (item.folder)
          Put(itemPath, remoteFolder);  // a folder goes in under its own name, with its whole tree
        else
          Put(itemPath, remote);
      }
    }
  }
  FinishUpload(lastTarget, files_.ConsolePathOf(files_.ListedFolder()));
}

void Transfers::FinishUpload(const std::string& lastTarget, const std::string& consoleFolder) {
  app::WindowState& s = host_.State();
  if (files_.ConsoleShown())
    files_.RefreshFiles();
  else
    host_.SetFileOption(0);
  // The console side of the folder the copy came from, so the copy can be selected there.
  if (!consoleFolder.empty() && util::StartsWith(consoleFolder, "/") && files_.ListedFolder() != consoleFolder)
    files_.FillFileList(consoleFolder);
  if (!lastTarget.empty()) files_.SelectOnly(files_.Find(lastTarget));
  host_.UpdateStatus("");
  ShowNote();
  s.ProgressPrefix.clear();
  progress_.Enable(false);
}

}  // namespace browser

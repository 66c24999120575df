#include "ftp/detail.h"
#include "browser/transfers.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QWidget>

#include <vector>

#include "app/window_state.h"
#include "browser/file_list.h"
#include "browser/host.h"
#include "browser/pane_text.h"
#include "browser/progress_bar.h"
#include "browser/qt_text.h"
#include "browser/services.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "util/modfile.h"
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

std::string Plural(int n) { return n == 1 ? "?" : "s?"; }

bool ShiftHeld() { return platform::events::KeyDown(platform::events::Key::Shift); }

using ftp::detail::Printable;

constexpr const char* kOverwrite = "Do you want to overwrite it?";

}  // namespace

Transfers::Transfers(BrowserHost& host, FileList& files, ProgressBar& progress)
    : host_(host), files_(files), progress_(progress) {}

std::string Transfers::SameFileQuestion(bool sameSize) {
  return std::string(sameSize ? "A file with the same file size already exists."
                              : "A file with the same file name already exists.") +
         "\r\n" + kOverwrite;
}

bool Transfers::RefuseUnsafe(const std::string& consolePath) {
  if (MapsToLocalNames(consolePath)) return false;
  note_ = "Skipped unsafe name: " + Printable(consolePath);
  host_.UpdateStatus(note_);
  return true;
}

void Transfers::Get(const std::string& remotefile, const std::string& LocalFile) {
  clsFTP& ftp = *host_.State().Ftp;
  ftp.SetLastErrorMessage("");
  ftp.rget(remotefile, LocalFile, 0);
  if (!ftp.LastErrorMessage().empty())
    note_ = "Could not download " + Printable(remotefile) + ": " + ftp.LastErrorMessage();
}

void Transfers::Put(const std::string& LocalFile, const std::string& remotefile) {
  clsFTP& ftp = *host_.State().Ftp;
  ftp.SetLastErrorMessage("");
  ftp.rput(LocalFile, remotefile, 0);
  if (!ftp.LastErrorMessage().empty())
    note_ = "Could not upload " + Shown(LocalFile) + ": " + ftp.LastErrorMessage();
}

void Transfers::ShowNote() {
  if (!note_.empty()) host_.UpdateStatus(note_);
  note_.clear();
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
  clsFTP& ftp = *s.Ftp;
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
    const std::string text =
        "Do you want to download the selected file" + Plural(n) + "\r\nTo: " + Shown(destination);
    if (Ask(w.form, text) != Answer::Yes) return;
  }

  s.ProgressSuffix.clear();  // the words of the last sync's file do not belong to this copy
  note_.clear();
  progress_.Enable(true);
  WaitCursor wait(false);
  std::string lastDestination;

  if (!folder.empty()) {
    // 4. A folder with everything below it.
    wait.Show();
    s.StopRequested = false;  // an Escape pressed before this command does not stop it
    // A subfolder that cannot be listed leaves the rest to copy; the copy is still named as failed.
    if (!ftp.rdir(folder, "*.*", true, true, false, true) && !ftp.LastErrorMessage().empty())
      note_ = "Could not download " + Printable(folder) + ": " + ftp.LastErrorMessage();
    std::vector<std::string> entries = ftp.ftpfiles.Values();
    const std::size_t count = entries.size();
    for (std::size_t i = 1; i <= count; ++i) {
      if (s.StopRequested) break;
      s.ProgressPrefix = count == 1 ? std::string("Downloading")
                                    : "Downloading " + std::to_string(i) + "/" + std::to_string(count) + ":";
      const std::string& entry = entries[i - 1];
      if (RefuseUnsafe(entry)) continue;
      const std::string local = WithoutDoubledBackslashes(LocalMirror(s.BackupFolder, entry));
      if (util::EndsWith(local, "\\"))
        platform::fs::MakeSureDirectoryPathExists(local);
      else
        Get(entry, local);
      platform::events::ProcessPending();
    }
    s.ProgressPrefix.clear();
  } else if (n == 1 && selected != nullptr) {
    // 5. One file.
    s.ProgressPrefix = "Downloading";
    const std::string itemPath = files_.ItemPath(selected);
    lastDestination = destination;
    bool copy = !RefuseUnsafe(itemPath);
    if (copy && util::PathExists(destination)) {
      const bool sameSize = clsFTP::FileLengthEx(destination) == SizeFromText(FileList::SizeText(selected));
      copy = Ask(w.form, SameFileQuestion(sameSize)) == Answer::Yes;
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
      s.ProgressPrefix = "Downloading " + std::to_string(k) + "/" + std::to_string(n) + ":";
      const std::string itemPath = files_.ListedFolder() + item.text;
      const std::string target = LocalMirror(s.BackupFolder, itemPath);
      lastDestination = target;
      if (RefuseUnsafe(itemPath)) continue;
      if (util::PathExists(target) && mode != -1) {
        if (mode == 1) continue;
        wait.Restore();
        const std::string text = item.text + " already exists.\r\nPath: " + Shown(util::ParentFolder(target)) +
                                 "\r\n" + kOverwrite;
        const Answer answer = Ask(w.form, text, Buttons::YesNoCancel, "Download");
        if (answer == Answer::Cancel) break;
        if (answer == Answer::Yes) {
          mode = ShiftHeld() ? -1 : 0;
        } else {
          mode = ShiftHeld() ? 1 : 0;
          continue;
        }
      }
      wait.Show();
      if (item.folder) {
        platform::fs::MakeSureDirectoryPathExists(target + "\\");
        Get(itemPath + "/", target + "\\");  // the folder with its whole tree
      } else {
        platform::fs::MakeSureDirectoryPathExists(target);
        Get(itemPath, target);
      }
    }
  }
  FinishDownload(lastDestination);
}

void Transfers::FinishDownload(const std::string& lastDestination) {
  app::WindowState& s = host_.State();
  if (files_.LocalShown())
    files_.RefreshFiles();
  else
    host_.SetFileOption(1);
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
    const std::string text = "Do you want to upload the selected file" + Plural(n) + "\r\nTo: " + target;
    if (Ask(w.form, text) != Answer::Yes) return;
  }

  s.ProgressSuffix.clear();
  note_.clear();
  progress_.Enable(true);
  WaitCursor wait(false);
  std::string lastTarget;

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
      s.ProgressPrefix = count == 1 ? std::string("Uploading ")
                                    : "Uploading " + std::to_string(i) + "/" + std::to_string(count) + ":";
      const std::string& path = paths[i - 1];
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
    s.ProgressPrefix = "Uploading";
    if (n == 1 && selected != nullptr) {
      const std::string itemPath = files_.ItemPath(selected);
      lastTarget = target;
      const std::int64_t consoleSize = ftp.rFileLen(target);
      bool copy = true;
      if (consoleSize != 0) {
        wait.Restore();
        copy = Ask(w.form, SameFileQuestion(consoleSize == clsFTP::FileLengthEx(itemPath))) == Answer::Yes;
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
        s.ProgressPrefix = "Uploading " + std::to_string(k) + "/" + std::to_string(n) + ":";
        const std::string itemPath = files_.ListedFolder() + item.text;
        const std::string remote = files_.ConsolePathOf(item.key);
        lastTarget = remote;
        // A folder item's console size is never a file's; its tree is merged into the console folder.
        if (!item.folder && mode != -1 && ftp.rFileLen(remote) != 0) {
          if (mode == 1) continue;
          wait.Restore();
          const std::string text =
              item.text + " already exists.\r\nPath: " + util::ParentFolder(remote) + "\r\n" + kOverwrite;
          const Answer answer = Ask(w.form, text, Buttons::YesNoCancel, "Upload");
          if (answer == Answer::Cancel) break;
          if (answer == Answer::Yes) {
            mode = ShiftHeld() ? -1 : 0;
            wait.Show();
          } else {
            mode = ShiftHeld() ? 1 : 0;
            continue;
          }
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
  FinishUpload(lastTarget);
}

void Transfers::FinishUpload(const std::string& lastTarget) {
  app::WindowState& s = host_.State();
  if (files_.ConsoleShown())
    files_.RefreshFiles();
  else
    host_.SetFileOption(0);
  if (!lastTarget.empty()) files_.SelectOnly(files_.Find(lastTarget));
  host_.UpdateStatus("");
  ShowNote();
  s.ProgressPrefix.clear();
  progress_.Enable(false);
}

}  // namespace browser

/*
 * Turns keys, right-clicks, menu entries and drops on the file list and the folder tree into
 * deletes, uploads, downloads and folder changes. eventFilter sees the Qt events before the
 * widgets do and hands them to the handlers as key codes and twips; the menu's Delete goes through
 * the same key handler. Copies of the selection are left to transfers_, while deletes and dropped
 * uploads run here under a BusyScope. StopRequested and the progress words are shared with the
 * rest of the window through the host's state.
 */
#include "browser/file_commands.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QUrl>

#include <climits>

#include "app/tr.h"
#include "app/window_state.h"
#include "browser/file_list.h"
#include "browser/hand_copies.h"
#include "browser/host.h"
#include "browser/keys.h"
#include "browser/pane_text.h"
#include "browser/progress_bar.h"
#include "browser/qt_text.h"
#include "browser/services.h"
#include "browser/transfers.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "platform/modfile.h"
#include "util/messages.h"
#include "util/text.h"

namespace browser {
namespace {

// Mouse positions reach the handlers in twips and PopUp divides them again: pixel 20 becomes 300
// and then 20, with nothing lost.
constexpr int kTwipsPerPixel = 15;

// Drawing of the window held while many items change at once.
class FrozenDrawing {
 public:
  // Held by scope, so an early return or break also gives the drawing back. The destructor turns
  // it on whatever it was before, so two of these must not be nested on one widget.
  explicit FrozenDrawing(QWidget* w) : w_(w) { w_->setUpdatesEnabled(false); }
  ~FrozenDrawing() { w_->setUpdatesEnabled(true); }
  FrozenDrawing(const FrozenDrawing&) = delete;
  FrozenDrawing& operator=(const FrozenDrawing&) = delete;

 private:
  QWidget* w_;
};

// A dropped path goes up as it is, unless it is the backup's own folder or holds it: then that folder stays
// behind and the rest goes up around it.
void UploadDropped(clsFTP& ftp, const std::string& backup, const std::string& path, const std::string& consoleFolder,
                   bool& leftOut) {
  // leftOut is only ever raised here, so one flag serves the whole recursion and all paths of a
  // drop.
  if (InStateFolder(backup, path)) {
    leftOut = true;
    return;
  }
  // A path clear of the backup's own folder goes up whole in one call; only folders on the way
  // down to that folder are opened and sent entry by entry.
  if (!HoldsStateFolder(backup, path) || !clsFTP::IsFolder(path)) {
    ftp.rput(path, consoleFolder, 0);
    return;
  }
  // "Z:\home\me\Sync" dropped on "/dev_hdd0/" gives the base "Z:\home\me\Sync\" and the target
  // "/dev_hdd0/Sync/". The console folder must end with "/", as the name is appended directly.
  const std::string base = util::EndsWith(path, "\\") ? path : path + "\\";
  const std::string target = consoleFolder + clsFTP::ExtractFile(clsFTP::RemoveLastSlash(base)) + "/";
  // Made before the loop, because the entries are sent into it.
  ftp.rMkdir(target);
  for (const platform::fs::DirEntry& entry : platform::fs::Enumerate(base, "*"))
    UploadDropped(ftp, backup, base + entry.name, target, leftOut);
}

}  // namespace

FileCommands::FileCommands(BrowserHost& host, FileList& files, Transfers& transfers, ProgressBar& progress)
    : host_(host), files_(files), transfers_(transfers), progress_(progress) {
  const Widgets& w = host_.Controls();
  mnuFileMenu = new QMenu(w.form);
  mnuFileMenu->setObjectName(QStringLiteral("mnuFileMenu"));
  const QString captions[5] = {tr("Show in folder"), QStringLiteral("-"), tr("Download"), QStringLiteral("-"),
                               tr("Delete\tDel")};
  // The separators take up indexes 1 and 3, so the entries that can be clicked are 0, 2 and 4, the
  // numbers mnuFile_Click switches on.
  for (int i = 0; i < 5; ++i) {
    QAction* entry = i == 1 || i == 3 ? mnuFileMenu->addSeparator() : mnuFileMenu->addAction(captions[i]);
    entry->setObjectName(QStringLiteral("mnuFile%1").arg(i));
    if (!entry->isSeparator()) connect(entry, &QAction::triggered, this, [this, i](bool) { mnuFile_Click(i); });
    mnuFile[static_cast<std::size_t>(i)] = entry;
  }

  QTreeWidget* list = w.lstFiles;
  connect(list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { transfers_.lstFiles_DblClick(); });
  // Qt delivers keys to the list itself but mouse and drop events to its viewport, so both need
  // the filter.
  list->installEventFilter(this);
  list->viewport()->installEventFilter(this);
  list->setAcceptDrops(true);
  list->viewport()->setAcceptDrops(true);
  list->setDragDropMode(QAbstractItemView::DropOnly);
  w.tvFolders->viewport()->installEventFilter(this);
}

FileCommands::~FileCommands() = default;

bool FileCommands::eventFilter(QObject* watched, QEvent* event) {
  const Widgets& w = host_.Controls();
  QTreeWidget* list = w.lstFiles;
  switch (event->type()) {
    case QEvent::KeyPress:
      if (watched == list) {
        auto* key = static_cast<QKeyEvent*>(event);
        int code = KeyCodeOf(key->key());
        // Must leave before the handler runs: a code of 0 afterwards means the key was taken, and
        // a key without a code would be swallowed.
        if (code == 0) break;
        lstFiles_KeyDown(code, ShiftOf(key->modifiers()));
        if (code == 0) return true;
      }
      break;
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::RightButton) break;
      const QPoint at = mouse->position().toPoint();
      const int shift = ShiftOf(mouse->modifiers());
      if (watched == list->viewport()) {
        // The view first selects what lies under the pointer, as a right-click does on a desktop.
        if (QTreeWidgetItem* item = list->itemAt(at); item != nullptr && !item->isSelected()) files_.SelectOnly(item);
        lstFiles_MouseDown(2, shift, at.x() * kTwipsPerPixel, at.y() * kTwipsPerPixel);
        return true;
      }
      if (watched == w.tvFolders->viewport()) {
        w.tvFolders->setFocus(Qt::MouseFocusReason);
        // A right-click on the current node or on empty space changes no folder and only opens the
        // menu.
        if (QTreeWidgetItem* node = w.tvFolders->itemAt(at); node != nullptr && node != w.tvFolders->currentItem()) {
          host_.SelectFolder(node);
          if (files_.ConsoleShown()) files_.RefreshFiles();  // else the side switch below lists it
        }
        tvFolders_MouseDown(2, shift, at.x() * kTwipsPerPixel, at.y() * kTwipsPerPixel);
        return true;
      }
      break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
      if (watched == list->viewport()) {
        // Drag-enter and drag-move events both derive from QDropEvent, so one cast serves the two.
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->mimeData()->hasUrls() && files_.ConsoleShown()) {
          // Offered as a copy whatever the source proposed: after a move the source might delete
          // its files.
          drag->setDropAction(Qt::CopyAction);
          drag->accept();
        } else {
          drag->ignore();
        }
        return true;
      }
      break;
    case QEvent::Drop:
      if (watched == list->viewport()) {
        auto* drop = static_cast<QDropEvent*>(event);
        std::vector<std::string> paths;
        for (const QUrl& url : drop->mimeData()->urls()) {
          // Web addresses, and local paths that have no form in program notation, are passed over;
          // the rest of the drop still goes up.
          if (!url.isLocalFile()) continue;
          const std::string local = platform::fs::FromNative(U(url.toLocalFile()));
          if (!local.empty()) paths.push_back(local);
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        lstFiles_OLEDragDrop(paths);
        return true;
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

// --- keys

void FileCommands::lstFiles_KeyDown(int& KeyCode, int Shift) {
  // Setting KeyCode to 0 tells eventFilter that the key is used up; any other key goes on to the
  // list's own handling. Modifiers are compared exactly, so Ctrl+Shift+A does not select all.
  if (KeyCode == kKeyReturn) {
    KeyCode = 0;
    transfers_.lstFiles_DblClick();
  } else if (KeyCode == kKeyA && Shift == kCtrlMask) {
    KeyCode = 0;
    FrozenDrawing frozen(host_.Controls().form);
    for (QTreeWidgetItem* item : files_.Items()) item->setSelected(true);
  } else if (KeyCode == kKeyLeft && Shift == kAltMask) {
    KeyCode = 0;
    host_.SetFileOption(0);
  } else if (KeyCode == kKeyRight && Shift == kAltMask) {
    KeyCode = 0;
    host_.SetFileOption(1);
  } else if (KeyCode == kKeyBack || (KeyCode == kKeyUp && Shift == kAltMask)) {
    // At the top of the backup GoUpOneFolder returns false and the key stays with the list.
    if (GoUpOneFolder()) KeyCode = 0;
  } else if (KeyCode == kKeyDelete) {
    KeyCode = 0;
    DeleteSelection();
  }
}

bool FileCommands::GoUpOneFolder() {
  const std::string listed = files_.ListedFolder();
  if (files_.LocalShown()) {
    // Up while the listed folder lies below the backup folder; never above it.
    const std::string backup = clsFTP::NormalizeFTPPath(host_.State().BackupFolder, "\\");
    // Lengths are enough, since the listed folder lies in the backup folder. With the backup
    // "Z:\Sync\" (8 characters), "Z:\Sync\saves\" (14) goes up, while "Z:\Sync\" itself stops
    // here.
    if (WithoutDoubledBackslashes(listed).size() <= WithoutDoubledBackslashes(backup).size()) return false;
    files_.FillFileList(clsFTP::ExtractPath(clsFTP::RemoveLastSlash(listed)));
    return true;
  }
  // From "/dev_hdd0/" the parent is "/". At the root, or with nothing listed, nothing changes, but
  // true is still returned and the key counts as used.
  if (files_.ConsoleShown() && !listed.empty() && listed != "/") {
    std::string parent = clsFTP::ExtractPath(clsFTP::RemoveLastSlash(listed));
    if (parent.empty()) parent = "/";
    files_.FillFileList(parent);
  }
  return true;
}

// --- delete

bool FileCommands::DeleteItem(const std::string& itemPath, const std::string& text, bool folder, bool local) {
  // The result tells the caller whether to take the row out of the list: after a failure the row
  // stays and the status line gives the reason.
  if (local) {
    const int rc = platform::modfile::DeleteToRecycleBin(itemPath);
    if (rc == 0) return true;
    host_.UpdateStatus(util::Fill(TS_NOOP("Messages", "Could not move %1 to the trash (error %2); it was not deleted"),
                                  {Shown(itemPath), std::to_string(rc)}));
    return false;
  }
  clsFTP& ftp = *host_.State().Ftp;
  // Cleared first, because success is judged below by an empty message; one left from an earlier
  // command would look like a failure of this delete.
  ftp.SetLastErrorMessage("");
  // Exactly the item shown (a "*" in a console name is part of it); a folder with all it holds.
  ftp.rdel(folder ? itemPath + "/" : itemPath, false);
  // Both are needed: a lost connection may leave no message, and then the reason given is "not
  // connected".
  if (ftp.hConnection != 0 && ftp.LastErrorMessage().empty()) return true;
  const std::string why =
      ftp.LastErrorMessage().empty() ? std::string(TS_NOOP("Messages", "not connected")) : ftp.LastErrorMessage();
  host_.UpdateStatus(util::Fill(TS_NOOP("Messages", "Could not delete %1: %2"), {text, why}));
  return false;
}

std::int64_t FileCommands::FilesBelow(const std::string& folderPath, bool local) {
  if (local) {
    // Links are counted as what they are, never followed into another tree.
    std::int64_t n = 0;
    // Hidden and system files are counted too, since they go with the folder; the folders below it
    // are not counted.
    QDirIterator it(Q(platform::fs::ToNative(folderPath)), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      ++n;
    }
    return n;
  }
  clsFTP& ftp = *host_.State().Ftp;
  ftp.rdir(folderPath + "/", "*", true, true, false, false);
  std::int64_t n = 0;
  // The listing marks folders with a closing "/", so what lacks it is a file.
  for (const std::string& entry : ftp.ftpfiles.Values())
    if (!util::EndsWith(entry, "/")) ++n;
  return n;
}

std::string FileCommands::DeleteEffect(const std::vector<std::string>& folders, bool local, int items) {
  QString text;
  // Selected files add no sentence, only folders do. Three items with one folder of 12 files among
  // them give "The folder among them holds 12 files."
  if (!folders.empty()) {
    std::int64_t files = 0;
    for (const std::string& folder : folders) files += FilesBelow(folder, local);
    // tr takes its number as an int, so a larger count is shown as INT_MAX instead of wrapping
    // round.
    const int many = files > INT_MAX ? INT_MAX : static_cast<int>(files);
    const QString count = files == 0   ? tr("no files")
                          : files == 1 ? tr("%n file", nullptr, 1)
                                       : tr("%n files", nullptr, many);
    //: %1 says how many files: "no files", "1 file", "12 files".
    if (folders.size() == 1 && items == 1)
      text += tr("The folder holds %1.").arg(count) + QStringLiteral("\r\n");
    else if (folders.size() == 1)
      text += tr("The folder among them holds %1.").arg(count) + QStringLiteral("\r\n");
    else
      text += tr("The %n folders among them hold %1.", nullptr, static_cast<int>(folders.size())).arg(count) +
              QStringLiteral("\r\n");
  }
  text += local ? tr("Into the Trash.") : tr("On the PS3: this cannot be undone.");
  return U(text);
}

void FileCommands::DeleteSelection() {
  app::WindowState& s = host_.State();
  const Widgets& w = host_.Controls();
  const int n = files_.CountSelectedFiles();
  if (n <= 0) return;
  const std::string listed = files_.ListedFolder();
  BusyScope busy(host_);
  // A console delete cannot be undone: No has the focus there, so an Enter pressed too soon deletes nothing.
  if (n == 1) {
    QTreeWidgetItem* item = files_.SelectedItem();
    if (item == nullptr) return;
    // Key, text and kind are copied before the question is asked: events run while the dialog is
    // open, and the list may change under the item.
    const std::string key = FileList::Key(item);
    const std::string text = FileList::Text(item);
    const bool folder = FileList::IsFolder(item);
    // A backslash occurs in the listed folder only when it is a local path; console paths use "/".
    const bool local = listed.find('\\') != std::string::npos;
    const std::vector<std::string> folders = folder ? std::vector<std::string>{listed + text} : std::vector<std::string>{};
    const std::string question = U(app::CrLf(tr("Do you want to delete '%1'?\nPath: %2\n%3"))
                                       .arg(Q(text), Q(Shown(listed)), Q(DeleteEffect(folders, local, 1))));
    if (Ask(w.form, question, Buttons::YesNo, "", local ? Answer::Yes : Answer::No) != Answer::Yes) return;
    if (DeleteItem(listed + text, text, folder, local)) files_.Remove(key);
    return;
  }

  const bool local = files_.LocalShown();
  std::vector<std::string> folders;
  for (QTreeWidgetItem* item : files_.SelectedItems())
    if (FileList::IsFolder(item)) folders.push_back(listed + FileList::Text(item));
  const std::string question = U(app::CrLf(tr("Do you want to delete %n items?\nPath: %1\n%2", nullptr, n))
                                     .arg(Q(Shown(listed)), Q(DeleteEffect(folders, local, n))));
  if (Ask(w.form, question, Buttons::YesNo, "", local ? Answer::Yes : Answer::No) != Answer::Yes) return;
  // Begins only after the answer, so the window is still drawn while the question is open.
  FrozenDrawing frozen(w.form);
  s.StopRequested = false;  // an Escape pressed before this command does not stop it
  // Keys, last to first: the list may change while events run between the items.
  std::vector<std::string> keys;
  for (QTreeWidgetItem* item : files_.Items()) keys.push_back(FileList::Key(item));
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    if (s.StopRequested) break;
    // Looked up again by key: a row that has gone or is no longer selected is passed over.
    QTreeWidgetItem* item = files_.Find(*it);
    if (item != nullptr && item->isSelected()) {
      const std::string text = FileList::Text(item);
      if (DeleteItem(listed + text, text, FileList::IsFolder(item), local)) files_.Remove(*it);
    }
    // Lets an Escape come in between two items; the test at the head of the loop then ends the
    // command. Items already deleted stay deleted.
    platform::events::ProcessPending();
  }
}

// --- show in folder

void FileCommands::ShowInFolder() {
  const std::string listed = files_.ListedFolder();
  const std::string folder =
      listed.find('\\') != std::string::npos ? listed : LocalMirror(host_.State().BackupFolder, listed);
  QTreeWidgetItem* item = files_.SelectedItem();
  if (item == nullptr) return;
  // A folder is opened itself, a file through the folder that holds it. For a console listing this
  // is the matching place in the backup.
  const std::string target = WithoutDoubledBackslashes(FileList::IsFolder(item) ? folder + FileList::Text(item) : folder);
  // The status line says when nothing shows it: a mirror not made yet, or no file manager that answers.
  if (!platform::fs::Stat(target).isFolder) {
    host_.UpdateStatus(
        util::Fill(TS_NOOP("Messages", "Could not show %1: the folder is not in the backup yet"), {Shown(target)}));
    return;
  }
  // The answer may come after this object is gone, so the callback holds a guarded pointer and a
  // finished text instead of building it from members.
  QPointer<FileCommands> self(this);
  const std::string said =
      util::Fill(TS_NOOP("Messages", "Could not show %1: no file manager answered"), {Shown(target)});
  auto noAnswer = [self, said] {
    if (self) self->host_.UpdateStatus(said);
  };
  // False means the request failed at once and the callback is run here; otherwise it is left to
  // Shell to call it later.
  if (!Shell().Open(target, noAnswer)) noAnswer();
}

// --- context menus

void FileCommands::PopUp(int X, int Y, QWidget* over, bool withDefault) {
  // Both context menus share one QMenu, so the default entry is set or cleared at each opening.
  // popup returns at once, without waiting for a choice.
  mnuFileMenu->setDefaultAction(withDefault ? mnuFile[0] : nullptr);
  mnuFileMenu->popup(over->mapToGlobal(QPoint(X / kTwipsPerPixel, Y / kTwipsPerPixel)));
}

void FileCommands::lstFiles_MouseDown(int Button, int /*Shift*/, int X, int Y) {
  if (Button != 2) return;
  mnuFile[2]->setText(files_.ConsoleShown() ? tr("Download") : tr("Upload"));
  // Shown again each time, because the tree's menu hides the separator and Delete.
  mnuFile[3]->setVisible(true);
  mnuFile[4]->setVisible(true);
  PopUp(X, Y, host_.Controls().lstFiles->viewport(), true);
}

void FileCommands::tvFolders_MouseDown(int Button, int /*Shift*/, int X, int Y) {
  if (Button != 2) return;
  // The switch comes before the caption is chosen, so Download or Upload matches the side then
  // shown.
  host_.SetFileOption(0);
  // The switch gives the list the focus; the menu belongs to the tree, so its Download takes the tree's folder.
  host_.Controls().tvFolders->setFocus(Qt::MouseFocusReason);
  mnuFile[2]->setText(files_.ConsoleShown() ? tr("Download") : tr("Upload"));
  mnuFile[3]->setVisible(false);
  mnuFile[4]->setVisible(false);
  PopUp(X, Y, host_.Controls().tvFolders->viewport(), false);
}

void FileCommands::mnuFile_Click(int Index) {
  switch (Index) {
    case 0:
      ShowInFolder();
      break;
    case 2:
      // The first option button stands for the console side: checked, the selection comes down;
      // otherwise it goes up.
      if (host_.Controls().optFiles[0]->isChecked())
        transfers_.DownloadSelection(false);
      else
        transfers_.UploadSelection(false);
      break;
    case 4: {
      // The handler takes the code by reference and sets it to 0, so it needs a variable of its
      // own.
      int code = kKeyDelete;
      lstFiles_KeyDown(code, 0);
      break;
    }
    default:
      break;
  }
}

// --- drop

void FileCommands::lstFiles_OLEDragDrop(const std::vector<std::string>& paths) {
  if (!files_.ConsoleShown()) return;
  app::WindowState& s = host_.State();
  clsFTP& ftp = *s.Ftp;
  BusyScope busy(host_);
  WaitCursor wait;
  ftp.AutoConnectIfNecessary();
  s.ProgressPrefix = TS_NOOP("Messages", "Uploading");
  s.ProgressSuffix.clear();
  progress_.Enable(true);
  // Read once, after connecting, so that every dropped path goes to the same folder.
  const std::string folder = files_.ListedFolder();
  bool leftOut = false;
  HandCopies copies(host_);  // a backup file dropped onto its own console folder is recorded as a send
  for (const std::string& path : paths) {
    // The name the progress panel shows for this path: the console folder with the last part of
    // the dropped path, also when that path is a whole folder.
    s.CopyName = folder + clsFTP::ExtractFile(clsFTP::RemoveLastSlash(path));
    UploadDropped(ftp, s.BackupFolder, path, folder, leftOut);
  }
  files_.RefreshFiles();
  // One message covers the whole drop; when nothing was left out, an empty text is sent instead.
  host_.UpdateStatus(
      leftOut ? util::Fill(TS_NOOP("Messages", "Not uploaded: the backup's own folder %1"), {kStateFolderName})
              : std::string());
  s.ProgressPrefix.clear();
  progress_.Enable(false);
}

}  // namespace browser

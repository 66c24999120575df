/*
 * Renames the single selected entry of the file pane, on the local disk or on the console. The
 * menu entry is prepared each time its menu opens; a click asks for the name in a dialog and hands
 * it to RenameSelected, which checks everything again, does the work and refills the list. A
 * backslash in the listed folder decides between RenameLocal and RenameOnConsole. Both look at
 * what is really there before they change anything, ask before replacing a file and never replace
 * a folder. Failures end up in the status line.
 */
#include "browser/rename_command.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "app/tr.h"
#include "app/window_state.h"
#include "browser/file_commands.h"
#include "browser/file_list.h"
#include "browser/host.h"
#include "browser/pane_text.h"
#include "browser/qt_text.h"
#include "browser/services.h"
#include "ftp/clsFTP.h"
#include "ftp/detail.h"
#include "platform/filesystem.h"
#include "platform/modfile.h"
#include "util/console_path.h"
#include "util/messages.h"
#include "util/text.h"

namespace browser {
namespace {

using app::Tr;

// The same file under two spellings (a change of letter case on a file system that ignores case).
bool SameFile(const std::string& a, const std::string& b) {
  // lstat looks at a symbolic link itself, not at its target. Device and inode must both match,
  // since inode numbers repeat across file systems; if either path cannot be read the answer is
  // false.
  struct stat sa {}, sb {};
  return ::lstat(platform::fs::ToNative(a).c_str(), &sa) == 0 && ::lstat(platform::fs::ToNative(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The box that asks for the new name; OK only for a name that can be given.
class RenameDialog : public QDialog {
 public:
  RenameDialog(QWidget* owner, const std::string& oldName, bool folder, bool atBackupTop)
      : QDialog(owner), old_(Q(oldName)), atBackupTop_(atBackupTop) {
    setObjectName(QStringLiteral("frmRename"));
    setWindowTitle(Tr("RenameCommand", "Rename"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(Tr("RenameCommand", "New name for '%1':").arg(old_), this);
    // Plain text keeps a file name that looks like markup from being rendered as such.
    prompt->setTextFormat(Qt::PlainText);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    txtNewName = new QLineEdit(old_, this);
    txtNewName->setObjectName(QStringLiteral("txtNewName"));
    txtNewName->setMinimumWidth(txtNewName->fontMetrics().averageCharWidth() * 48);
    prompt->setBuddy(txtNewName);
    layout->addWidget(txtNewName);
    lblProblem = new QLabel(this);
    lblProblem->setObjectName(QStringLiteral("lblRenameProblem"));
    lblProblem->setTextFormat(Qt::PlainText);
    lblProblem->setWordWrap(true);
    // Room for the reason from the start, so the box does not jump while a name is typed.
    lblProblem->setMinimumHeight(2 * lblProblem->fontMetrics().lineSpacing());
    lblProblem->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(lblProblem);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(txtNewName, &QLineEdit::textChanged, this, [this] { Check(); });
    // As file managers do: the name is selected without its extension, so typing keeps the kind.
    const int dot = folder ? -1 : static_cast<int>(old_.lastIndexOf(QLatin1Char('.')));
    // "movie.mkv" has its dot at 5, so "movie" is selected. A folder, a name without a dot, or one
    // whose only dot comes first, such as ".profile", is selected whole.
    txtNewName->setSelection(0, dot > 0 ? dot : static_cast<int>(old_.size()));
    // The starting text was set before textChanged was connected, so the first check is made by
    // hand; it leaves OK disabled until the name differs.
    Check();
  }

  std::string NewName() const { return U(txtNewName->text()); }

  QLineEdit* txtNewName = nullptr;
  QLabel* lblProblem = nullptr;

 private:
  void Check() {
    const QString problem = RenameProblem(NewName(), atBackupTop_);
    lblProblem->setText(problem);
    // An unchanged name shows no reason but still cannot be confirmed.
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty() && txtNewName->text() != old_);
  }

  QString old_;
  bool atBackupTop_;
  QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace

// Returns the first reason against the name, or an empty text when it can be given. The dialog
// runs this at every edit and RenameSelected once more before acting, so both apply the same
// rules.
QString RenameProblem(const std::string& name, bool atBackupTop) {
  if (name.empty()) return Tr("RenameCommand", "Type the new name.");
  if (name == "." || name == "..") return Tr("RenameCommand", "\".\" and \"..\" are no names of their own.");
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    return Tr("RenameCommand", "A name cannot hold / or \\: it would name another folder.");
  if (!util::IsLocalName(name)) return Tr("RenameCommand", "A name cannot hold control characters.");
  // The limit counts UTF-8 bytes, not characters: a name of 100 letters that take two bytes each
  // counts as 200.
  if (name.size() > ftp::detail::kMaxNameBytes)
    return Tr("RenameCommand", "The name is too long: at most %1 bytes.").arg(ftp::detail::kMaxNameBytes);
  if (ftp::detail::IsPartName(name)) return Tr("RenameCommand", "Tessaly keeps names like this for its unfinished transfers.");
  if (atBackupTop && name == kStateFolderName) return Tr("RenameCommand", "Tessaly keeps this name for its own folder in the backup.");
  return {};
}

// Hooks into the menu that FileCommands owns, so that menu and its entries must exist before this
// object is built.
RenameCommand::RenameCommand(BrowserHost& host, FileList& files, FileCommands& commands)
    : host_(host), files_(files), commands_(commands) {
  QMenu* menu = commands_.mnuFileMenu;
  mnuRename = new QAction(Tr("RenameCommand", "Rename..."), menu);
  mnuRename->setObjectName(QStringLiteral("mnuRename"));
  menu->insertAction(commands_.mnuFile[4], mnuRename);  // beside Delete
  connect(mnuRename, &QAction::triggered, this, [this](bool) { mnuRename_Click(); });
  connect(menu, &QMenu::aboutToShow, this, [this] { PrepareMenu(); });
}

// The menu is the action's parent; deleting the action here also takes it out of the menu.
RenameCommand::~RenameCommand() { delete mnuRename; }

void RenameCommand::PrepareMenu() {
  // The list's menu shows Delete and Rename, the tree's neither.
  const bool fromList = commands_.mnuFile[4]->isVisible();
  // Reads the visibility of the Delete entry, which must therefore be set for this opening of the
  // menu before this runs.
  mnuRename->setVisible(fromList);
  mnuRename->setEnabled(fromList && files_.CountSelectedFiles() == 1 && !host_.SyncRunning());
}

void RenameCommand::mnuRename_Click() {
  // Checked again because the selection or a sync may have changed since the menu was prepared.
  if (files_.CountSelectedFiles() != 1 || host_.SyncRunning()) return;
  QTreeWidgetItem* item = files_.SelectedItem();
  if (item == nullptr) return;
  const std::string listed = files_.ListedFolder();
  const bool local = listed.find('\\') != std::string::npos;
  // Both local paths are normalized and freed of doubled backslashes before comparing, so
  // "C:\\backup" and "C:\backup\" can count as the same folder. On the console the top is the
  // root.
  const bool top = local ? WithoutDoubledBackslashes(clsFTP::NormalizeFTPPath(listed, "\\")) ==
                               WithoutDoubledBackslashes(clsFTP::NormalizeFTPPath(host_.State().BackupFolder, "\\"))
                         : listed == "/";
  RenameDialog dialog(host_.Controls().form, FileList::Text(item), FileList::IsFolder(item), top);
  if (dialog.exec() != QDialog::Accepted) return;
  RenameSelected(dialog.NewName());
}

bool RenameCommand::RenameSelected(const std::string& newName) {
  // The dialog runs its own event loop, so the selection and the sync state are read afresh here
  // rather than passed on from the click.
  if (files_.CountSelectedFiles() != 1 || host_.SyncRunning()) return false;
  QTreeWidgetItem* item = files_.SelectedItem();
  if (item == nullptr) return false;
  const std::string listed = files_.ListedFolder();
  const std::string oldName = FileList::Text(item);
  const bool folder = FileList::IsFolder(item);
  const bool local = listed.find('\\') != std::string::npos;
  const bool top = local ? WithoutDoubledBackslashes(clsFTP::NormalizeFTPPath(listed, "\\")) ==
                               WithoutDoubledBackslashes(clsFTP::NormalizeFTPPath(host_.State().BackupFolder, "\\"))
                         : listed == "/";
  // Keeping the name counts as success and touches nothing, not even the list.
  if (newName == oldName) return true;
  if (const QString problem = RenameProblem(newName, top); !problem.isEmpty()) {
    Failed(oldName, U(problem));
    return false;
  }
  // Lives until the return, so the refill of the list below is covered as well.
  BusyScope busy(host_);
  const bool renamed = local ? RenameLocal(listed, oldName, folder, newName)
                             : RenameOnConsole(listed, oldName, folder, newName);
  // Refilled after a failure too, since a refusal often means the list was out of date. The name
  // and kind were copied out earlier, so the item is not needed any more.
  files_.FillFileList(listed);
  for (QTreeWidgetItem* shown : files_.Items()) {
    // The selection follows the entry to its new name, or stays with the old name when the rename
    // failed.
    if (FileList::Text(shown) == (renamed ? newName : oldName)) {
      files_.SelectOnly(shown);
      break;
    }
  }
  return renamed;
}

void RenameCommand::Failed(const std::string& name, const std::string& why) {
  host_.UpdateStatus(util::Fill(TS_NOOP("Messages", "Could not rename %1: %2"), {ftp::detail::Printable(name), why}));
}

bool RenameCommand::MayReplace(const std::string& listed, const std::string& oldName, const std::string& newName,
                               bool local) {
  const std::string question =
      app::Utf8(app::CrLf(Tr("RenameCommand", "'%1' is there already. Do you want to replace it with '%2'?\nPath: %3\n%4"))
                    .arg(Q(newName), Q(oldName), Q(Shown(listed)),
                         local ? Tr("RenameCommand", "The file there now goes into the Trash.")
                               : Tr("RenameCommand", "On the PS3: the file there now is deleted, which cannot be undone.")));
  // Anything other than a clear Yes leaves both files as they are.
  return Ask(host_.Controls().form, question, Buttons::YesNo, "", Answer::No) == Answer::Yes;
}

bool RenameCommand::RenameLocal(const std::string& listed, const std::string& oldName, bool folder,
                                const std::string& newName) {
  // The names are simply appended, so the listed folder must end with its separator.
  const std::string from = listed + oldName;
  const std::string to = listed + newName;
  const platform::fs::FileInfo source = platform::fs::Lstat(from);
  if (!source.exists) {
    Failed(oldName, TS_NOOP("Messages", "it is no longer there"));
    return false;
  }
  const platform::fs::FileInfo there = platform::fs::Lstat(to);
  // Changing only the case, as in "Movie.mkv" to "movie.mkv", can find the source itself under the
  // new name. That is no conflict, and without this test the file would be sent to the trash
  // before its own rename.
  if (there.exists && !SameFile(from, to)) {
    // Goes by the list and the disk together: one folder on either side is enough to refuse.
    if (folder || source.isFolder || there.isFolder) {
      Failed(oldName, util::Fill(TS_NOOP("Messages", "%1 is there already, and a rename never replaces a folder"),
                                 {ftp::detail::Printable(newName)}));
      return false;
    }
    if (!MayReplace(listed, oldName, newName, true)) return false;
    // The old file has to leave first because the rename below does not replace. If it cannot go,
    // the rename is not tried.
    if (const int rc = platform::modfile::DeleteToRecycleBin(to); rc != 0) {
      Failed(oldName, util::Fill(TS_NOOP("Messages", "%1 could not go into the trash (error %2)"),
                                 {ftp::detail::Printable(newName), std::to_string(rc)}));
      return false;
    }
  }
  // Qt renames without replacing: a name taken meanwhile stays as it is.
  const QString nativeFrom = Q(platform::fs::ToNative(from));
  const QString nativeTo = Q(platform::fs::ToNative(to));
  // The kind comes from the disk, not from the list, which may be older.
  const bool done = source.isFolder ? QDir().rename(nativeFrom, nativeTo) : QFile::rename(nativeFrom, nativeTo);
  if (!done) {
    Failed(oldName, TS_NOOP("Messages", "the file system refused it"));
    return false;
  }
  host_.UpdateStatus("");
  return true;
}

bool RenameCommand::RenameOnConsole(const std::string& listed, const std::string& oldName, bool folder,
                                    const std::string& newName) {
  clsFTP& ftp = *host_.State().Ftp;
  // Names are appended to this path and compared with full paths from the listing, so it has to
  // end in a slash.
  const std::string folderPath = clsFTP::NormalizeFTPPath(listed);
  const std::string from = folderPath + oldName;
  const std::string to = folderPath + newName;
  // What the console holds now, by exact names (never a pattern): the list may be older than that.
  ftp.SetLastErrorMessage("");
  // The message was cleared just before, so text found after this call belongs to the listing and
  // not to an earlier command.
  ftp.rdir(folderPath, "*", false, true, false, false);
  if (ftp.hConnection == 0 || !ftp.LastErrorMessage().empty()) {
    Failed(oldName, ftp.LastErrorMessage().empty() ? std::string(TS_NOOP("Messages", "not connected"))
                                                   : ftp.LastErrorMessage());
    return false;
  }
  bool sourceThere = false, fileThere = false, folderThere = false;
  for (const std::string& entry : ftp.ftpfiles.Values()) {
    // Folders are listed with a closing slash: "/a/b" is a file and "/a/b/" a folder. The source
    // may be either, while the target's kind decides below whether it can be replaced.
    if (entry == from || entry == from + "/") sourceThere = true;
    if (entry == to) fileThere = true;
    if (entry == to + "/") folderThere = true;
  }
  if (!sourceThere) {
    Failed(oldName, TS_NOOP("Messages", "it is no longer on the PS3"));
    return false;
  }
  // A lost connection can leave no message, so a reason is supplied for that case.
  auto said = [&ftp] {
    return ftp.LastErrorMessage().empty() ? std::string(TS_NOOP("Messages", "not connected")) : ftp.LastErrorMessage();
  };
  // Only a file may take the place of a file; a folder on either side ends it here, before the
  // user is asked.
  if (folderThere || (fileThere && folder)) {
    Failed(oldName, util::Fill(TS_NOOP("Messages", "%1 is there already, and a rename never replaces a folder"),
                               {ftp::detail::Printable(newName)}));
    return false;
  }
  if (fileThere) {
    if (!MayReplace(listed, oldName, newName, false)) return false;
    // Some consoles rename over a file and others refuse: the old file steps aside under a transfer's
    // temporary name (which the next upload into the folder clears away if this goes wrong), and comes back
    // when the rename fails.
    const std::string aside = folderPath + ftp::detail::PartNameFor(newName);
    ftp.rRename(to, aside);
    // Nothing has been replaced at this point, so there is no step to take back.
    if (!ftp.LastErrorMessage().empty() || ftp.hConnection == 0) {
      Failed(oldName, said());
      return false;
    }
    ftp.rRename(from, to);
    if (!ftp.LastErrorMessage().empty() || ftp.hConnection == 0) {
      // The reason is saved before the old file is moved back, because that command can overwrite
      // the last message.
      const std::string why = said();
      ftp.rRename(aside, to);
      Failed(oldName, why);
      return false;
    }
    // The new name is in place by now, so a failed delete still counts as a successful rename; the
    // status line then names the leftover file.
    ftp.rdel(aside, false);
    if (!ftp.LastErrorMessage().empty()) {
      host_.UpdateStatus(util::Fill(TS_NOOP("Messages", "Renamed %1, but the file it replaced stays as %2: %3"),
                                    {ftp::detail::Printable(oldName),
                                     ftp::detail::Printable(ftp::detail::PartNameFor(newName)), said()}));
      return true;
    }
    host_.UpdateStatus("");
    return true;
  }
  // The listing showed the new name free, so one rename is enough and nothing has to step aside.
  ftp.rRename(from, to);
  if (!ftp.LastErrorMessage().empty() || ftp.hConnection == 0) {
    Failed(oldName, said());
    return false;
  }
  host_.UpdateStatus("");
  return true;
}

}  // namespace browser

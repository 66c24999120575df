/*
 * Lists the kept copies of replaced files and puts them back, either at their place in the local
 * backup or on the console. Opening the pane's context menu rebuilds its submenus from the current
 * selection, and the dialog shows all distinct copies; both gather rows through VersionsOf. The
 * menu entries and buttons then end in Restore, which does the local work here, or in
 * RestoreToConsole, which hands the request to the host. The dialog's rows refer by number to
 * shown_, which FillView replaces, so a row taken from it has to be copied before anything can
 * refill the view.
 */
#include "browser/versions_view.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>

#include "app/backup_state.h"
#include "app/shown_text.h"
#include "app/tr.h"
#include "app/window_state.h"
#include "browser/file_commands.h"
#include "browser/file_list.h"
#include "browser/host.h"
#include "browser/pane_text.h"
#include "platform/filesystem.h"
#include "browser/qt_text.h"
#include "browser/services.h"
#include "ftp/detail.h"
#include "platform/file_stat.h"
#include "sync/version_list.h"
#include "sync/versions.h"
#include "util/console_path.h"
#include "util/messages.h"

namespace browser {
namespace {

constexpr int kRowRole = Qt::UserRole + 1;  // the row's place in shown_

}  // namespace

// The entries are appended to the existing menu in the order of these calls, so that order is what
// the user sees. The two submenus start empty; PrepareMenu fills them each time the menu is about
// to show.
VersionCommands::VersionCommands(BrowserHost& host, FileList& files, FileCommands& commands)
    : host_(host), files_(files), commands_(commands) {
  QMenu* menu = commands_.mnuFileMenu;
  mnuVersionsSeparator = menu->addSeparator();
  mnuRestoreVersion = new QMenu(tr("Restore version"), menu);
  mnuRestoreVersion->setObjectName(QStringLiteral("mnuRestoreVersion"));
  menu->addMenu(mnuRestoreVersion);
  mnuShowVersions = menu->addAction(tr("Versions..."));
  mnuShowVersions->setObjectName(QStringLiteral("mnuShowVersions"));
  mnuRestoreToConsole = new QMenu(tr("Restore to the PS3"), menu);
  mnuRestoreToConsole->setObjectName(QStringLiteral("mnuRestoreToConsole"));
  menu->addMenu(mnuRestoreToConsole);
  connect(mnuShowVersions, &QAction::triggered, this, [this](bool) { ShowVersions(); });
  connect(menu, &QMenu::aboutToShow, this, [this] { PrepareMenu(); });
}

VersionCommands::~VersionCommands() {
  delete frmVersions;  // the window outlives the browser; the view goes with its commands
  delete mnuRestoreVersion;
  delete mnuRestoreToConsole;
}

// Reads createdAt as seconds since the epoch and formats it in the machine's time zone. A text
// such as 2024-12-24 18:30:05 takes 19 characters and a terminator, well within the 32-byte
// buffer. Copies kept within the same second get the same text.
std::string VersionCommands::DateOf(const tsync::VersionRow& version) {
  const std::time_t t = static_cast<std::time_t>(version.createdAt);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string VersionCommands::MenuText(const tsync::VersionRow& version) {
  //: A kept copy in the menu: its date (%1) and size (%2).
  return U(tr("%1 \xC2\xB7 %2 bytes").arg(Q(DateOf(version)), Q(FormatSize(version.size))));
}

std::vector<tsync::VersionRow> VersionCommands::VersionsOf(const std::string& consolePath) {
  const std::string& backup = host_.State().BackupFolder;
  std::shared_ptr<tsync::StateDb> db;
  // Without a store, db stays null and ListVersions is called with a null database.
  if (app::BackupState* store = host_.BackupStore()) db = store->Db(backup, false);
  // Each copy once: a version that holds the bytes of a newer version of the same file says nothing more.
  std::vector<tsync::VersionRow> distinct;
  // Each row is compared with all rows already kept, not just the previous one. If the contents of
  // one file from newest to oldest are A, B, A, the last row is dropped although B lies between.
  // This relies on ListVersions giving the newest first; in another order the older of two equal
  // copies could be the one kept. Path and size are compared first, so file contents are read only
  // when both match.
  for (tsync::VersionRow& version : tsync::ListVersions(backup, db.get(), consolePath)) {
    bool seen = false;
    for (const tsync::VersionRow& newer : distinct)
      if (newer.path == version.path && newer.size == version.size &&
          platform::fs::SameContent(newer.storedAs, version.storedAs)) {
        seen = true;
        break;
      }
    if (!seen) distinct.push_back(std::move(version));
  }
  return distinct;
}

// An empty console path asks ListVersions for the copies of all files.
std::vector<tsync::VersionRow> VersionCommands::AllVersions() { return VersionsOf(""); }

// Gives an empty string when the pane shows the console, when the number of selected files is not
// one, or when the item is a folder. PrepareMenu hides the submenu on that answer.
std::string VersionCommands::SelectedLocalFile() {
  if (!files_.LocalShown() || files_.CountSelectedFiles() != 1) return "";
  QTreeWidgetItem* item = files_.SelectedItem();
  if (item == nullptr || FileList::IsFolder(item)) return "";
  return files_.ItemPath(item);
}

// Runs on each opening of the menu, so the entries follow the selection and the copies kept since
// the last time. It reads the visibility of mnuFile[4], which must therefore be settled before the
// menu emits aboutToShow.
void VersionCommands::PrepareMenu() {
  mnuRestoreVersion->clear();
  // The list's menu shows Delete, the tree's does not; versions of a file belong to the list's.
  const bool fromList = commands_.mnuFile[4]->isVisible();
  PrepareRestoreMenu(fromList);
  const std::string local = fromList ? SelectedLocalFile() : std::string();
  // A submenu is shown or hidden through its menuAction, the entry that stands for it in the
  // parent menu. With no single local file the entry disappears; with a file that has no versions
  // it stays but is greyed out.
  mnuRestoreVersion->menuAction()->setVisible(!local.empty());
  if (local.empty()) return;
  const std::vector<tsync::VersionRow> versions = VersionsOf(files_.ConsolePathOf(WithoutDoubledBackslashes(local)));
  mnuRestoreVersion->setEnabled(!versions.empty());
  // The newest few; the rest are in the Versions view.
  for (std::size_t i = 0; i < versions.size() && i < kMenuVersions; ++i) {
    const tsync::VersionRow& version = versions[i];
    QAction* entry = mnuRestoreVersion->addAction(Q(MenuText(version)));
    // The row is captured by value because the versions vector is gone by the time the entry is
    // clicked.
    connect(entry, &QAction::triggered, this, [this, version](bool) { Restore(version); });
  }
  // Exactly 10 versions fill the submenu without this entry; with 11, the first 10 are named and
  // the last is reached through the view.
  if (versions.size() > kMenuVersions) {
    mnuRestoreVersion->addSeparator();
    QAction* more = mnuRestoreVersion->addAction(tr("More..."));
    more->setObjectName(QStringLiteral("mnuMoreVersions"));
    connect(more, &QAction::triggered, this, [this](bool) { ShowVersions(); });
  }
}

// The version must not refer to an element of shown_: FillView replaces that vector before the
// final status line reads the version's date. Callers in this class pass a copy. False means the
// path has no local form, the user declined, or the restore failed; only the last writes a status
// line.
bool VersionCommands::Restore(const tsync::VersionRow& version, bool ask) {
  app::WindowState& s = host_.State();
  if (!MapsToLocalNames(version.path)) return false;
  const std::string local = WithoutDoubledBackslashes(LocalMirror(s.BackupFolder, version.path));
  QWidget* owner = frmVersions != nullptr && frmVersions->isVisible() ? frmVersions : host_.Controls().form;
  if (ask) {
    // The three values go in with one arg call, which fills all places in a single pass, so a
    // percent sign and digit inside the path are not taken for a placeholder.
    const std::string question = U(app::CrLf(tr("Do you want to restore the version of %1 (%2 bytes)?\nPath: %3\nThe "
                                                "copy there now is kept as a version."))
                                       .arg(Q(DateOf(version)), Q(FormatSize(version.size)), Q(Shown(local))));
    if (Ask(owner, question, Buttons::YesNo) != Answer::Yes) return false;
  }
  BusyScope busy(host_);
  std::shared_ptr<tsync::StateDb> db;
  if (app::BackupState* store = host_.BackupStore()) db = store->Db(s.BackupFolder, true);
  // Has to be read before the restore, because afterwards a file is there in either case. It
  // decides whether the status line mentions a replaced copy.
  const bool hadCopy = platform::fs::StatExact(local).type == platform::fs::EntryType::File;
  tsync::Versions versions(s.BackupFolder, db.get());
  // An empty text means success; anything else is the reason shown to the user.
  const std::string why = versions.Restore(version.path, version.storedAs, local);
  if (!why.empty()) {
    host_.UpdateStatus(util::Fill(TS_NOOP("Messages", "Could not restore %1: %2"), {Shown(local), why}));
    return false;
  }
  if (files_.LocalShown()) {
    // Refilling the list makes new items, so the restored file is looked up afterwards and
    // selected again.
    files_.FillFileList(files_.ListedFolder());
    if (QTreeWidgetItem* item = files_.Find(local)) files_.SelectOnly(item);
  }
  if (frmVersions != nullptr && frmVersions->isVisible()) FillView();
  host_.UpdateStatus(util::Fill(
      hadCopy ? TS_NOOP("Messages", "Restored %1 from the version of %2; the copy it replaced is kept as a version")
              : TS_NOOP("Messages", "Restored %1 from the version of %2"),
      {Shown(local), DateOf(version)}));
  return true;
}

// Used for both the submenu's entries and the view's button, so the two read the same.
std::string VersionCommands::RestoreCaption(const std::string& date) {
  //: %1 is the date and time the copies are put back as.
  return U(tr("Restore to the PS3 as it was on %1").arg(Q(date)));
}

// Folders come back with a trailing slash and files without one, and PrepareRestoreMenu tells them
// apart by it. For example, /dev_hdd0/game chosen as a folder becomes /dev_hdd0/game/. The root
// alone is one character long and is refused, as is a path with names that cannot be mapped
// locally.
std::string VersionCommands::MenuTarget(bool fromList) {
  std::string path;
  bool folder = true;
  if (!fromList) {
    path = host_.SelectedFolderKey();
  } else {
    QTreeWidgetItem* item = files_.SelectedItem();
    if (item == nullptr || files_.SelectedItems().size() != 1) return "";
    folder = FileList::IsFolder(item);
    path = files_.ItemPath(item);
    if (files_.LocalShown()) path = files_.ConsolePathOf(WithoutDoubledBackslashes(path));
  }
  if (folder && !path.empty() && path.back() != '/') path += '/';
  if (path.size() < 2 || path[0] != '/' || !MapsToLocalNames(path)) return "";
  return path;
}

void VersionCommands::PrepareRestoreMenu(bool fromList) {
  mnuRestoreToConsole->clear();
  const std::string target = MenuTarget(fromList);
  mnuRestoreToConsole->menuAction()->setVisible(!target.empty());
  // The entry stays visible but disabled during a sync. RestoreToConsole checks again, as a sync
  // may have begun since the menu was opened.
  mnuRestoreToConsole->setEnabled(!host_.SyncRunning());
  if (target.empty()) return;
  QAction* now = mnuRestoreToConsole->addAction(tr("Restore to the PS3 as the backup holds it now"));
  now->setObjectName(QStringLiteral("mnuRestoreNow"));
  connect(now, &QAction::triggered, this, [this, target](bool) { RestoreToConsole(target, std::nullopt); });
  // Each time a copy below it was kept, newest first: the copies as they were just before then.
  std::vector<std::int64_t> times;
  for (const tsync::VersionRow& v : AllVersions()) {
    // A file target must match exactly, a folder target as a prefix. The trailing slash keeps
    // neighbours out: /a/b/ matches /a/b/x but not /a/bc/x.
    const bool below = v.path == target || (target.back() == '/' && v.path.compare(0, target.size(), target) == 0);
    // Copies kept at the same second give one entry, since they would all ask for the same moment.
    if (below && std::find(times.begin(), times.end(), v.createdAt) == times.end()) times.push_back(v.createdAt);
  }
  // Sorting through reverse iterators puts the largest time first.
  std::sort(times.rbegin(), times.rend());
  if (!times.empty()) mnuRestoreToConsole->addSeparator();
  for (std::size_t i = 0; i < times.size() && i < kMenuVersions; ++i) {
    // An otherwise empty row that only carries the time into DateOf.
    tsync::VersionRow at;
    at.createdAt = times[i];
    QAction* entry = mnuRestoreToConsole->addAction(Q(RestoreCaption(DateOf(at))));
    const std::int64_t when = times[i];
    connect(entry, &QAction::triggered, this, [this, target, when](bool) { RestoreToConsole(target, when); });
  }
  if (times.size() > kMenuVersions) {
    mnuRestoreToConsole->addSeparator();
    QAction* more = mnuRestoreToConsole->addAction(tr("More..."));
    connect(more, &QAction::triggered, this, [this](bool) { ShowVersions(); });
  }
}

// True means the request was handed to the host, not that the copies have arrived. Without asOf
// the backup's present state is asked for; a non-empty version names one stored copy.
bool VersionCommands::RestoreToConsole(const std::string& consolePath, std::optional<std::int64_t> asOf,
                                       const std::string& version, bool ask) {
  if (host_.SyncRunning()) return false;
  QWidget* owner = frmVersions != nullptr && frmVersions->isVisible() ? frmVersions : host_.Controls().form;
  if (ask) {
    tsync::VersionRow at;
    // The 0 used when asOf is missing never reaches the user, since the text without a date is
    // chosen then.
    at.createdAt = asOf.value_or(0);
    const QString how = asOf ? tr("as it was on %1").arg(Q(DateOf(at))) : tr("as the backup holds it now");
    const std::string question =
        U(app::CrLf(tr("Do you want to put %1 back on the PS3 %2?\nThe console's copy there now is kept as a "
                       "version first."))
              .arg(Q(ftp::detail::Printable(consolePath)), how));
    if (Ask(owner, question, Buttons::YesNo) != Answer::Yes) return false;
  }
  if (frmVersions != nullptr) frmVersions->hide();  // the window's log shows how it goes
  host_.RestoreToConsole(consolePath, asOf, version);
  return true;
}

// Builds the dialog once and returns at once on later calls, so the signals are connected a single
// time. The rows are left to FillView.
void VersionCommands::MakeView() {
  if (frmVersions != nullptr) return;
  QWidget* form = host_.Controls().form;
  frmVersions = new QDialog(form);
  frmVersions->setObjectName(QStringLiteral("frmVersions"));
  frmVersions->setWindowTitle(tr("Versions"));
  frmVersions->resize(720, 420);
  auto* layout = new QVBoxLayout(frmVersions);
  auto* intro = new QLabel(tr("Copies that syncs and downloads replaced, newest first."), frmVersions);
  layout->addWidget(intro);
  lstVersions = new QTreeWidget(frmVersions);
  lstVersions->setObjectName(QStringLiteral("lstVersions"));
  lstVersions->setRootIsDecorated(false);
  lstVersions->setAllColumnsShowFocus(true);
  lstVersions->setHeaderLabels({tr("Date"), tr("File"), tr("Size"), tr("Why")});
  lstVersions->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  lstVersions->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(lstVersions);
  auto* buttons = new QHBoxLayout();
  btnRestore = new QPushButton(tr("Restore"), frmVersions);
  btnRestore->setObjectName(QStringLiteral("btnRestoreVersion"));
  btnShowInFolder = new QPushButton(tr("Show in folder"), frmVersions);
  btnShowInFolder->setObjectName(QStringLiteral("btnShowVersion"));
  btnRestoreToConsole = new QPushButton(tr("Restore to the PS3"), frmVersions);
  btnRestoreToConsole->setObjectName(QStringLiteral("btnRestoreToConsole"));
  auto* close = new QPushButton(tr("Close"), frmVersions);
  buttons->addWidget(btnRestore);
  buttons->addWidget(btnRestoreToConsole);
  buttons->addWidget(btnShowInFolder);
  buttons->addStretch(1);
  buttons->addWidget(close);
  layout->addLayout(buttons);

  // Turns the current item into its row of shown_, or null when nothing is selected or the number
  // is out of range. The pointer holds only until the next FillView.
  auto selected = [this]() -> const tsync::VersionRow* {
    QTreeWidgetItem* item = lstVersions->currentItem();
    if (item == nullptr || !item->isSelected()) return nullptr;
    const int row = item->data(0, kRowRole).toInt();
    return row >= 0 && static_cast<std::size_t>(row) < shown_.size() ? &shown_[static_cast<std::size_t>(row)] : nullptr;
  };
  connect(btnRestore, &QPushButton::clicked, this, [this, selected] {
    // Restore refills shown_ while the view is visible, which would leave a reference to the row
    // dangling, so it gets its own copy.
    if (const tsync::VersionRow* row = selected()) Restore(tsync::VersionRow(*row));
  });
  connect(lstVersions, &QTreeWidget::itemDoubleClicked, this, [this, selected](QTreeWidgetItem*, int) {
    if (const tsync::VersionRow* row = selected()) Restore(tsync::VersionRow(*row));
  });
  connect(btnShowInFolder, &QPushButton::clicked, this, [this, selected] {
    const tsync::VersionRow* row = selected();
    if (row == nullptr) return;
    // The callback may run after this object is gone; the guarded pointer is null then and the
    // message is dropped. The text is built beforehand for the same reason, as the row may no
    // longer exist.
    QPointer<VersionCommands> self(this);
    const std::string said = util::Fill(TS_NOOP("Messages", "Could not show %1: no file manager answered"),
                                        {Shown(util::ParentFolder(row->storedAs))});
    auto noAnswer = [self, said] {
      if (self) self->host_.UpdateStatus(said);
    };
    // A false return reports the failure at once; otherwise the callback is left to report it.
    if (!Shell().Open(util::ParentFolder(row->storedAs), noAnswer)) noAnswer();
  });
  connect(btnRestoreToConsole, &QPushButton::clicked, this, [this, selected] {
    if (const tsync::VersionRow* row = selected()) {
      const tsync::VersionRow version = *row;
      // The creation time serves the question's wording and the request, while storedAs picks
      // exactly the selected copy.
      RestoreToConsole(version.path, version.createdAt, version.storedAs);
    }
  });
  // The button says which copy it puts back.
  connect(lstVersions, &QTreeWidget::itemSelectionChanged, this, [this, selected] {
    const tsync::VersionRow* row = selected();
    btnRestoreToConsole->setText(row != nullptr ? Q(RestoreCaption(DateOf(*row))) : tr("Restore to the PS3"));
    btnRestoreToConsole->setEnabled(row != nullptr);
  });
  connect(close, &QPushButton::clicked, frmVersions, &QDialog::close);
}

// Needs the widgets MakeView creates. Items store their index in shown_, so the list and the
// vector must be refilled together and in the same order.
void VersionCommands::FillView() {
  shown_ = AllVersions();
  lstVersions->clear();
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const tsync::VersionRow& v = shown_[i];
    auto* item = new QTreeWidgetItem();
    item->setText(0, Q(DateOf(v)));
    item->setText(1, Q(v.path));
    item->setText(2, Q(FormatSize(v.size)));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(3, app::ShownMessageQ(v.reason));
    item->setToolTip(1, Q(Shown(v.storedAs)));
    item->setData(0, kRowRole, static_cast<int>(i));
    lstVersions->addTopLevelItem(item);
  }
  for (int c = 0; c < 4; ++c)
    if (c != 1) lstVersions->resizeColumnToContents(c);
  btnRestore->setEnabled(!shown_.empty());
  btnShowInFolder->setEnabled(!shown_.empty());
  btnRestoreToConsole->setEnabled(!shown_.empty());
  // Making the first row current also selects it, and the selection handler then puts the newest
  // copy's date on the console button.
  if (lstVersions->topLevelItemCount() > 0) lstVersions->setCurrentItem(lstVersions->topLevelItem(0));
}

// MakeView has to come first, because FillView uses the list and buttons without checking them.
void VersionCommands::ShowVersions() {
  MakeView();
  FillView();
  frmVersions->show();
  frmVersions->raise();
  frmVersions->activateWindow();
}

}  // namespace browser

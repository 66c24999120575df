/*
 * Fills the file pane with one folder of the console or of its local mirror, and keeps the path
 * line, sort arrow and tooltip in step with it. A fill runs in a fixed order: FillFileList empties
 * the list, FillLocal or FillConsole adds the items, ApplySort orders them, and ShowTitles then
 * swaps in title labels and pictures and sorts again. byKey_ indexes the same items the list owns,
 * so both must change together through Add, Remove and Clear. Paths are built by plain appending,
 * so the listed folder has to end in its separator. A side switch saves the selected keys,
 * refills, and selects their counterparts.
 */
#include "browser/file_list.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>

#include "app/first_start.h"
#include "app/folder_titles.h"
#include "app/image_list.h"
#include "app/start_up.h"
#include "app/window_state.h"
#include "browser/host.h"
#include "browser/pane_text.h"
#include "browser/qt_text.h"
#include "ftp/detail.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "titles/folder_info.h"
#include "util/text.h"

namespace browser {
namespace {

constexpr int kKeyRole = Qt::UserRole + 1;   // the key, as bytes
// Kept apart from the column text because ShowTitles may replace that text with a title label;
// paths must still be built from the real name.
constexpr int kNameRole = Qt::UserRole + 2;  // the text, as bytes
constexpr int kIconRole = Qt::UserRole + 3;  // the picture's number

// Sorts by the shown text of the sort column, so sizes and dates compare as text.
class FileItem : public QTreeWidgetItem {
 public:
  // Case is ignored first and decides only between texts that are otherwise equal, so the order is
  // stable for names such as "a" and "A". As text, "10" comes before "9".
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    const QString a = text(column);
    const QString b = other.text(column);
    const int folded = a.compare(b, Qt::CaseInsensitive);
    if (folded != 0) return folded < 0;
    return a < b;
  }
};

// The console button's and the local button's list colours.
const QColor kLocalText(0, 0, 255);  // 16711680, blue

}  // namespace

FileList::FileList(BrowserHost& host) : host_(host), list_(host.Controls().lstFiles) {
  list_->setColumnCount(3);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSortingEnabled(false);  // sorting is the pane's own (by the shown text)
  QHeaderView* header = list_->header();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(0, Qt::AscendingOrder);
  header->setStretchLastSection(false);
  // The pane is narrower than the three columns' design widths together: Name takes what Size and Date
  // leave, so the dates show in full without a sideways scroll bar.
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setSectionResizeMode(1, QHeaderView::Interactive);
  header->setSectionResizeMode(2, QHeaderView::Interactive);
  // The header counts columns from 0, the handler from 1.
  connect(header, &QHeaderView::sectionClicked, this, [this](int logical) { lstFiles_ColumnClick(logical + 1); });
  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) { lstFiles_ItemClick(item); });
  // Keyboard and rubber-band selections change the count too; the tooltip follows once per pass of events.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Selecting many items can raise this signal repeatedly. The first one starts a zero timer and
    // the flag swallows the rest until the timer fires, so the items are counted once.
    if (tipPending_) return;
    tipPending_ = true;
    QTimer::singleShot(0, this, [this] {
      tipPending_ = false;
      UpdateSelectionTip();
    });
  });
  list_->installEventFilter(this);
  list_->setProperty("Tag", QByteArray());
  app::UseTitlePictures(list_);

  pathLine_ = new QLabel(host.Controls().form);
  pathLine_->setObjectName(QStringLiteral("lblPanePath"));
  pathLine_->setTextFormat(Qt::PlainText);
  pathLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pathLine_->installEventFilter(this);
  // The path line names the log file while the log is visible, so showing or hiding the log has to
  // refresh it.
  host.Controls().txtLog->installEventFilter(this);
  UpdatePathLine();
}

void FileList::UpdatePathLine() {
  if (pathLine_ == nullptr) return;
  // isVisibleTo asks whether the log would show once the form does, so the answer is also right
  // before the window is on screen.
  if (host_.Controls().txtLog->isVisibleTo(host_.Controls().form))
    pathText_ = U(tr("Log: %1").arg(Q(Shown(app::AppPath() + "ftp.log"))));
  else if (listedFolder_.empty())
    pathText_.clear();
  else
    pathText_ = U((ConsoleShown() ? tr("PS3: %1") : tr("Local: %1")).arg(Q(Shown(listedFolder_))));
  // A long path keeps its end, the folder itself, in view; the whole path is the tooltip.
  const QString full = Q(pathText_);
  pathLine_->setToolTip(full);
  // Four pixels are kept free; the lower bound of 0 covers a label that has not been laid out yet
  // or is narrower than that.
  pathLine_->setText(pathLine_->fontMetrics().elidedText(full, Qt::ElideMiddle, std::max(0, pathLine_->width() - 4)));
}

FileList::~FileList() = default;

// Only watches: the event goes on to its target, as the base class result is returned. The
// ToParent events also arrive while the window itself is hidden, which matches the isVisibleTo
// test in UpdatePathLine.
bool FileList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::FocusIn) lstFiles_GotFocus();
  if ((watched == pathLine_ && event->type() == QEvent::Resize) ||
      (watched == host_.Controls().txtLog && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)))
    UpdatePathLine();
  return QObject::eventFilter(watched, event);
}

bool FileList::ConsoleShown() const { return host_.Controls().optFiles[0]->isChecked(); }
bool FileList::LocalShown() const { return host_.Controls().optFiles[1]->isChecked(); }

std::string FileList::ConsolePathOf(const std::string& localPath) const {
  // Qualified because this member hides the free function of the same name.
  return browser::ConsolePathOf(host_.State().BackupFolder, localPath);
}

// --- items

std::string FileList::Key(const QTreeWidgetItem* item) {
  return item == nullptr ? std::string() : FromBytes(item->data(0, kKeyRole).toByteArray());
}

std::string FileList::Text(const QTreeWidgetItem* item) {
  return item == nullptr ? std::string() : FromBytes(item->data(0, kNameRole).toByteArray());
}

// A null item yields 0, so IsFolder, which tests for 1, is false for it.
int FileList::Icon(const QTreeWidgetItem* item) { return item == nullptr ? 0 : item->data(0, kIconRole).toInt(); }

std::string FileList::SizeText(const QTreeWidgetItem* item) { return item == nullptr ? std::string() : U(item->text(1)); }

std::string FileList::DateText(const QTreeWidgetItem* item) { return item == nullptr ? std::string() : U(item->text(2)); }

// Uses the stored name and not the visible label, and adds no separator of its own.
std::string FileList::ItemPath(const QTreeWidgetItem* item) const { return listedFolder_ + Text(item); }

QTreeWidgetItem* FileList::Add(const std::string& key, const std::string& text, int icon, const std::string& sizeText,
                               const std::string& dateText) {
  // An empty key is refused as well as a duplicate. Find("") therefore never matches, which
  // ShowTitles relies on.
  if (key.empty() || byKey_.count(key) != 0) return nullptr;
  auto* item = new FileItem();
  item->setText(0, Q(text));
  item->setText(1, Q(sizeText));
  item->setText(2, Q(dateText));
  item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  item->setData(0, kKeyRole, Bytes(key));
  item->setData(0, kNameRole, Bytes(text));
  item->setData(0, kIconRole, icon);
  item->setIcon(0, app::ImageList1(icon));
  item->setToolTip(0, Q(text));
  // From here the list owns the item; byKey_ only borrows the pointer.
  list_->addTopLevelItem(item);
  byKey_.emplace(key, item);
  return item;
}

QTreeWidgetItem* FileList::Find(const std::string& key) const {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : it->second;
}

// Deletes the item, so any pointer to it that a caller still holds, for example from
// SelectedItems, is dead afterwards.
bool FileList::Remove(const std::string& key) {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return false;
  QTreeWidgetItem* item = it->second;
  byKey_.erase(it);
  delete item;  // leaves the list
  return true;
}

void FileList::Clear() {
  // The index goes first, so it never holds pointers to items the list has already deleted.
  byKey_.clear();
  list_->clear();
}

std::vector<QTreeWidgetItem*> FileList::Items() const {
  std::vector<QTreeWidgetItem*> items;
  const int n = list_->topLevelItemCount();
  items.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    if (QTreeWidgetItem* item = list_->topLevelItem(i); !item->isHidden()) items.push_back(item);
  return items;
}

std::vector<QTreeWidgetItem*> FileList::SelectedItems() const {
  std::vector<QTreeWidgetItem*> items;
  for (QTreeWidgetItem* item : Items())
    if (item->isSelected()) items.push_back(item);
  return items;
}

QTreeWidgetItem* FileList::SelectedItem() const {
  QTreeWidgetItem* current = list_->currentItem();
  // Current and selected are separate states in Qt: a Ctrl+click can deselect an item and still
  // leave it current.
  if (current != nullptr && current->isSelected()) return current;
  for (QTreeWidgetItem* item : Items())
    if (item->isSelected()) return item;
  return nullptr;
}

void FileList::SelectOnly(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  list_->clearSelection();
  list_->setCurrentItem(item);
  item->setSelected(true);
  list_->scrollToItem(item);
}

// --- filling

void FileList::FillFileList(const std::string& path) {
  // An empty path leaves the pane as it was, contents and sort included.
  if (path.empty()) return;
  WaitCursor wait;
  Clear();
  if (LocalShown())
    FillLocal(path);
  else if (ConsoleShown())
    FillConsole(path);
  // Each fill goes back to name ascending; a column the user had chosen does not carry over to the
  // next folder.
  sortColumn_ = 0;
  sortOrder_ = 0;
  sorted_ = true;
  ApplySort();
  ShowTitles();
}

void FileList::ShowTitles() {
  app::FolderTitles* titles = host_.Titles();
  if (titles == nullptr) return;
  const bool console = ConsoleShown();
  // Title lookup works on console paths, so a local folder is first mapped back, with doubled
  // slashes reduced to one.
  std::string folder = console ? listedFolder_ : util::ReplaceText(ConsolePathOf(listedFolder_), "//", "/");
  if (!titles::HoldsTitleFolders(folder)) return;
  std::vector<std::string> folders;
  std::unordered_map<std::string, std::string> keys;  // console folder -> item key
  for (QTreeWidgetItem* item : Items()) {
    if (!IsFolder(item)) continue;
    std::string consoleFolder = folder + Text(item) + "/";
    keys.emplace(consoleFolder, Key(item));
    folders.push_back(std::move(consoleFolder));
  }
  // The callback borrows the local map, so it must not be called after this function returns. It
  // finds the item by key each time and does not hold item pointers, because the item may have
  // left the list by then; an unknown folder gives an empty key and is skipped.
  titles->Run(app::FolderTitles::Target::Pane, folders, console,
              [this, &keys](const std::string& consoleFolder, const app::FolderTitles::Shown& shown) {
                QTreeWidgetItem* item = Find(keys[consoleFolder]);
                if (item == nullptr) return true;
                // Only the visible text changes. The key and name roles stay, so commands still
                // act on the real path.
                item->setText(0, shown.label);
                item->setIcon(0, shown.icon.isNull() ? app::ImageList1(Icon(item)) : shown.icon);
                item->setToolTip(0, shown.toolTip.isEmpty() ? Q(Text(item)) : shown.toolTip);
                return true;
              });
  // Labels begin with the names, so the order rarely changes; the sort still follows what is shown.
  ApplySort();
}

void FileList::FillLocal(const std::string& path) {
  listedFolder_ = path;
  UpdatePathLine();
  list_->setProperty("Tag", Bytes(listedFolder_));
  // The pane shows a link as what it points to, as a file manager does.
  auto entries = [&](const char* pattern) {
    std::vector<platform::fs::DirEntry> found = platform::fs::Enumerate(path, pattern);
    // An unfinished download is no file of the mirror.
    std::erase_if(found, [](const platform::fs::DirEntry& e) { return ftp::detail::IsPartName(e.name); });
    // The target's details replace the link's own, so a link to a folder is listed by the first
    // pass below and skipped by the second.
    for (platform::fs::DirEntry& entry : found)
      if (entry.info.isLink) entry.info = platform::fs::Stat(path + entry.name);
    return found;
  };
  // Folders: names without a dot only.
  for (const platform::fs::DirEntry& entry : entries("*.")) {
    if (!entry.info.isFolder || InStateFolder(host_.State().BackupFolder, path + entry.name)) continue;
    // The size is a single space, which sorts ahead of any digit.
    Add(path + entry.name, entry.name, 1, " ", entry.info.exists ? FormatDate(entry.info.modified) : "");
  }
  for (const platform::fs::DirEntry& entry : entries("*.*")) {
    if (entry.info.isFolder) continue;
    const bool known = entry.info.exists;
    Add(path + entry.name, entry.name, IconFor(entry.name, false), known ? FormatSize(entry.info.size) : "",
        known ? FormatDate(entry.info.modified) : "");
  }
}

void FileList::FillConsole(const std::string& path) {
  app::WindowState& s = host_.State();
  clsFTP& ftp = *s.Ftp;
  // The records are read back from ListingResults after the listing, so leftovers of an earlier
  // one must go first.
  s.ListingResults.Clear();
  ftp.ClearFilesCache();
  list_->show();
  host_.Controls().txtLog->hide();
  listedFolder_ = path;
  list_->setProperty("Tag", Bytes(listedFolder_));
  // Hiding the log may already have refreshed the line, but with the previous folder's name; this
  // call comes after the new one is stored.
  UpdatePathLine();
  // Both stop flags are reset before connecting, so a request left from an earlier operation does
  // not carry over into this listing.
  s.StopRequested = false;
  ftp.CancelOperation = false;
  app::ConnectSaying(ftp, [this](const std::string& text) { host_.UpdateStatus(text); });
  ftp.rdir(listedFolder_, "*", false, true, false, true);
  platform::events::ProcessPending();

  // A copy: a command started from the pumped events may empty the list meanwhile.
  std::vector<app::ListingResult> records;
  records.reserve(s.ListingResults.Count());
  // ListingResults counts from 1, hence the bounds.
  for (std::size_t i = 1; i <= s.ListingResults.Count(); ++i) records.push_back(*s.ListingResults.At(i));
  for (const app::ListingResult& record : records) {
    // A trailing "/" marks a folder. "/dev_hdd0/game/" is cut to "/dev_hdd0/game" and shown as
    // "game", while the key keeps the full path with its slash.
    const bool folder = util::EndsWith(record.path, "/");
    const std::string bare = folder ? clsFTP::RemoveLastSlash(record.path) : record.path;
    // The name is what follows the last "/": a "\" in a console name is part of the name.
    const std::string text = bare.substr(bare.rfind('/') + 1);
    Add(record.path, text, folder ? 1 : IconFor(record.path, false), FormatSize(record.bytes), FormatDate(record.when));
  }
}

void FileList::ApplySort() {
  const Qt::SortOrder order = sortOrder_ == 0 ? Qt::AscendingOrder : Qt::DescendingOrder;
  list_->sortItems(sortColumn_, order);
  // Qt's automatic sorting is off, so the arrow is set here to match the order just applied.
  list_->header()->setSortIndicator(sortColumn_, order);
}

void FileList::RefreshFiles() {
  // Without a folder selected in the tree nothing is refilled. The key is in console form and is
  // mapped to the mirror for the local side.
  const std::string key = host_.SelectedFolderKey();
  if (key.empty()) return;
  if (LocalShown())
    FillFileList(LocalMirror(host_.State().BackupFolder, key));
  else if (ConsoleShown())
    FillFileList(util::ReplaceText(key, "\\", "/"));
}

// --- the side switch

void FileList::ShowOtherSideOf(const std::string& shown, int Index) {
  // A subfolder of the tree's folder opened in the pane stays in view when the other side has it; else the
  // tree's folder.
  const std::string& backup = host_.State().BackupFolder;
  // The caller passes listedFolder_ by reference, so the shown path changes as soon as
  // FillFileList runs; everything needed from it is worked out before that.
  const std::string tree = host_.SelectedFolderKey();
  const bool console = util::StartsWith(shown, "/");
  const std::string consoleForm =
      console ? shown : (shown.empty() ? std::string() : util::ReplaceText(browser::ConsolePathOf(backup, shown), "//", "/"));
  std::string other;
  // With "/dev_hdd0/game/" in the tree, "/dev_hdd0/game/ABC/" in the pane qualifies and
  // "/dev_hdd0/video/" does not. Choosing the side already on display matches neither branch
  // below, so the tree's folder is loaded.
  if (!tree.empty() && util::StartsWith(consoleForm, tree) && util::EndsWith(consoleForm, "/")) {
    if (Index == 1 && console) {
      other = WithoutDoubledBackslashes(browser::LocalMirror(backup, shown));
      // A mirror folder that is not on disk is dropped in favour of the tree's folder.
      if (!platform::fs::Stat(clsFTP::RemoveLastSlash(other)).isFolder) other.clear();
    } else if (Index == 0 && !console) {
      other = consoleForm;
    }
  }
  if (other.empty()) {
    RefreshFiles();
    return;
  }
  clsFTP& ftp = *host_.State().Ftp;
  // Cleared first because a message present after the fill is taken as the sign that this listing
  // failed; an old one would force a needless second fill.
  ftp.SetLastErrorMessage("");
  FillFileList(other);
  if (Index == 0 && !ftp.LastErrorMessage().empty()) RefreshFiles();  // not on the console
}

void FileList::SetSideColours(int Index) {
  QPalette p = list_->palette();
  p.setColor(QPalette::Base, host_.Controls().optFiles[static_cast<std::size_t>(Index)]->palette().color(QPalette::Button));
  // The console side takes the application's text colour again, otherwise the blue would remain
  // after switching back.
  p.setColor(QPalette::Text, Index == 1 ? kLocalText : QApplication::palette().color(QPalette::Text));
  list_->setPalette(p);
}

void FileList::optFiles_Click(int Index) {
  if (Index < 0 || Index > 1) return;
  WaitCursor wait;
  list_->show();
  host_.Controls().txtLog->hide();
  // Given up again by lstFiles_GotFocus once the list takes the focus at the end.
  host_.SetDefaultButton(host_.Controls().btnSync);

  // Keys are copied as strings before the refill, since the refill deletes the items.
  std::vector<std::string> keys;
  for (QTreeWidgetItem* item : SelectedItems()) keys.push_back(Key(item));

  if (Index == 0) host_.State().Ftp->AutoConnectIfNecessary();
  SetSideColours(Index);
  ShowOtherSideOf(listedFolder_, Index);
  list_->clearSelection();

  const std::string& backup = host_.State().BackupFolder;
  // Taken by copy because the key is rewritten into the other side's notation, which its separator
  // tells apart. Keys without a counterpart in the new listing are dropped.
  for (std::string key : keys) {
    if (Index == 0 && key.find('\\') != std::string::npos)
      key = browser::ConsolePathOf(backup, key);
    else if (Index == 1 && key.find('/') != std::string::npos)
      key = LocalMirror(backup, key);
    if (QTreeWidgetItem* item = Find(key)) {
      item->setSelected(true);
      // The first item found becomes current; later ones leave it so, as it is selected by then.
      // NoUpdate moves the current item without disturbing the selection built up here.
      if (list_->currentItem() == nullptr || !list_->currentItem()->isSelected()) list_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
  }
  if (QTreeWidgetItem* selected = SelectedItem()) list_->scrollToItem(selected);
  list_->setFocus();
  if (host_.Controls().form->focusWidget() == list_) lstFiles_GotFocus();  // also when it had the focus already
  wait.Restore();
  UpdateSelectionTip();
}

// --- selection, sorting, focus

int FileList::CountSelectedFiles() const {
  int n = 0;
  for (QTreeWidgetItem* item : Items())
    if (item->isSelected()) ++n;
  return n;
}

void FileList::UpdateSelectionTip() {
  const int n = CountSelectedFiles();
  // The total is of all items, hidden ones included. With 12 items, three selected give "3 of 12
  // items selected", none gives "0 of 12 items selected", and exactly one gives just "12 items".
  const int t = list_->topLevelItemCount();
  QString tip;
  if (n == 1)
    tip = t == 1 ? tr("%n item", nullptr, t) : tr("%n items", nullptr, t);
  else
    tip = tr("%1 of %n items selected", nullptr, t).arg(n);
  list_->setToolTip(tip);
}

void FileList::lstFiles_ColumnClick(int Column) {
  const int column = Column - 1;
  if (column < 0 || column > 2) return;
  if (column == sortColumn_) {
    // Clicking Size gives column 1 ascending, a second click descending, a third ascending again;
    // another column starts ascending.
    sortOrder_ = sortOrder_ == 1 ? 0 : 1;
  } else {
    sortColumn_ = column;
    sortOrder_ = 0;
  }
  sorted_ = true;
  ApplySort();
  if (QTreeWidgetItem* selected = SelectedItem()) list_->scrollToItem(selected);
}

void FileList::lstFiles_ItemClick(QTreeWidgetItem* /*Item*/) { UpdateSelectionTip(); }

void FileList::lstFiles_GotFocus() {
  // Only the sync button is withdrawn as default; any other default button stays.
  if (host_.DefaultButton() == host_.Controls().btnSync) host_.SetDefaultButton(nullptr);
}

}  // namespace browser

#include "app/folder_tree.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>

#include "app/console_address.h"
#include "app/first_start.h"
#include "app/folder_titles.h"
#include "app/formMain.h"
#include "app/image_list.h"
#include "app/settings_keys.h"
#include "app/shown_text.h"
#include "ftp/clsFTP.h"
#include "ftp/error_reasons.h"
#include "util/messages.h"
#include "util/text.h"

namespace app {
namespace {

// Item data roles of column 0. They start above Qt::UserRole, the range Qt leaves to applications,
// so they do not clash with its own roles.
constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kImageRole = Qt::UserRole + 2;
constexpr int kExpandedRole = Qt::UserRole + 3;
constexpr int kCheckedRole = Qt::UserRole + 4;  // the check mark last seen, to tell check changes apart
constexpr int kNameRole = Qt::UserRole + 5;     // the folder's name; the text shown may carry a title too

// The length is passed along, so a null byte inside the string does not cut it short.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string U(const QString& s) {
  QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// Whole keys with the trailing "/". IsFlashFolder compares for equality, so a folder below one of
// these is not a flash folder itself.
const char* const kFlashFolders[] = {"/dev_flash/", "/dev_flash2/", "/dev_flash3/"};

// The reasons that name the console's address (ftp/error_reasons.cpp) as the note says them, the address
// taken out.
[[maybe_unused]] constexpr const char* kReasonsWithoutAddress[] = {
    TS_NOOP("Messages", "timed out: no answer"),
    TS_NOOP("Messages", "no route: is the console switched on and on this network?"),
};

bool IsFlashFolder(const std::string& key) {
  for (const char* flash : kFlashFolders)
    if (key == flash) return true;
  return false;
}

// The folder's own name: the listed path without its trailing "/", after its last "/".
std::string NameOf(const std::string& listed) { return clsFTP::ExtractFile(clsFTP::RemoveLastSlash(listed)); }

// The wait cursor for the life of the object.
class WaitCursor {
 public:
  // Qt stacks override cursors, so each set needs exactly one restore; the destructor gives it on
  // early returns too.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  // A copy would restore the cursor a second time for a single set.
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// The two expansion handlers record what happens in the view under kExpandedRole, which Expanded
// reads back. With this as the context object, Qt drops the connections when the tree object goes.
FolderTree::FolderTree(formMain& form, QTreeWidget* view) : form_(form), view_(view) {
  UseTitlePictures(view_);
  connect(view_, &QTreeWidget::itemChanged, this, &FolderTree::OnItemChanged);
  connect(view_, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) { item->setData(0, kExpandedRole, true); });
  connect(view_, &QTreeWidget::itemCollapsed, this,
          [](QTreeWidgetItem* item) { item->setData(0, kExpandedRole, false); });
}

FolderTree::~FolderTree() = default;

// The indexes hold plain pointers to items that view_->clear() deletes, so they are emptied first.
// quiet_ is a counter and not a flag, so these sections can nest.
void FolderTree::Clear() {
  ++quiet_;
  order_.clear();
  byKey_.clear();
  view_->clear();
  --quiet_;
}

// The new item belongs to its parent item or to the view; order_ and byKey_ only point at it.
// Callers may offer a path twice, and the second call changes nothing and returns nullptr, so the
// result needs a check before it is used directly.
FolderTree::Node* FolderTree::Add(Node* parent, const std::string& key, const std::string& text, int image) {
  if (key.empty() || byKey_.count(key) != 0) return nullptr;
  ++quiet_;
  auto* node = new QTreeWidgetItem();
  node->setText(0, Q(text));
  node->setData(0, kNameRole, Q(text));
  node->setData(0, kKeyRole, Q(key));
  node->setData(0, kImageRole, image);
  node->setData(0, kExpandedRole, false);
  // Starts equal to the unchecked state set below, so that a later change of text or icon is not
  // taken for a tick.
  node->setData(0, kCheckedRole, false);
  node->setIcon(0, ImageList1(image));
  node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
  node->setCheckState(0, Qt::Unchecked);
  if (parent != nullptr)
    parent->addChild(node);
  else
    view_->addTopLevelItem(node);
  order_.push_back(node);
  byKey_.emplace(key, node);
  --quiet_;
  return node;
}

// Takes the node and everything below it out of both indexes. It reads keys and children from the
// items, so it has to run before they are deleted.
void FolderTree::Forget(Node* node) {
  for (int i = 0; i < node->childCount(); ++i) Forget(node->child(i));
  byKey_.erase(Key(node));
  order_.erase(std::remove(order_.begin(), order_.end(), node), order_.end());
}

// Pointers to the node or its descendants are dangling afterwards; copy what is still needed
// first, as MoveFlashFoldersToEnd does.
void FolderTree::Remove(Node* node) {
  if (node == nullptr) return;
  ++quiet_;
  Forget(node);
  delete node;  // takes its children along and leaves the view
  --quiet_;
}

FolderTree::Node* FolderTree::Find(const std::string& key) const {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : it->second;
}

std::vector<std::string> FolderTree::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(order_.size());
  for (const Node* n : order_) keys.push_back(Key(n));
  return keys;
}

// A null node gives an empty key, which cannot be mistaken for a real one because Add refuses
// empty keys.
std::string FolderTree::Key(const Node* node) { return node == nullptr ? std::string() : U(node->data(0, kKeyRole).toString()); }

std::string FolderTree::Text(const Node* node) {
  return node == nullptr ? std::string() : U(node->data(0, kNameRole).toString());
}

// Text, icon and tooltip changes each raise itemChanged, hence the quiet section.
void FolderTree::SetShown(Node* node, const QString& label, const QIcon& icon, const QString& toolTip) {
  if (node == nullptr) return;
  ++quiet_;
  node->setText(0, label);
  node->setIcon(0, icon.isNull() ? ImageList1(Image(node)) : icon);
  node->setToolTip(0, toolTip);
  --quiet_;
}

int FolderTree::Image(const Node* node) { return node == nullptr ? 0 : node->data(0, kImageRole).toInt(); }

FolderTree::Node* FolderTree::Parent(const Node* node) { return node == nullptr ? nullptr : node->parent(); }

bool FolderTree::Checked(const Node* node) const { return node != nullptr && node->checkState(0) == Qt::Checked; }

// Sets the remembered mark together with the visible one. If they differed, the next change of any
// kind on this item would look like a tick by the user.
void FolderTree::SetChecked(Node* node, bool checked) {
  if (node == nullptr) return;
  ++quiet_;
  node->setData(0, kCheckedRole, checked);
  node->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  --quiet_;
}

bool FolderTree::Expanded(const Node* node) const { return node != nullptr && node->data(0, kExpandedRole).toBool(); }

void FolderTree::SetExpanded(Node* node, bool expanded) {
  if (node == nullptr) return;
  // Written directly, since the view signals only when its own state changes.
  node->setData(0, kExpandedRole, expanded);
  node->setExpanded(expanded);
}

void FolderTree::Select(Node* node) {
  if (node == nullptr) return;
  view_->setCurrentItem(node);
  node->setSelected(true);
  view_->scrollToItem(node);
}

FolderTree::Node* FolderTree::Selected() const { return view_->currentItem(); }

// Qt sends itemChanged for text, icons and data roles as well as for check marks, so a tick is
// recognised by comparing the visible mark with the one remembered. Example: an item remembered as
// false now shows Checked, so true is stored and the form is told.
void FolderTree::OnItemChanged(QTreeWidgetItem* item, int column) {
  if (quiet_ > 0 || column != 0 || item == nullptr) return;
  const bool now = item->checkState(0) == Qt::Checked;
  if (item->data(0, kCheckedRole).toBool() == now) return;  // another change than the check mark
  // This write raises itemChanged again. The nested call finds both marks equal and returns, which
  // is why the mark is stored before the form is called.
  item->setData(0, kCheckedRole, now);
  form_.tvFolders_NodeCheck(item);
}

// Leaves the node itself alone and gives its mark to all descendants, using a stack instead of
// recursion. Children are pushed last to first so that the first is popped first: with children A
// (holding A1) and B, the order is A, A1, B.
void FolderTree::NodeCheck(Node* node) {
  if (node == nullptr) return;
  const bool checked = Checked(node);
  ++quiet_;
  std::vector<Node*> pending;
  for (int i = node->childCount() - 1; i >= 0; --i) pending.push_back(node->child(i));
  while (!pending.empty()) {  // depth first, in child order
    Node* n = pending.back();
    pending.pop_back();
    SetChecked(n, checked);
    for (int i = n->childCount() - 1; i >= 0; --i) pending.push_back(n->child(i));
  }
  --quiet_;
}

// Returns the key of the last added node whose key is a prefix of path. A parent must exist before
// its children can be added, so along one branch the last match is the deepest: for
// "/dev_hdd0/game/X/f", "/dev_hdd0/game/" wins over "/dev_hdd0/". When no key matches, the result
// of ExtractPath is returned.
std::string FolderTree::FindFolderNode(const std::string& path) const {
  std::string result = clsFTP::ExtractPath(path);
  if (result.empty()) return result;
  // Keys are compared as literal prefixes: console folder names often hold "[", "#" or "?".
  for (const Node* n : order_) {
    std::string key = Key(n);
    if (util::StartsWith(path, key)) result = std::move(key);
  }
  return result;
}

void FolderTree::MoveFlashFoldersToEnd() {
  for (const char* flash : kFlashFolders) {
    Node* old = Find(flash);
    if (old == nullptr) continue;
    // Key and text are copied because Remove deletes the node they are read from.
    const std::string key = Key(old);
    const std::string text = Text(old);
    Remove(old);
    Node* again = Add(nullptr, key, text, kImageFolder);
    SetExpanded(again, false);
    SetChecked(again, false);
  }
}

std::string FolderTree::ListingFailure(const std::string& error) {
  std::string why = ftp::ReasonOf(error, {});
  if (why.empty()) why = TS_NOOP("Messages", "the console did not give its listing");
  return why;
}

std::string FolderTree::CouldNotConnect(const clsFTP& ftp) {
  const std::string address = ftp::HostAndPort(ftp.ServerAddress(), ftp.ServerPort());
  const std::string error = ftp.LastErrorMessage();
  std::string why = ftp::ReasonOf(error, {0, ftp.ServerAddress(), ftp.ServerPort()});
  // The address is said once, in front.
  for (const std::string& joint : {" from " + address, " to " + address})
    if (std::size_t at = why.find(joint); at != std::string::npos) why.erase(at, joint.size());
  // Falls back to the client's raw error text, then to "no answer", so that something follows the
  // colon.
  if (why.empty()) why = error.empty() ? std::string(TS_NOOP("Messages", "no answer")) : error;
  return util::Fill(TS_NOOP("Messages", "Could not connect to %1: %2"), {address, why});
}

void FolderTree::ShowNote(const std::string& text) {
  // The label is made on first use. As a child of the view it is deleted with it.
  if (note_ == nullptr) {
    note_ = new QLabel(view_);
    note_->setObjectName(QStringLiteral("tvFoldersNote"));
    note_->setWordWrap(true);
    note_->setMargin(4);
    note_->setAutoFillBackground(true);
    // Error text can contain angle brackets; as plain text they are shown and not read as markup.
    note_->setTextFormat(Qt::PlainText);
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A tint of the tree's own background towards red: it stands out and stays readable in light and
    // dark themes alike.
    const QColor base = view_->palette().color(QPalette::Base);
    const QColor warn(220, 50, 40);
    // The share of red in the mix. A white base gives 255 * 0.8 + 220 * 0.2 = 248 for red, 214 for
    // green and 212 for blue.
    const double k = 0.2;
    QPalette p = note_->palette();
    p.setColor(QPalette::Window, QColor::fromRgbF(static_cast<float>(base.redF() * (1 - k) + warn.redF() * k),
                                                  static_cast<float>(base.greenF() * (1 - k) + warn.greenF() * k),
                                                  static_cast<float>(base.blueF() * (1 - k) + warn.blueF() * k)));
    p.setColor(QPalette::WindowText, view_->palette().color(QPalette::Text));
    note_->setPalette(p);
    view_->installEventFilter(this);
  }
  note_->setText(ShownMessageQ(text));
  note_->show();
  // Comes after setText and show, because the height depends on the text and counts as 0 while the
  // label is hidden.
  PlaceNote();
  note_->raise();
}

void FolderTree::HideNote() {
  if (note_ == nullptr || note_->isHidden()) return;
  note_->hide();
  // With the label hidden this sets the top margin to 0 and gives the strip back to the rows.
  PlaceNote();
}

std::string FolderTree::Note() const {
  // isHidden tells the label's own state; isVisible would also be false while the window is not on
  // screen.
  return note_ != nullptr && !note_->isHidden() ? U(note_->text()) : std::string();
}

void FolderTree::PlaceNote() {
  if (note_ == nullptr) return;
  // The note takes a strip above the rows, so no folder hides under it.
  auto* view = dynamic_cast<FolderView*>(view_);
  const int frame = view_->frameWidth();
  const int width = view_->width() - 2 * frame;
  const int height = note_->isHidden() ? 0 : note_->heightForWidth(width);
  // Only a FolderView can reserve the strip; in another tree widget the note would lie over the
  // first rows.
  if (view != nullptr) view->SetTopMargin(height);
  note_->setGeometry(frame, frame, width, height);
}

bool FolderTree::eventFilter(QObject* watched, QEvent* event) {
  // The text wraps, so a new width can need a new height. The event itself still goes on to the
  // view.
  if (watched == view_ && event->type() == QEvent::Resize) PlaceNote();
  return QObject::eventFilter(watched, event);
}

void FolderTree::Refresh() {
  form_.BeginBusy();
  {
    WaitCursor wait;
    clsFTP& ftp = form_.Ftp();
    // The address box takes "host", "host:port" and "[IPv6]:port".
    const ConsoleAddress typed = ParseConsoleAddress(U(form_.Controls().cmbText[0]->currentText()));
    ftp.SetServerAddress(typed.host);
    if (typed.port != 0) ftp.SetServerPort(typed.port);
    ftp.SetUser(ReadSetting(kSectionLastFolders, "ServerUser"));
    ftp.SetPassword(ReadPassword());
    ftp.SetProxyAddress(ReadSetting(kSectionLastFolders, "ProxyAddress"));
    if (!typed.valid) {
      const std::string note = util::Fill(TS_NOOP("Messages", "Could not connect to %1: %2"),
                                          {U(form_.Controls().cmbText[0]->currentText()),
                                           TS_NOOP("Messages", "the port must be a number from 1 to 65535")});
      form_.UpdateStatus(note);
      ShowNote(note);
      form_.EndBusy();
      return;
    }
    if (typed.host.empty()) {
      const std::string note =
          TS_NOOP("Messages", "Type the console's address (for example 192.168.1.20) and refresh.");
      form_.UpdateStatus(note);
      ShowNote(note);
      form_.EndBusy();
      return;
    }
    // An error of an earlier attempt is not this attempt's: it goes while the connect says where it goes.
    HideNote();
    ConnectSaying(ftp, [this](const std::string& text) { form_.UpdateStatus(text); });
    if (ftp.hConnection == 0) {
      // The tree stays as it was: an unreachable console must not cost the user the folders ticked.
      const std::string note = CouldNotConnect(ftp);
      form_.UpdateStatus(note);
      ShowNote(note);
      form_.EndBusy();
      return;
    }
    // The tree is replaced only by listings that worked: when "/" cannot be listed everything stays as it
    // was; a folder below whose listing failed keeps its nodes and their marks as they were. A failure
    // must never leave a tree emptier than the last good one (closing the window saves the tree, and the
    // next scheduled sync backs up what it holds).
    std::vector<std::string> notRefreshed;
    auto failure = [&](const std::string& folder) {
      notRefreshed.push_back(util::Fill(TS_NOOP("Messages", "%1 was not refreshed: %2"),
                                        {folder, ListingFailure(ftp.LastErrorMessage())}));
    };
    // A folder the console does not have is no failure: the listing could not even enter it.
    auto missing = [&] {
      return ftp.hConnection != 0 && ftp.LastErrorMessage() == "FtpSetCurrentDirectory: Error in path";
    };
    if (!ftp.rdir("/", "*", false, true, true, false)) {
      const std::string note = util::Fill(TS_NOOP("Messages", "The console's folders were not refreshed: %1"),
                                          {ListingFailure(ftp.LastErrorMessage())});
      form_.UpdateStatus(note);
      ShowNote(note);
      form_.EndBusy();
      return;
    }
    HideNote();
    const std::vector<std::string> top = ftp.ftpfiles.Values();

    // What the tree held, in the order the nodes were added (a parent before its children): the check
    // marks of folders that are still there come back after the refresh, a new folder takes its parent's
    // mark (as a tick spreads to everything below it), and the nodes under a folder whose listing failed
    // come back whole.
    struct Kept {
      std::string key, text, parent;
      int image;
      bool expanded, checked;
    };
    std::vector<Kept> before;
    before.reserve(order_.size());
    for (const Node* n : order_) before.push_back({Key(n), Text(n), Key(Parent(n)), Image(n), Expanded(n), Checked(n)});
    std::unordered_map<std::string, bool> marks;
    for (const Kept& k : before) marks.emplace(k.key, k.checked);
    auto keepBelow = [&](const std::string& folder) {
      for (const Kept& k : before) {
        if (k.key.size() <= folder.size() || !util::StartsWith(k.key, folder)) continue;
        Node* parent = Find(k.parent);
        if (parent == nullptr) continue;
        SetExpanded(Add(parent, k.key, k.text, k.image), k.expanded);
      }
    };
    auto keepNode = [&](Node* parent, const std::string& key) -> Node* {
      for (const Kept& k : before) {
        if (k.key != key) continue;
        Node* n = Add(parent, k.key, k.text, k.image);
        SetExpanded(n, k.expanded);
        return n;
      }
      return nullptr;
    };
    Clear();

    for (const std::string& entry : top) {
      if (!util::EndsWith(entry, "/")) continue;
      SetExpanded(Add(nullptr, entry, NameOf(entry), kImageFolder), true);
    }
    MoveFlashFoldersToEnd();

    const std::string hdd = "/dev_hdd0/";
    Node* h = Find(hdd);
    if (h != nullptr) {
      const std::string homeKey = hdd + "home/";
      Node* home = Add(h, homeKey, "home", kImageHomeListed);
      SetExpanded(home, true);
      if (ftp.rdir(homeKey, "*", false, true, true, false)) {
        for (const std::string& user : ftp.ftpfiles.Values()) {
          if (!util::EndsWith(user, "/")) continue;
          Node* u = Add(home, user, NameOf(user), kImageFolder);
          if (u == nullptr) continue;
          for (const char* sub : {"savedata", "trophy", "exdata"}) Add(u, user + sub + "/", sub, kImageFolder);
        }
      } else if (!missing()) {
        failure(homeKey);
        keepBelow(homeKey);
      }

      // Listed with its files too: a PSXISOS folder holding only files still shows.
      const std::string psx = hdd + "PSXISOS/";
      if (ftp.rdir(psx, "*", false, true, false, false)) {
        if (ftp.ftpfiles.Count() > 0) {
          const std::vector<std::string> listed = ftp.ftpfiles.Values();
          Node* p = Add(h, psx, "PSXISOS", kImageFolder);
          SetExpanded(p, true);
          for (const std::string& entry : listed)
            if (util::EndsWith(entry, "/") && p != nullptr) Add(p, entry, NameOf(entry), kImageFolder);
        }
      } else if (!missing()) {
        failure(psx);
        if (keepNode(h, psx) != nullptr) keepBelow(psx);
      }
      for (const char* fixed : {"packages", "theme", "savedata", "video", "music", "photo"})
        Add(h, hdd + fixed + "/", fixed, kImageFolder);
    }
    const std::string gameKey = hdd + "game/";
    Node* game = h != nullptr ? Add(h, gameKey, "game", kImageGame) : nullptr;
    if (game != nullptr) {
      if (ftp.rdir(gameKey, "*", false, true, true, false)) {
        for (const std::string& entry : ftp.ftpfiles.Values())
          if (util::EndsWith(entry, "/")) Add(game, entry, NameOf(entry), kImageFolder);
      } else if (!missing()) {
        failure(gameKey);
        keepBelow(gameKey);
      }
    }

    for (Node* n : order_) {  // parents come before their children
      if (IsFlashFolder(Key(n))) continue;  // never checked after a refresh
      auto known = marks.find(Key(n));
      if (known != marks.end())
        SetChecked(n, known->second);
      else if (Node* parent = Parent(n))
        SetChecked(n, Checked(parent));
    }
    if (!notRefreshed.empty()) {
      std::string note;
      for (const std::string& line : notRefreshed) note += (note.empty() ? "" : "\n") + line;
      form_.UpdateStatus(notRefreshed.front());
      ShowNote(note);
    } else if (order_.empty()) {
      const std::string note = TS_NOOP("Messages", "The console listed no folders.");
      form_.UpdateStatus(note);
      ShowNote(note);
    }

    Node* select = h != nullptr ? h : (order_.empty() ? nullptr : order_.front());
    Select(select);
    form_.Titles().ShowInTree(true);
  }
  form_.EndBusy();
}

}  // namespace app

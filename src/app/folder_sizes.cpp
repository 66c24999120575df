#include "app/folder_sizes.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QHeaderView>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <memory>
#include <set>

#include "app/folder_tree.h"
#include "app/formMain.h"
#include "app/shown_text.h"
#include "ftp/clsFTP.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "sync/engine.h"
#include "sync/local_walk.h"
#include "sync/state_db.h"
#include "util/text.h"

namespace app {
namespace {

constexpr int kSizeColumn = 1;

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The folder a folder lies in ("/a/b/" for "/a/b/c/"); "" above the top.
std::string ParentOf(const std::string& folder) {
  if (folder.size() < 2) return "";
  return folder.substr(0, folder.rfind('/', folder.size() - 2) + 1);
}

// The root a path lies below (or is), "" for none.
std::string RootOf(const std::string& path, const std::vector<std::string>& roots) {
  std::string best;
  for (const std::string& root : roots)
    if (util::StartsWith(path, root) && root.size() > best.size()) best = root;
  return best;
}

// Each folder from `folder` up to `root`, both included.
template <typename Fn>
void UpTo(std::string folder, const std::string& root, Fn fn) {
  while (folder.size() >= root.size() && util::StartsWith(folder, root)) {
    fn(folder);
    if (folder == root) break;
    folder = ParentOf(folder);
  }
}

QString Size(std::int64_t bytes) { return ShownMessageQ(tsync::SizeText(bytes)); }

QString Files(std::int64_t n) {
  return n == 1 ? FolderSizes::tr("%n file", nullptr, 1) : FolderSizes::tr("%n files", nullptr, static_cast<int>(n));
}

// The size at the right end of a folder's row, in a quieter colour, where the row has room for it beside the
// name; the row's own look (title, picture) comes from the delegate it had. A tooltip over it says what the
// numbers are.
class SizeDelegate : public QStyledItemDelegate {
 public:
  SizeDelegate(QAbstractItemDelegate* inner, QObject* parent) : QStyledItemDelegate(parent), inner_(inner) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QRect sizeRect = SizeRect(option, index);
    if (sizeRect.isNull()) {
      inner_->paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem name = option;
    name.rect.setRight(sizeRect.left() - Gap(option));
    // The row's selection reaches across, under the size too.
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());
    inner_->paint(painter, name, index);
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.state & QStyle::State_Selected ? option.palette.color(QPalette::HighlightedText)
                                                          : option.palette.color(QPalette::PlaceholderText));
    painter->drawText(sizeRect, Qt::AlignRight | Qt::AlignVCenter, SizeOf(index));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return inner_->sizeHint(option, index);
  }

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    const QRect sizeRect = SizeRect(option, index);
    if (event->type() == QEvent::ToolTip && !sizeRect.isNull() && sizeRect.contains(event->pos())) {
      QToolTip::showText(event->globalPos(), index.siblingAtColumn(kSizeColumn).data(Qt::ToolTipRole).toString(), view);
      return true;
    }
    return inner_->helpEvent(event, view, option, index);
  }

 private:
  static QString SizeOf(const QModelIndex& index) {
    return index.column() == 0 ? index.siblingAtColumn(kSizeColumn).data().toString() : QString();
  }
  static int Gap(const QStyleOptionViewItem& option) { return option.fontMetrics.averageCharWidth() * 2; }
  // Where the size goes: null when there is none, or when it would take more than a good part of the row
  // (the names come first; the tooltip of the row still has it).
  static QRect SizeRect(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QString size = SizeOf(index);
    if (size.isEmpty()) return {};
    const int width = option.fontMetrics.horizontalAdvance(size);
    if (width + Gap(option) > option.rect.width() / 2) return {};
    QRect r = option.rect;
    // Within what the view shows of the row, clear of its edge.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
      r.setRight(std::min(r.right(), view->viewport()->width() - 1));
    r.setRight(r.right() - option.fontMetrics.averageCharWidth() / 2);
    r.setLeft(r.right() - width);
    if (r.width() * 2 > option.rect.width()) return {};
    return r;
  }

  QAbstractItemDelegate* inner_;
};

}  // namespace

FolderSizes::FolderSizes(formMain& form) : form_(form) {
  QTreeWidget* view = form.Controls().tvFolders;
  // The sizes live in a second column, which shows at the end of each name's row.
  view->setColumnCount(2);
  view->header()->setStretchLastSection(false);
  view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  view->setColumnHidden(kSizeColumn, true);
  view->setItemDelegate(new SizeDelegate(view->itemDelegate(), view));
  // A refresh builds the tree anew: its nodes get what is known again.
  connect(view->model(), &QAbstractItemModel::rowsInserted, this, [this] { ApplySoon(); });
}

FolderSizes::~FolderSizes() = default;

void FolderSizes::Learn(const tsync::ConsoleSide& console, const std::vector<std::string>& roots,
                        const tsync::Plan& plan) {
  if (roots.empty()) return;
  for (auto it = sizes_.begin(); it != sizes_.end();)
    it = RootOf(it->first, roots).empty() ? std::next(it) : sizes_.erase(it);

  // The backup as it is now, read only.
  const std::string backup = clsFTP::RemoveLastSlash(form_.State().BackupFolder);
  tsync::LocalSide local;
  tsync::WalkLocal(backup, roots, local, [](const tsync::WalkNote&) {}, [] { platform::events::ProcessPending(); },
                   false);

  // What the sync sent: the console now holds the backup's copy (the record written after the send says so).
  std::unordered_map<std::string, std::int64_t> sent;
  std::string ignored;
  if (std::unique_ptr<tsync::StateDb> db = tsync::StateDb::OpenToRead(backup, &ignored)) {
    const auto records = db->LoadRecords(roots);
    for (const tsync::PlanEntry& e : plan.entries) {
      if (e.action != tsync::Action::Upload) continue;
      const auto record = records.find(e.path);
      const auto now = local.files.find(e.path);
      if (record == records.end() || now == local.files.end()) continue;
      if (record->second.localSize == now->second.size && record->second.localMtimeNs == now->second.mtimeNs &&
          record->second.consoleSize == now->second.size)
        sent[e.path] = now->second.size;
    }
  }

  std::set<std::string> consoleIncomplete, localIncomplete, localThere;
  for (const auto& [folder, listed] : console.folders) {
    const std::string root = RootOf(folder, roots);
    if (root.empty()) continue;
    UpTo(folder, root, [&](const std::string& f) { sizes_[f]; });
    if (listed != tsync::Listed::Complete) UpTo(folder, root, [&](const std::string& f) { consoleIncomplete.insert(f); });
  }
  for (const std::string& path : console.unknown) {
    const std::string root = RootOf(path, roots);
    if (!root.empty()) UpTo(FolderOf(path), root, [&](const std::string& f) { consoleIncomplete.insert(f); });
  }
  auto addConsole = [&](const std::string& path, std::int64_t size) {
    const std::string root = RootOf(path, roots);
    if (root.empty()) return;
    UpTo(FolderOf(path), root, [&](const std::string& f) {
      Sizes& s = sizes_[f];
      s.consoleBytes += size;
      ++s.consoleFiles;
    });
  };
  for (const auto& [path, file] : console.files) {
    const auto wasSent = sent.find(path);
    addConsole(path, wasSent != sent.end() ? wasSent->second : file.size);
  }
  for (const auto& [path, size] : sent)
    if (console.files.count(path) == 0) addConsole(path, size);

  for (const auto& [folder, listed] : local.folders) {
    const std::string root = RootOf(folder, roots);
    if (root.empty()) continue;
    // A folder the backup does not have is listed as complete and empty: it has no size there.
    const std::string mirror = tsync::MirrorOf(backup, folder);
    if (!platform::fs::Lstat(mirror).isFolder) continue;
    localThere.insert(folder);
    UpTo(folder, root, [&](const std::string& f) { sizes_[f]; });
    if (listed != tsync::Listed::Complete) UpTo(folder, root, [&](const std::string& f) { localIncomplete.insert(f); });
  }
  for (const std::string& path : local.unknown) {
    const std::string root = RootOf(path, roots);
    if (!root.empty()) UpTo(FolderOf(path), root, [&](const std::string& f) { localIncomplete.insert(f); });
  }
  for (const auto& [path, file] : local.files) {
    const std::string root = RootOf(path, roots);
    if (root.empty()) continue;
    UpTo(FolderOf(path), root, [&](const std::string& f) {
      Sizes& s = sizes_[f];
      s.localBytes += file.size;
      ++s.localFiles;
    });
  }
  for (auto& [folder, s] : sizes_) {
    if (RootOf(folder, roots).empty()) continue;
    s.consoleKnown = console.folders.count(folder) != 0 && consoleIncomplete.count(folder) == 0;
    s.localKnown = localThere.count(folder) != 0 && localIncomplete.count(folder) == 0;
  }
  Apply();
}

void FolderSizes::HeardReply(const std::string& reply) {
  std::optional<FreeSpace> free = FreeSpaceOf(reply);
  if (!free) return;
  // A reply that names no disk speaks of the internal one, which is what the consoles' servers count.
  const std::string device = free->device.empty() ? std::string("/dev_hdd0/") : free->device;
  auto known = free_.find(device);
  if (known != free_.end() && known->second.amount == free->amount) return;
  free_[device] = *free;
  ApplySoon();
}

std::optional<FolderSizes::Sizes> FolderSizes::Of(const std::string& folder) const {
  auto it = sizes_.find(folder);
  if (it == sizes_.end() || (!it->second.consoleKnown && !it->second.localKnown)) return std::nullopt;
  return it->second;
}

std::optional<FreeSpace> FolderSizes::FreeOn(const std::string& device) const {
  auto it = free_.find(device);
  if (it == free_.end()) return std::nullopt;
  return it->second;
}

QString FolderSizes::Text(const std::string& folder) const {
  QString text;
  if (const std::optional<Sizes> s = Of(folder)) {
    if (s->consoleKnown && s->localKnown && s->localBytes != s->consoleBytes) {
      const QString console = Size(s->consoleBytes), local = Size(s->localBytes);
      if (console != local)
        //: A folder's size on the console (%1) and in the backup (%2), beside it in the tree.
        text = tr("%1 (backup %2)").arg(console, local);
      else if (s->localBytes > s->consoleBytes)
        //: The backup holds more of the folder than the console, by %2.
        text = tr("%1 (backup +%2)").arg(console, Size(s->localBytes - s->consoleBytes));
      else
        //: The backup holds less of the folder than the console, by %2.
        text = tr("%1 (backup \u2212%2)").arg(console, Size(s->consoleBytes - s->localBytes));
    } else if (s->consoleKnown)
      text = Size(s->consoleBytes);
    else
      text = tr("backup %1").arg(Size(s->localBytes));
  }
  if (const std::optional<FreeSpace> free = FreeOn(folder)) {
    //: The console's free space as it states it ("123.4 GB").
    const QString said = tr("%1 free").arg(Q(free->amount));
    text = text.isEmpty() ? said : text + QStringLiteral(" \u00B7 ") + said;
  }
  return text;
}

QString FolderSizes::ToolTip(const std::string& folder) const {
  QStringList lines;
  if (const std::optional<Sizes> s = Of(folder)) {
    if (s->consoleKnown)
      lines << tr("On the PS3: %1 in %2, as the last sync or preview listed it")
                   .arg(Size(s->consoleBytes), Files(s->consoleFiles));
    else
      lines << tr("On the PS3: not known (not listed completely)");
    if (s->localKnown)
      lines << tr("In the backup: %1 in %2").arg(Size(s->localBytes), Files(s->localFiles));
    else
      lines << tr("In the backup: not there");
  }
  if (const std::optional<FreeSpace> free = FreeOn(folder))
    lines << tr("Free on the PS3's %1: %2, as its last listing said").arg(Q(folder), Q(free->amount));
  return lines.join(QLatin1Char('\n'));
}

void FolderSizes::ApplySoon() {
  if (applyPending_) return;
  applyPending_ = true;
  QTimer::singleShot(0, this, [this] { Apply(); });
}

void FolderSizes::Apply() {
  applyPending_ = false;
  FolderTree& tree = form_.Tree();
  for (FolderTree::Node* node : tree.Nodes()) {
    const std::string key = FolderTree::Key(node);
    node->setText(kSizeColumn, Text(key));
    node->setToolTip(kSizeColumn, ToolTip(key));
  }
  form_.Controls().tvFolders->viewport()->update();
}

}  // namespace app

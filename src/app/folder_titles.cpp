/*
 * Gives title folders their label, picture and tooltip. ShowInTree collects the tree's title
 * folders and hands them to Run, which resolves them one at a time, has Describe turn each result
 * into what a row shows, and passes that to a callback that puts it in the view. Window events may
 * run between folders during a console pass, so a second pass can start inside the first; a
 * counter per target tells the older one to end. Decoded pictures sit in a cache that all
 * instances share.
 */
#include "app/folder_titles.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <memory>

#include "app/backup_state.h"
#include "app/find_bar.h"
#include "app/folder_tree.h"
#include "app/formMain.h"
#include "app/image_list.h"
#include "app/settings_keys.h"
#include "platform/events.h"
#include "sync/state_db.h"

namespace app {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A console's picture is outside input: a header that claims more than this is not decoded.
constexpr int kMaxPictureSide = 2048;
constexpr int kLargeWidth = 240;
constexpr int kLargeHeight = 132;
constexpr qsizetype kMaxPictures = 4000;

// Each row's picture at its own size, up to a title's width; the theme's pictures stay 16 by 16.
class TitlePictureDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // actualSize never exceeds what the icon holds, so a 16 by 16 theme picture stays that size
  // while a title's picture may take the full 29 by 16.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->features & QStyleOptionViewItem::HasDecoration)
      option->decorationSize =
          option->icon.actualSize(QSize(FolderTitles::kIconWidth, FolderTitles::kIconHeight));
  }
};

QImage Decode(const std::string& bytes) {
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  // Read from the PNG header, so the size limit applies before memory for the pixels is set aside.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) return QImage();
  QImage image;
  if (!reader.read(&image)) return QImage();
  return image;
}

// The picture scaled to fit width by height, centred on a transparent canvas of exactly that size.
QPixmap Fitted(const QImage& image, int width, int height) {
  QPixmap canvas(width, height);
  canvas.fill(Qt::transparent);
  const QImage scaled = image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter p(&canvas);
  // A 64 by 64 picture scales to 16 by 16 on the 29 by 16 canvas and is drawn at x = (29 - 16) / 2
  // = 6, so titles line up whatever the picture's shape.
  p.drawImage((width - scaled.width()) / 2, (height - scaled.height()) / 2, scaled);
  return canvas;
}

}  // namespace

// The view does not own its delegate; having the view as parent is what frees it.
void UseTitlePictures(QTreeWidget* view) { view->setItemDelegate(new TitlePictureDelegate(view)); }

FolderTitles::FolderTitles(formMain& form, BackupState& backup) : form_(form), backup_(backup) {
  treeFind_ = std::make_unique<FindBar>(form.Controls().tvFolders, false);
  paneFind_ = std::make_unique<FindBar>(form.Controls().lstFiles, true);
}

// Defined here, where FindBar is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
FolderTitles::~FolderTitles() = default;

// Anything but exactly "0" counts as on, an empty value too.
bool FolderTitles::Enabled() { return ReadSetting(kSectionSettings, "FolderTitles") != "0"; }

QIcon FolderTitles::IconOf(const titles::FolderInfo& info, QString* large) {
  static QHash<QString, Picture> pictures;
  // Leaves large untouched, so the caller must pass in an empty string.
  if (info.icon.empty() || info.iconStamp.empty()) return QIcon();
  const QString key = Q(info.folder) + QLatin1Char('|') + Q(info.iconStamp);
  auto it = pictures.constFind(key);
  if (it == pictures.constEnd()) {
    Picture picture;
    const QImage image = Decode(info.icon);
    // A picture that fails to decode is cached as an empty entry, so it is not decoded again while
    // its stamp stays the same.
    if (!image.isNull()) {
      picture.icon = QIcon(Fitted(image, kIconWidth, kIconHeight));
      // Only ever shrinks: 320 by 176 becomes 240 by 132, while 100 by 100 stays as it is.
      const QImage shown = image.width() > kLargeWidth || image.height() > kLargeHeight
                               ? image.scaled(kLargeWidth, kLargeHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               : image;
      QByteArray png;
      QBuffer out(&png);
      out.open(QIODevice::WriteOnly);
      shown.save(&out, "PNG");
      // Base64 text holds no "%", so the later arg calls find only their own markers.
      picture.large = QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%3\">")
                          .arg(QString::fromLatin1(png.toBase64()))
                          .arg(shown.width())
                          .arg(shown.height());
    }
    // Drops the whole cache at the limit; it must come before the insert, or the iterator used
    // below would dangle.
    if (pictures.size() >= kMaxPictures) pictures.clear();
    it = pictures.insert(key, picture);
  }
  if (large != nullptr) *large = it->large;
  return it->icon;
}

FolderTitles::Shown FolderTitles::Describe(const titles::FolderInfo& info) {
  Shown shown;
  const std::string code = titles::CodeOf(info.folder);
  shown.label = Q(titles::Label(code, info.title));
  shown.titled = info.title.readable;
  if (!shown.titled) return shown;
  QString large;
  shown.icon = IconOf(info, &large);
  // The tooltip is rich text, so a "<" or "&" in a title must be escaped to show as written.
  QString words = QStringLiteral("<b>%1</b>").arg(Q(info.title.title).toHtmlEscaped());
  if (!info.title.subTitle.empty()) words += QStringLiteral("<br>") + Q(info.title.subTitle).toHtmlEscaped();
  words += QStringLiteral("<br><span style=\"color:#666666\">%1</span>").arg(Q(code).toHtmlEscaped());
  shown.toolTip = large.isEmpty() ? words : large + QStringLiteral("<br>") + words;
  return shown;
}

void FolderTitles::Run(Target target, const std::vector<std::string>& folders, bool console,
                       const std::function<bool(const std::string&, const Shown&)>& apply) {
  int& pass = target == Target::Tree ? treePass_ : panePass_;
  // Counted before the empty check, so a call with no folders also ends a pass still running for
  // that target.
  const int mine = ++pass;
  last_ = {};
  if (folders.empty()) return;
  WindowState& s = form_.State();
  if (!Enabled()) {
    for (const std::string& folder : folders) {
      Shown plain;
      plain.label = Q(titles::CodeOf(folder));
      if (!apply(folder, plain)) break;
    }
    return;
  }
  // The database is made when the console is asked (its answers are worth keeping); a look at the backup
  // and the cache alone creates nothing.
  const std::shared_ptr<tsync::StateDb> db = backup_.Db(s.BackupFolder, console);
  titles::FolderInfoSource source(s.BackupFolder, db.get());
  std::unique_ptr<titles::FtpConsoleFiles> files;
  if (console && s.Ftp) files = std::make_unique<titles::FtpConsoleFiles>(*s.Ftp);
  for (const std::string& folder : folders) {
    // If this pass is number 3 and an event handled below starts number 4, the counter no longer
    // matches and the loop ends before it overwrites newer rows.
    if (pass != mine) break;                 // a newer pass for the same view has taken over
    if (s.StopRequested) files.reset();      // Escape: the rest from the backup and the cache only
    const titles::FolderInfo info = source.Resolve(folder, files.get());
    if (!apply(folder, Describe(info))) break;
    // Without console access there is no pumping, so such a pass runs through in one go.
    if (files) platform::events::PumpEvents(400);
  }
  last_ = source.counts();
}

void FolderTitles::ShowInTree(bool console) {
  FolderTree& tree = form_.Tree();
  std::vector<std::string> folders;
  for (const FolderTree::Node* node : tree.Nodes()) {
    std::string key = FolderTree::Key(node);
    if (titles::IsTitleFolder(key)) folders.push_back(std::move(key));
  }
  if (console) form_.State().StopRequested = false;  // an Escape pressed before the refresh does not stop it
  Run(Target::Tree, folders, console, [&tree](const std::string& folder, const Shown& shown) {
    // Looked up by key each time, since events between folders may have rebuilt the tree and
    // deleted nodes; a folder that is gone is skipped.
    if (FolderTree::Node* node = tree.Find(folder)) tree.SetShown(node, shown.label, shown.icon, shown.toolTip);
    return true;
  });
}

}  // namespace app

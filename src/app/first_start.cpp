#include "app/first_start.h"

#include <QAbstractItemModel>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/command_line.h"
#include "app/folder_tree.h"
#include "app/formMain.h"
#include "app/settings_keys.h"
#include "app/shown_text.h"
#include "browser/services.h"
#include "ftp/clsFTP.h"
#include "ftp/error_reasons.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "platform/settings.h"
#include "util/messages.h"

namespace app {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string U(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

}  // namespace

bool ConnectSaying(clsFTP& ftp, const std::function<void(const std::string&)>& say) {
  if (ftp.hConnection != 0) return true;
  say(util::Fill(TS_NOOP("Messages", "Connecting to %1..."), {ftp::HostAndPort(ftp.ServerAddress(), ftp.ServerPort())}));
  platform::events::ProcessPending();  // the words show before the connect waits
  ftp.AutoConnectIfNecessary();
  if (ftp.hConnection == 0) {
    say(FolderTree::CouldNotConnect(ftp));
    return false;
  }
  say("");
  return true;
}

BackupFolderDialog::BackupFolderDialog(QWidget* parent, const std::string& suggested) : QDialog(parent) {
  setObjectName(QStringLiteral("frmBackupFolder"));
  setWindowTitle(tr("Where to back up"));
  auto* intro = new QLabel(tr("The first sync copies the checked folders into a folder on this PC. "
                              "Choose the folder for the backup:"),
                           this);
  intro->setWordWrap(true);
  txtFolder = new QLineEdit(Q(suggested), this);
  txtFolder->setObjectName(QStringLiteral("txtBackupFolderChoice"));
  btnChoose = new QPushButton(QStringLiteral("..."), this);
  btnChoose->setToolTip(tr("Set Local Folder for Backups"));
  connect(btnChoose, &QPushButton::clicked, this, [this] {
    const std::string chosen = browser::Shell().BrowseForFolder(this, U(tr("Select Local Folder for Backups")));
    if (!chosen.empty()) txtFolder->setText(Q(platform::fs::ForDisplay(chosen)));
  });
  auto* row = new QHBoxLayout();
  row->addWidget(txtFolder, 1);
  row->addWidget(btnChoose);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  btnBackUpHere = buttons->addButton(tr("Back up here"), QDialogButtonBox::AcceptRole);
  btnBackUpHere->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Only a whole path will do.
  connect(txtFolder, &QLineEdit::textChanged, this,
          [this](const QString& text) { btnBackUpHere->setEnabled(text.trimmed().startsWith(QLatin1Char('/'))); });
  auto* all = new QVBoxLayout(this);
  all->addWidget(intro);
  all->addLayout(row);
  all->addWidget(buttons);
  setMinimumWidth(460);
}

FirstStart::FirstStart(formMain& form) : form_(form) {
  QTreeWidget* tree = form.Controls().tvFolders;
  hint_ = new QLabel(tree->viewport());
  hint_->setObjectName(QStringLiteral("tvFoldersHint"));
  hint_->setWordWrap(true);
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setTextFormat(Qt::PlainText);
  QPalette p = hint_->palette();
  p.setColor(QPalette::WindowText, tree->palette().color(QPalette::Disabled, QPalette::Text));
  hint_->setPalette(p);
  QAbstractItemModel* model = tree->model();
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(model, signal, this, [this] { UpdateHint(); });
  connect(model, &QAbstractItemModel::modelReset, this, [this] { UpdateHint(); });
  tree->viewport()->installEventFilter(this);
  UpdateHint();
}

FirstStart::~FirstStart() = default;

QString FirstStart::Hint() const { return hint_->isVisibleTo(form_.Controls().tvFolders) ? hint_->text() : QString(); }

void FirstStart::UpdateHint() {
  const bool empty = form_.Controls().tvFolders->topLevelItemCount() == 0;
  hint_->setText(ShownMessageQ(TS_NOOP("Messages", "Type your console's address, then press refresh")));
  hint_->setVisible(empty);
  const QRect room = form_.Controls().tvFolders->viewport()->rect().adjusted(12, 12, -12, -12);
  hint_->setGeometry(room.left(), room.top() + room.height() / 3, room.width(), hint_->heightForWidth(room.width()));
}

bool FirstStart::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_.Controls().tvFolders->viewport() && event->type() == QEvent::Resize) UpdateHint();
  return QObject::eventFilter(watched, event);
}

std::string FirstStart::SuggestedFolder() { return U(QDir::homePath() + QStringLiteral("/PS3 Backup")); }

bool FirstStart::BackupFolderChosen() {
  WindowState& s = form_.State();
  // Unattended runs keep the folder they have.
  if (StartSwitch(s.CommandLine)) return true;
  if (!platform::settings::Get(kApplication, kSectionSettings, "LocalPath", "").empty()) return true;
  // A default folder that already holds a backup was chosen by use.
  const std::string backup = clsFTP::RemoveLastSlash(s.BackupFolder);
  if (platform::fs::Stat(backup + "\\.tessaly").isFolder) return true;

  BackupFolderDialog dialog(&form_, SuggestedFolder());
  if (dialog.exec() != QDialog::Accepted) return false;
  const std::string native = U(dialog.txtFolder->text().trimmed());
  std::string chosen = platform::fs::FromNative(native);
  if (chosen.empty()) return false;
  while (chosen.size() > 3 && chosen.back() == '\\') chosen.pop_back();
  platform::fs::MakeSureDirectoryPathExists(chosen + "\\");
  if (!platform::fs::Stat(chosen).isFolder) {
    form_.UpdateStatus(util::Fill(TS_NOOP("Messages", "Could not make the backup folder %1"), {native}));
    return false;
  }
  s.BackupFolder = chosen;
  form_.Controls().txtBackupFolder->setText(Q(platform::fs::ForDisplay(chosen)));
  WriteSetting(kSectionSettings, "LocalPath", platform::fs::ToNative(chosen));
  return true;
}

}  // namespace app

/*
 * Shows the connection, sync and backup folder settings in one dialog and applies them together on
 * OK. The constructor fills the fields from the address box, the FTP client, the window's state
 * and the stored settings; after that the fields hold the edits and nothing else changes. Save
 * checks the address and the folder first, and only when both pass does it update the client, the
 * settings and the main window, in that order. A failed check shows its reason in lblProblem and
 * keeps the dialog open.
 */
#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <charconv>

#include "app/console_address.h"
#include "app/folder_titles.h"
#include "app/formMain.h"
#include "app/settings_keys.h"
#include "browser/services.h"
#include "platform/filesystem.h"
#include "platform/settings.h"

namespace app {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string U(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// A whole-number setting, its default when the stored text is none.
int Whole(const char* section, const char* key, int low, int high) {
  // The whole text must be a number: "8x" stops before its end and an empty or overflowing text
  // gives an error, so each of them takes the default. The result is then clamped, so a stored 12
  // with a range of 1 to 8 gives 8.
  const std::string text = ReadSetting(section, key);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    const std::string fallback = platform::settings::Default(section, key);
    std::from_chars(fallback.data(), fallback.data() + fallback.size(), value);
  }
  return std::clamp(value, low, high);
}

}  // namespace

SettingsDialog::SettingsDialog(formMain& form) : QDialog(&form), form_(form) {
  setObjectName(QStringLiteral("frmSettings"));
  setWindowTitle(tr("Settings"));
  clsFTP& ftp = form.Ftp();

  // What the address box holds now is what the next refresh would use.
  const ConsoleAddress typed = ParseConsoleAddress(U(form.Controls().cmbText[0]->currentText()));
  // An address box that does not parse, or has no host in it, falls back to the address the client
  // holds.
  txtAddress = new QLineEdit(Q(typed.valid && !typed.host.empty() ? typed.host : ftp.ServerAddress()), this);
  txtAddress->setObjectName(QStringLiteral("txtSettingsAddress"));
  txtAddress->setPlaceholderText(tr("for example 192.168.1.20"));
  spnPort = new QSpinBox(this);
  spnPort->setObjectName(QStringLiteral("spnSettingsPort"));
  spnPort->setRange(1, 65535);
  // Port 0 means the address box named none. With 2121 typed there the field shows 2121, otherwise
  // it shows the client's port, clamped to what the spin box can hold.
  spnPort->setValue(typed.valid && typed.port != 0 ? typed.port : std::clamp(ftp.ServerPort(), 1, 65535));
  txtUser = new QLineEdit(Q(ftp.User()), this);
  txtUser->setObjectName(QStringLiteral("txtSettingsUser"));
  txtPassword = new QLineEdit(this);
  txtPassword->setObjectName(QStringLiteral("txtSettingsPassword"));
  txtPassword->setEchoMode(QLineEdit::Password);
  bool opened = false;
  // opened tells a password store that could not be read from one that holds an empty password. In
  // the first case the field stays empty and only the placeholder explains why.
  const std::string password = ReadPassword(&opened);
  if (opened)
    txtPassword->setText(Q(password));
  else
    txtPassword->setPlaceholderText(tr("kept where it is stored (the keyring does not answer)"));
  // textEdited fires for the user's typing but not for setText, so filling in the stored password
  // does not count as an edit. Save relies on this to leave an untouched password alone.
  connect(txtPassword, &QLineEdit::textEdited, this, [this](const QString&) { passwordEdited_ = true; });
  txtProxy = new QLineEdit(Q(ftp.ProxyAddress()), this);
  txtProxy->setObjectName(QStringLiteral("txtSettingsProxy"));
  txtProxy->setPlaceholderText(tr("none"));

  spnConnections = new QSpinBox(this);
  spnConnections->setObjectName(QStringLiteral("spnSettingsConnections"));
  spnConnections->setRange(1, 8);
  // The limits given to Whole repeat those of the spin box; change both together, or a stored
  // value may be cut to the narrower range.
  spnConnections->setValue(Whole(kSectionSettings, "Connections", 1, 8));
  spnKeepVersionsDays = new QSpinBox(this);
  spnKeepVersionsDays->setObjectName(QStringLiteral("spnSettingsKeepVersionsDays"));
  spnKeepVersionsDays->setRange(0, 36500);
  spnKeepVersionsDays->setSuffix(tr(" days"));
  spnKeepVersionsDays->setValue(Whole(kSectionSettings, "KeepVersionsDays", 0, 36500));
  chkFolderTitles = new QCheckBox(tr("Show game and save titles beside their codes"), this);
  chkFolderTitles->setObjectName(QStringLiteral("chkSettingsFolderTitles"));
  chkFolderTitles->setChecked(FolderTitles::Enabled());

  txtBackupFolder = new QLineEdit(Q(platform::fs::ForDisplay(form.State().BackupFolder)), this);
  txtBackupFolder->setObjectName(QStringLiteral("txtSettingsBackupFolder"));
  btnBackupFolder = new QPushButton(QStringLiteral("..."), this);
  btnBackupFolder->setObjectName(QStringLiteral("btnSettingsBackupFolder"));
  btnBackupFolder->setToolTip(tr("Set Local Folder for Backups"));
  connect(btnBackupFolder, &QPushButton::clicked, this, [this] { ChooseBackupFolder(); });
  auto* backupRow = new QHBoxLayout();
  backupRow->addWidget(txtBackupFolder, 1);
  backupRow->addWidget(btnBackupFolder);

  auto* console = new QFormLayout();
  console->addRow(tr("PS3 &IP Address:"), txtAddress);
  console->addRow(tr("&Port:"), spnPort);
  console->addRow(tr("&User:"), txtUser);
  console->addRow(tr("Pass&word:"), txtPassword);
  console->addRow(tr("P&roxy:"), txtProxy);
  auto* sync = new QFormLayout();
  sync->addRow(tr("&Connections at once:"), spnConnections);
  sync->addRow(tr("&Keep replaced files for:"), spnKeepVersionsDays);
  sync->addRow(tr("&Backup to:"), backupRow);
  sync->addRow(QString(), chkFolderTitles);

  // The lambda is called on the spot, so heading is the finished bold label, and its font is used
  // again for the second heading.
  auto* heading = [](const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
  }(tr("Console"), this);
  auto* syncHeading = new QLabel(tr("Backup"), this);
  syncHeading->setFont(heading->font());

  lblProblem = new QLabel(this);
  lblProblem->setObjectName(QStringLiteral("lblSettingsProblem"));
  lblProblem->setWordWrap(true);
  lblProblem->hide();
  QPalette p = lblProblem->palette();
  p.setColor(QPalette::WindowText, QColor(180, 30, 20));
  lblProblem->setPalette(p);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // accept() closes the dialog only after Save succeeds; otherwise it stays open with everything
  // the user entered.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (Save()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* all = new QVBoxLayout(this);
  all->addWidget(heading);
  all->addLayout(console);
  all->addSpacing(8);
  all->addWidget(syncHeading);
  all->addLayout(sync);
  all->addWidget(lblProblem);
  all->addStretch(1);
  all->addWidget(buttons);
  setMinimumWidth(480);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::ChooseBackupFolder() {
  // An empty answer means no folder was chosen, and the text stays. A chosen folder only fills the
  // field; it takes effect in Save.
  const std::string chosen = browser::Shell().BrowseForFolder(this, U(tr("Select Local Folder for Backups")));
  if (!chosen.empty()) txtBackupFolder->setText(Q(platform::fs::ForDisplay(chosen)));
}

// Each check that can return false stands before the first change, so a refused save leaves the
// client, the settings and the window as they were. Keep new checks above the login block.
bool SettingsDialog::Save() {
  // Returns false so that a check can show its text and leave Save in one statement.
  auto problem = [this](const QString& text) {
    lblProblem->setText(text);
    lblProblem->show();
    return false;
  };
  const ConsoleAddress address = ParseConsoleAddress(U(txtAddress->text().trimmed()));
  if (!address.valid) return problem(tr("The address is not one a console can have."));
  // A port typed as part of the address wins over the spin box: 2121 in the address and 21 in the
  // box saves 2121.
  const int port = address.port != 0 ? address.port : spnPort->value();
  const std::string folderText = U(txtBackupFolder->text().trimmed());
  // A relative path becomes an empty string here and so gets the same message as an empty field.
  std::string backup = folderText.empty() || folderText[0] != '/' ? std::string() : platform::fs::FromNative(folderText);
  if (backup.empty()) return problem(tr("The backup folder must be a whole path, beginning with /."));
  while (backup.size() > 3 && backup.back() == '\\') backup.pop_back();
  // The loop above has dropped trailing backslashes, so the window's folder is compared without
  // its own; otherwise the same folder could look like a change. The loop stops at three
  // characters, which leaves a root such as "Z:\" whole.
  if (form_.SyncRunning() && backup != clsFTP::RemoveLastSlash(form_.State().BackupFolder))
    return problem(tr("The backup folder cannot change while a sync runs."));

  // The login: the client first (the address first, as setting it resets the rest), the settings file too.
  clsFTP& ftp = form_.Ftp();
  ftp.SetServerAddress(address.host);
  ftp.SetServerPort(port);
  ftp.SetUser(U(txtUser->text()));
  ftp.SetProxyAddress(U(txtProxy->text().trimmed()));
  bool opened = false;
  // Setting the address has reset the client's login, so an untouched password is read from the
  // store and given to the client again. If the store does not answer and nothing was typed,
  // nothing is written, and the stored password stays as it is.
  const std::string stored = ReadPassword(&opened);
  if (passwordEdited_) {
    ftp.SetPassword(U(txtPassword->text()));
    WritePassword(ftp.Password(), true);
  } else if (opened) {
    ftp.SetPassword(stored);
  }
  // The values are read back from the client rather than from the fields, so the settings hold
  // what the client will really use.
  WriteSetting(kSectionLastFolders, "ServerAddress", ftp.ServerAddress());
  WriteSetting(kSectionLastFolders, "ServerPort", std::to_string(ftp.ServerPort()));
  WriteSetting(kSectionLastFolders, "ServerUser", ftp.User());
  WriteSetting(kSectionLastFolders, "ProxyAddress", ftp.ProxyAddress());
  form_.Controls().cmbText[0]->setEditText(Q(ConsoleAddressText(address.host, port)));
  // Keeps the first entry of the address list the same as the edited text; an empty list has no
  // entry to change.
  if (form_.Controls().cmbText[0]->count() > 0)
    form_.Controls().cmbText[0]->setItemText(0, form_.Controls().cmbText[0]->currentText());

  WriteSetting(kSectionSettings, "Connections", std::to_string(spnConnections->value()));
  WriteSetting(kSectionSettings, "KeepVersionsDays", std::to_string(spnKeepVersionsDays->value()));
  // Taken before the new value is written, so the comparison further down can tell whether the
  // choice changed.
  const bool titlesBefore = FolderTitles::Enabled();
  WriteSetting(kSectionSettings, "FolderTitles", chkFolderTitles->isChecked() ? "1" : "0");

  // The stored path is compared as well as the window's folder. When the window already uses this
  // folder but the setting names another, the setting is still brought up to date.
  const bool backupChanged = backup != clsFTP::RemoveLastSlash(form_.State().BackupFolder) ||
                             ReadSetting(kSectionSettings, "LocalPath") != platform::fs::ToNative(backup);
  if (backupChanged) {
    form_.State().BackupFolder = backup;
    form_.Controls().txtBackupFolder->setText(Q(platform::fs::ForDisplay(backup)));
    WriteSetting(kSectionSettings, "LocalPath", platform::fs::ToNative(backup));
  }
  // The tree is redone only when titles were switched on or off or the folder changed, since a new
  // login or sync setting alters nothing it shows.
  if (titlesBefore != chkFolderTitles->isChecked() || backupChanged) {
    form_.Titles().ShowInTree(false);
    if (form_.Controls().optFiles[1]->isChecked()) form_.RefreshFiles();  // the console side is not asked again
  }
  return true;
}

}  // namespace app

/*
 * Builds the menu button and its popup, keeps the button beside the backup folder's picture and
 * turns the entries into calls on the form. The constructor makes the widgets children of the
 * form, connects the entries and installs this object as event filter on the form and the picture,
 * so later moves and resizes lead back to Place. UpdateEntries greys what may not start during
 * other work; it runs as the menu opens and again in the handlers of those entries. The form is
 * held by reference and must outlive this object.
 */
#include "app/main_menu.h"

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "app/formMain.h"
#include "app/settings_dialog.h"
#include "app/sync_preview.h"
#include "app/restore_command.h"
#include "app/verify_command.h"
#include "browser/layout.h"
#include "browser/services.h"
#include "platform/filesystem.h"
#include "tessaly_version.h"
#include "util/messages.h"

namespace app {
namespace {

// Three bars, the menu sign of desktop programs, in the text colour of the button.
QIcon MenuIcon(const QColor& colour) {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // All measures are shares of the size, so the sign keeps its shape: at 24 pixels the bars are
    // 3 high and start at 5.28, 11.28 and 17.28.
    const double bar = size / 8.0;
    for (int i = 0; i < 3; ++i) {
      const QRectF r(size * 0.15, size * 0.22 + i * size * 0.25, size * 0.7, bar);
      p.fillRect(r, colour);
    }
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

MainMenu::MainMenu(formMain& form) : form_(form) {
  btnMenu = new QToolButton(&form);
  btnMenu->setObjectName(QStringLiteral("btnMenu"));
  btnMenu->setIcon(MenuIcon(QColor(64, 64, 64)));
  btnMenu->setIconSize(QSize(24, 24));
  btnMenu->setAutoRaise(true);
  btnMenu->setToolTip(tr("Menu"));
  btnMenu->setAccessibleName(tr("Menu"));
  btnMenu->setPopupMode(QToolButton::InstantPopup);
  // Tab reaches the button, but a click on it does not take the focus from the field in use.
  btnMenu->setFocusPolicy(Qt::TabFocus);
  btnMenu->resize(40, 40);

  mnuMain = new QMenu(&form);
  mnuMain->setObjectName(QStringLiteral("mnuMain"));
  // The letters after the ampersands are the entries' keys and must differ within the menu;
  // History uses its i because Help has the h.
  mnuSettings = mnuMain->addAction(tr("&Settings..."));
  mnuSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  mnuVersions = mnuMain->addAction(tr("&Versions..."));
  mnuHistory = mnuMain->addAction(tr("H&istory..."));
  mnuPreview = mnuMain->addAction(tr("&Preview..."));
  mnuVerify = mnuMain->addAction(tr("Verify the &backup"));
  mnuVerify->setToolTip(tr("Reads the backup's copies again and compares their bytes with what Tessaly recorded"));
  mnuVerifyConsole = mnuMain->addAction(tr("Verify the backup against the PS&3"));
  mnuVerifyConsole->setToolTip(tr("Also fetches the console's copies and compares them with the backup's"));
  mnuMain->addSeparator();
  mnuHelp = mnuMain->addAction(tr("&Help"));
  mnuHelp->setShortcut(QKeySequence(Qt::Key_F1));
  mnuAbout = mnuMain->addAction(tr("&About Tessaly"));
  for (QAction* a : {mnuSettings, mnuHelp}) {
    a->setShortcutContext(Qt::WindowShortcut);
    form.addAction(a);  // the keys work without the menu open
  }
  btnMenu->setMenu(mnuMain);
  // The signal comes just before the menu appears, so the entries show the state of that moment
  // and nothing has to refresh them in between.
  connect(mnuMain, &QMenu::aboutToShow, this, [this] { UpdateEntries(); });
  connect(mnuSettings, &QAction::triggered, this, [this] { mnuSettings_Click(); });
  connect(mnuVersions, &QAction::triggered, this, [this] { mnuVersions_Click(); });
  connect(mnuHistory, &QAction::triggered, this, [this] { mnuHistory_Click(); });
  connect(mnuPreview, &QAction::triggered, this, [this] { mnuPreview_Click(); });
  connect(mnuVerify, &QAction::triggered, this, [this] { mnuVerify_Click(); });
  connect(mnuVerifyConsole, &QAction::triggered, this, [this] { mnuVerifyConsole_Click(); });
  connect(mnuHelp, &QAction::triggered, this, [this] { mnuHelp_Click(); });
  connect(mnuAbout, &QAction::triggered, this, [this] { mnuAbout_Click(); });

  // It keeps its place beside the folder picture, which the layout moves with the window's width.
  form.Controls().btnOpen->installEventFilter(this);
  form.installEventFilter(this);
  // The filters only hear of later changes, so the first placing is done here.
  Place();
}

// The button and the menu are children of the form, which deletes them. The connections end with
// this object, as it is their context.
MainMenu::~MainMenu() = default;

// Centres the button on the picture's height: a picture 48 high at y 10 puts the 40 high button at
// y 14. With the picture hidden in a form 800 wide, the button spans 740 to 780. isVisibleTo also
// answers rightly while the form itself is not yet shown.
void MainMenu::Place() {
  QToolButton* open = form_.Controls().btnOpen;
  const int top = open->y() + (open->height() - btnMenu->height()) / 2;
  // Beside the picture while it shows, else where it would be: the menu never goes.
  const int right = open->isVisibleTo(&form_) ? open->x() - 4 : form_.width() - 20;
  btnMenu->move(right - btnMenu->width(), top);
  btnMenu->raise();
}

// Place moves only the button, which is not watched, so it cannot set itself off again. The events
// are passed on, not swallowed.
bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((watched == form_.Controls().btnOpen && (type == QEvent::Move || type == QEvent::Resize ||
                                               type == QEvent::ShowToParent || type == QEvent::HideToParent)) ||
      (watched == &form_ && type == QEvent::Resize))
    Place();
  return QObject::eventFilter(watched, event);
}

// Sync, preview, verify and restore shut each other out here: while one of them runs, all five
// entries are off. Settings, Help and About stay available.
void MainMenu::UpdateEntries() {
  // What a running sync or preview would trip over waits for its end.
  const bool idle =
      !form_.SyncRunning() && !form_.Preview().Running() && !form_.Verify().Running() && !form_.Restore().Running();
  mnuPreview->setEnabled(idle);
  mnuVerify->setEnabled(idle);
  mnuVerifyConsole->setEnabled(idle);
  mnuVersions->setEnabled(idle);
  mnuHistory->setEnabled(idle);
}

// exec returns when the dialog is closed, so the dialog can live on the stack.
void MainMenu::mnuSettings_Click() {
  SettingsDialog dialog(form_);
  dialog.exec();
}

// The state is asked again because it may have changed since the menu opened, and because this
// method is public and can be called without the menu. The four handlers below that start work do
// the same.
void MainMenu::mnuVersions_Click() {
  UpdateEntries();
  if (mnuVersions->isEnabled()) form_.ShowVersions();
}

void MainMenu::mnuHistory_Click() {
  UpdateEntries();
  if (mnuHistory->isEnabled()) form_.ShowHistory();
}

void MainMenu::mnuPreview_Click() {
  UpdateEntries();
  if (mnuPreview->isEnabled()) form_.mnuSyncPreview_Click();
}

// False checks the backup against its records alone; mnuVerifyConsole_Click passes true to bring
// in the console's copies.
void MainMenu::mnuVerify_Click() {
  UpdateEntries();
  if (mnuVerify->isEnabled()) form_.mnuVerify_Click(false);
}

void MainMenu::mnuVerifyConsole_Click() {
  UpdateEntries();
  if (mnuVerifyConsole->isEnabled()) form_.mnuVerify_Click(true);
}

void MainMenu::mnuHelp_Click() {
  const std::string readme = browser::WindowLayout::CreditsAddress();
  const std::string local = platform::fs::FromNative(readme);
  // The failure callback may run after this method has returned, even after the window is gone. It
  // therefore holds a guarded pointer and its own copy of the message, and touches nothing of this
  // object.
  QPointer<formMain> form(&form_);
  const std::string said = util::Fill(TS_NOOP("Messages", "Could not open %1: no program answered"), {readme});
  auto noAnswer = [form, said] {
    if (form) form->UpdateStatus(said);
  };
  // An empty converted path falls back to the address as given. A false result is reported at once
  // through the same callback.
  if (!browser::Shell().Open(local.empty() ? readme : local, noAnswer)) noAnswer();
}

// The version goes in after translation, so a translated text must keep the %1 and the HTML tags.
QString MainMenu::AboutText() {
  return tr("<p><b>Tessaly %1</b></p>"
            "<p>Backs up a PlayStation 3 console's folders over FTP.</p>"
            "<p>Licence: GNU General Public License, version 3 or (at your option) any later version "
            "(GPL-3.0-or-later). There is no warranty.</p>"
            "<p>Credits: the Tessaly contributors. Built with Qt, libcurl, libsodium, SQLite and libsecret.</p>")
      .arg(QString::fromLatin1(tessaly::kVersionText));
}

void MainMenu::mnuAbout_Click() {
  QMessageBox box(QMessageBox::NoIcon, tr("About Tessaly"), AboutText(), QMessageBox::Close, &form_);
  box.setObjectName(QStringLiteral("frmAbout"));
  box.setTextFormat(Qt::RichText);
  box.setIconPixmap(form_.windowIcon().pixmap(64, 64));
  box.exec();
}

}  // namespace app

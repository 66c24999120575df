/*
 * Builds the main window in code and then acts as the hub between its controls, the FTP client and
 * a set of helper objects: clicks, key presses and client callbacks arrive here and are largely
 * forwarded. SetMode switches the controls between idle, syncing, previewing and transferring, and
 * keeps the sync button's caption and its role as default or cancel button in step. The busy_
 * count and closeRequested_ hold back a close while work is running; EndBusy then repeats it. The
 * file pane is installed later through SetFilePane, so the calls to it test for null first. Sizes
 * and mouse positions are in twips outside the Qt calls.
 */
#include "app/formMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include "app/command_line.h"
#include "app/backup_state.h"
#include "app/failure_list.h"
#include "app/first_start.h"
#include "app/folder_sizes.h"
#include "app/folder_titles.h"
#include "app/folder_tree.h"
#include "app/history_view.h"
#include "app/image_list.h"
#include "app/main_menu.h"
#include "app/progress_panel.h"
#include "app/run_history.h"
#include "app/scheduled_run.h"
#include "app/side_buttons.h"
#include "app/start_up.h"
#include "app/status_line.h"
#include "app/sync_button.h"
#include "app/sync_engine.h"
#include "app/sync_preview.h"
#include "app/restore_command.h"
#include "app/verify_command.h"
#include "ftp/detail.h"
#include "platform/filesystem.h"
#include "platform/internet.h"
#include "util/messages.h"

namespace app {
namespace {

// A design value in window units as pixels.
int Px(int twips) { return twips / kTwipsPerPixel; }

// Takes twips and converts each value on its own with an integer division, so a remainder below
// one pixel is dropped. Neighbouring controls meet exactly when their twip edges are equal.
void Place(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(Px(left), Px(top), Px(width), Px(height));
}

// For widgets whose size follows their text. adjustSize measures with the font in effect at that
// moment, so the font has to be set before this call.
void PlaceAuto(QWidget* w, int left, int top) {
  w->adjustSize();
  w->move(Px(left), Px(top));
}

// The size is set as a floating-point value because the design uses fractions such as 8.25 and
// 21.75, which an integer point size would lose.
QFont Font(const char* family, double points, bool bold = false) {
  QFont f(QString::fromLatin1(family));
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

// Sets three roles because widget classes draw their text from different ones: edits from Text,
// labels from WindowText, buttons from ButtonText. It starts from the widget's own palette, so a
// background set earlier is kept.
void SetTextColor(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Text, color);
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::ButtonText, color);
  w->setPalette(p);
}

// The role must be the one the widget paints its background with: callers pass Window for frames,
// Base for the line edit and Button for push buttons.
void SetBackground(QWidget* w, QPalette::ColorRole role, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(role, color);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

const QColor kDarkBlue(0, 0, 128);
const QColor kGrey(128, 128, 128);
const QColor kConsoleBackground(0xCE, 0xCC, 0xFF);  // &H00FFCCCE& (blue, green, red)

}  // namespace

formMain::formMain(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("formMain"));
  // The controls come first because some helpers take widgets from c_ in their constructors: the
  // tree gets tvFolders and SideButtons gets optFiles. FolderTitles likewise needs backup_ to
  // exist, so these lines can't be reordered freely.
  CreateControls();
  backup_ = std::make_unique<BackupState>();
  titles_ = std::make_unique<FolderTitles>(*this, *backup_);
  tree_ = std::make_unique<FolderTree>(*this, c_.tvFolders);
  sizes_ = std::make_unique<FolderSizes>(*this);
  status_ = std::make_unique<StatusLine>(*this);
  runs_ = std::make_unique<RunHistory>(*this);
  sync_ = std::make_unique<SyncEngine>(*this);
  preview_ = std::make_unique<SyncPreview>(*this);
  verify_ = std::make_unique<VerifyCommand>(*this);
  restore_ = std::make_unique<RestoreCommand>(*this);
  startUp_ = std::make_unique<StartUp>(*this);
  menu_ = std::make_unique<MainMenu>(*this);
  firstStart_ = std::make_unique<FirstStart>(*this);
  sides_ = std::make_unique<SideButtons>(c_.optFiles);
  lastBackup_ = std::make_unique<LastBackupLine>(*this);
  schedule_ = std::make_unique<ScheduledRun>(*this);
  // The lambda captures the form and reads sync_ when a retry is asked for, not now.
  failures_ = std::make_unique<FailureList>(this, [this](const std::vector<std::string>& paths) { sync_->RetryFailed(paths); });
  CreateFtp();
  setWindowTitle(QString::fromLatin1(kIdleCaption));
  // The file browser installs its pane here: SetFilePane(...).
}

formMain::~formMain() {
  // The module-wide window is cleared only if it is still this form, so another window registered
  // since then keeps its callbacks.
  if (modFTP::Window() == this) modFTP::SetWindow(nullptr);
  if (state_.Ftp) {
    // The client is detached and destroyed here in the destructor's body, while the form's helpers
    // still exist. Left to member destruction, a late callback could reach a helper that is
    // already gone.
    state_.Ftp->SetWindow(nullptr);
    state_.Ftp->SetEvents(nullptr);
    state_.Ftp.reset();
  }
}

void formMain::CreateFtp() {
  // The method can run again to replace the client. The old one is detached first, because it
  // lives until the assignment below has built its successor, and it should not report to the
  // window in the meantime.
  if (state_.Ftp) {
    state_.Ftp->SetWindow(nullptr);
    state_.Ftp->SetEvents(nullptr);
  }
  state_.Ftp = std::make_unique<clsFTP>();
  // These settings belong to the client object, so they have to be applied again to each new one.
  state_.Ftp->SetUseCachedDirectory(false);
  state_.Ftp->UseCallback = -1;
  state_.Ftp->SetWindow(this);
  modFTP::SetWindow(this);
}

void formMain::CreateControls() {
  c_.form = this;
  setWindowIcon(WindowIcon());
  // Children inherit this font unless they set their own, as the title and the small grey labels
  // do.
  setFont(Font("Verdana", 9.75));
  resize(Px(10875), Px(9105));

  // Sibling widgets stack in order of creation, so this white panel is made before the header's
  // picture, labels and button, which then lie on top of it.
  c_.Shape1 = new QFrame(this);
  Place(c_.Shape1, -30, -15, 11235, 1455);
  SetBackground(c_.Shape1, QPalette::Window, Qt::white);
  c_.Shape1->setFrameShape(QFrame::Box);
  SetTextColor(c_.Shape1, QColor(0xC0, 0xC0, 0xC0));

  c_.imgPS3 = new QLabel(this);
  Place(c_.imgPS3, 225, 360, 2250, 510);
  // The picture is made at the label's own pixel size, so it needs no scaling.
  c_.imgPS3->setPixmap(HeaderPicture(Px(2250), Px(510)));

  c_.lblTitle = new QLabel(QStringLiteral("Tessaly"), this);
  c_.lblTitle->setFont(Font("Tahoma", 21.75, true));
  PlaceAuto(c_.lblTitle, 2580, 375);

  c_.lblVersion = new QLabel(this);
  c_.lblVersion->setFont(Font("Verdana", 8.25));
  SetTextColor(c_.lblVersion, kGrey);
  Place(c_.lblVersion, 5775, 405, 810, 210);

  c_.lblSubTitle = new QLabel(tr("Make quick backup of PS3 folders on your PC"), this);
  c_.lblSubTitle->setFont(Font("Verdana", 8.25));
  SetTextColor(c_.lblSubTitle, kGrey);
  PlaceAuto(c_.lblSubTitle, 210, 960);

  c_.btnOpen = new QToolButton(this);
  c_.btnOpen->setObjectName(QStringLiteral("btnOpen"));
  c_.btnOpen->setIcon(OpenFolderIcon());
  c_.btnOpen->setIconSize(QSize(40, 40));
  c_.btnOpen->setAutoRaise(true);
  Place(c_.btnOpen, 9585, 195, 1005, 975);

  c_.cmbText[0] = new QComboBox(this);
  c_.cmbText[0]->setObjectName(QStringLiteral("cmbText0"));
  c_.cmbText[0]->setEditable(true);
  SetTextColor(c_.cmbText[0], kDarkBlue);
  Place(c_.cmbText[0], 1875, 1695, 2010, 330);

  c_.lblPrompt[0] = new QLabel(tr("PS3 &IP Address:"), this);
  // The buddy makes the label's mnemonic (the letter after &) move the focus to the address box,
  // so the box must be created before its label.
  c_.lblPrompt[0]->setBuddy(c_.cmbText[0]);
  Place(c_.lblPrompt[0], 120, 1740, 1740, 240);

  c_.btnRefresh = new QToolButton(this);
  c_.btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
  c_.btnRefresh->setIcon(RefreshFoldersIcon());
  c_.btnRefresh->setToolTip(tr("Refresh folders"));
  Place(c_.btnRefresh, 3915, 1680, 480, 420);

  c_.btnRefreshFiles = new QToolButton(this);
  c_.btnRefreshFiles->setObjectName(QStringLiteral("btnRefreshFiles"));
  c_.btnRefreshFiles->setIcon(RefreshFilesIcon());
  c_.btnRefreshFiles->setToolTip(tr("Refresh files"));
  Place(c_.btnRefreshFiles, 4470, 1680, 480, 420);

  c_.lblBackupFolder = new QLabel(tr("Backup to:"), this);
  // Ends where the box begins, level with the box's text.
  Place(c_.lblBackupFolder, 5445, 1695, 1050, 330);

  c_.txtBackupFolder = new QLineEdit(this);
  c_.txtBackupFolder->setObjectName(QStringLiteral("txtBackupFolder"));
  c_.txtBackupFolder->setReadOnly(true);
  // The read-only box takes the form's button colour as its base, which sets it apart from boxes
  // that accept typing.
  SetBackground(c_.txtBackupFolder, QPalette::Base, palette().color(QPalette::Button));
  SetTextColor(c_.txtBackupFolder, kGrey);
  Place(c_.txtBackupFolder, 6495, 1695, 3915, 330);

  c_.btnBackupFolder = new QPushButton(QStringLiteral("..."), this);
  c_.btnBackupFolder->setObjectName(QStringLiteral("btnBackupFolder"));
  Place(c_.btnBackupFolder, 10425, 1665, 405, 360);

  c_.tvFolders = new FolderView(this);
  c_.tvFolders->setObjectName(QStringLiteral("tvFolders"));
  c_.tvFolders->setHeaderHidden(true);
  c_.tvFolders->setColumnCount(1);
  c_.tvFolders->setIconSize(QSize(16, 16));
  c_.tvFolders->setSelectionMode(QAbstractItemView::SingleSelection);
  Place(c_.tvFolders, 90, 2160, 4320, 6195);

  c_.shpSplit = new QFrame(this);
  SetBackground(c_.shpSplit, QPalette::Window, palette().color(QPalette::Shadow));
  // Starts at the tree's right edge: 90 + 4320 = 4410.
  Place(c_.shpSplit, 4410, 2160, 90, 6195);
  c_.shpSplit->hide();

  c_.lstFiles = new QTreeWidget(this);
  c_.lstFiles->setObjectName(QStringLiteral("lstFiles"));
  c_.lstFiles->setRootIsDecorated(false);
  c_.lstFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  c_.lstFiles->setIconSize(QSize(16, 16));
  c_.lstFiles->setHeaderLabels({tr("Name"), tr("Size"), tr("Date")});
  c_.lstFiles->header()->resizeSection(0, Px(3000));
  c_.lstFiles->header()->resizeSection(1, Px(2000));
  c_.lstFiles->header()->resizeSection(2, Px(2000));
  c_.lstFiles->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  c_.lstFiles->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  Place(c_.lstFiles, 4470, 2160, 6360, 6195);

  auto* logView = new LogView(this);
  c_.txtLog = logView;
  c_.txtLog->setObjectName(QStringLiteral("txtLog"));
  c_.txtLog->setReadOnly(true);
  c_.txtLog->setUndoRedoEnabled(false);  // a log is never undone; an undo stack would keep every line ever written
  // Long lines (deep console paths, error texts) wrap, so every line reads in full without scrolling.
  c_.txtLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  c_.txtLog->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  c_.txtLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  c_.txtLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SetTextColor(c_.txtLog, kDarkBlue);
  // The same rectangle as lstFiles. The two take turns: SetMode hides the list and shows the log
  // for a sync or preview, and optFiles_Click brings the list back when no pane is installed.
  Place(c_.txtLog, 4470, 2160, 6360, 6195);
  c_.txtLog->hide();
  progressPanel_ = new ProgressPanel(this, logView);

  c_.imgBottom = new QLabel(this);
  c_.imgBottom->setScaledContents(true);
  c_.imgBottom->setPixmap(BottomBand(Px(11115), Px(930)));
  Place(c_.imgBottom, -15, 8355, 11115, 930);
  // Sends the band beneath its siblings, so the credits and buttons placed over it stay visible.
  // It begins where the tree and list end: 2160 + 6195 = 8355.
  c_.imgBottom->lower();

  c_.frmBottom = new QFrame(this);
  c_.frmBottom->setFrameShape(QFrame::HLine);
  c_.frmBottom->setFrameShadow(QFrame::Sunken);
  Place(c_.frmBottom, -30, 8400, 11055, 30);

  c_.lblCredits[1] = new QLabel(tr("Tessaly contributors"), this);
  {
    QFont f = Font("Tahoma", 8.25);
    f.setUnderline(true);
    c_.lblCredits[1]->setFont(f);
  }
  SetTextColor(c_.lblCredits[1], QColor(64, 64, 64));
  c_.lblCredits[1]->setCursor(Qt::PointingHandCursor);
  c_.lblCredits[1]->setToolTip(QStringLiteral("https://tessaly.example/"));
  Place(c_.lblCredits[1], 120, 8640, 1965, 210);

  const QString optionCaptions[2] = {tr("PS3"), tr("Local")};
  const int optionLeft[2] = {4455, 5415};  // side by side
  for (int i = 0; i < 2; ++i) {
    QPushButton* option = new QPushButton(optionCaptions[i], this);
    option->setObjectName(QStringLiteral("optFiles%1").arg(i));
    option->setCheckable(true);
    // The pairing is done by SetFileOption instead. Qt's own exclusive mode would not let the
    // checked button be unchecked, and SetMode needs both off during a sync.
    option->setAutoExclusive(false);
    option->setFocusPolicy(Qt::TabFocus);
    SetBackground(option, QPalette::Button, i == 0 ? kConsoleBackground : QColor(Qt::white));
    Place(option, optionLeft[i], 8580, 960, 375);
    // Qt has already toggled the button when clicked arrives, so nowChecked false means the user
    // pressed the option that was set.
    connect(option, &QPushButton::clicked, this, [this, i](bool nowChecked) {
      QPushButton* clicked = c_.optFiles[static_cast<std::size_t>(i)];
      if (!nowChecked) {  // it was set already: an option button stays set
        clicked->setChecked(true);
        return;
      }
      // Undoes Qt's toggle, because SetFileOption returns early for an option that is already
      // checked. With option 0 set and 1 clicked, 1 is unset here, then SetFileOption(1) sets it,
      // clears 0 and runs optFiles_Click(1).
      clicked->setChecked(false);
      SetFileOption(i);
    });
    c_.optFiles[static_cast<std::size_t>(i)] = option;
  }

  auto* syncButton = new SyncButton(SyncButtonCaption(kSyncIdleCaption), this);
  c_.btnSync = syncButton;
  c_.btnSync->setObjectName(QStringLiteral("btnSync"));
  {
    QFont f = font();
    f.setBold(true);
    c_.btnSync->setFont(f);
  }
  Place(c_.btnSync, 8415, 8475, 2310, 540);
  // The filter catches the right click, which the clicked signal does not report.
  c_.btnSync->installEventFilter(this);

  c_.mnuSyncModes = new QMenu(this);
  for (int i = 0; i < 4; ++i) {
    QAction* mode = c_.mnuSyncModes->addAction(ModeCaption(kSyncModeCaptions[i]));
    mode->setCheckable(true);
    // The index is captured by value, since i changes with the loop and is gone by the time the
    // action fires.
    connect(mode, &QAction::triggered, this, [this, i](bool) { mnuSyncMode_Click(i); });
    c_.mnuSyncMode[static_cast<std::size_t>(i)] = mode;
  }
  c_.mnuSyncModes->addSeparator();
  c_.mnuSyncPreview = c_.mnuSyncModes->addAction(tr("Preview..."));
  connect(c_.mnuSyncPreview, &QAction::triggered, this, [this](bool) { mnuSyncPreview_Click(); });
  // The button names the checked mode; its arrow opens the same menu as a right click.
  syncButton->ShowModesOf(c_.mnuSyncMode);
  // 2 is the code the event filter passes for a right button press, so both ways into the menu
  // share one path.
  connect(syncButton, &SyncButton::arrowClicked, this, [this] { btnSync_MouseDown(2, 0, 0, 0); });

  connect(c_.btnRefresh, &QToolButton::clicked, this, [this] { btnRefresh_Click(); });
  connect(c_.btnRefreshFiles, &QToolButton::clicked, this, [this] { RefreshFiles(); });
  connect(c_.btnSync, &QPushButton::clicked, this, [this] { btnSync_Click(); });
  connect(c_.tvFolders, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item, int) { tvFolders_NodeClick(item); });
  // Two filters are needed because a scroll area gets its focus events itself while mouse events
  // go to its viewport.
  c_.tvFolders->installEventFilter(this);
  c_.tvFolders->viewport()->installEventFilter(this);

  SetDefaultButton(c_.btnSync);
}

// --- window callbacks

void formMain::UpdateStatus(const std::string& text) { status_->UpdateStatus(text); }
void formMain::ShowProgress(float fraction) {
  status_->ShowProgress(fraction);
  if (pane_) pane_->ShowProgress(fraction);
  // The panel is fed only while it shows a copy. Kind 3 is reported as a download with the bytes
  // received, kind 5 with the bytes sent; other kinds leave the panel as it is.
  if (progressPanel_->Copying()) {
    const TransferProgressRecord& t = modFTP::TransferProgress;
    if (t.TransferKind == 3 || t.TransferKind == 5) {
      const bool download = t.TransferKind == 3;
      progressPanel_->CopyMoved(download, state_.CopyName,
                                static_cast<std::int64_t>(download ? t.BytesReceived : t.BytesSent), t.TransferSize,
                                t.FileIndex, t.FileCount);
    }
  }
}

// Without the mode check, the end of one file's transfer inside a sync would switch the window to
// Idle and unlock the controls while the sync goes on.
void formMain::CopyProgress(bool running) {
  if (mode_ != WindowMode::Idle && mode_ != WindowMode::Transferring) return;  // a sync's own progress
  SetMode(running ? WindowMode::Transferring : WindowMode::Idle);
}

void formMain::SetMode(WindowMode mode, int connections) {
  // The previous mode is kept because Idle does less after a mere copy: it ends the panel and
  // returns, leaving status text, caption and buttons untouched.
  const WindowMode was = mode_;
  mode_ = mode;
  switch (mode) {
    case WindowMode::Idle:
      progressPanel_->End();
      if (was == WindowMode::Transferring) return;  // a copy changed no control (nor the status it left)
      UpdateStatus("");
      c_.cmbText[0]->setEnabled(true);
      c_.btnRefresh->setEnabled(true);
      c_.btnSync->setText(SyncButtonCaption(kSyncIdleCaption));
      SetDefaultButton(c_.btnSync);
      // The cancel role is withdrawn only if the sync button holds it, so another button's role
      // survives.
      if (CancelButton() == c_.btnSync) SetCancelButton(nullptr);
      c_.btnSync->setEnabled(true);
      for (QPushButton* option : c_.optFiles) option->setEnabled(true);
      status_->Flush();
      return;
    case WindowMode::Syncing:
    case WindowMode::Previewing:
      c_.lstFiles->hide();
      c_.txtLog->show();
      for (QPushButton* option : c_.optFiles) {
        // Both options go off because the log has taken the list's place. This also lets
        // SetFileOption act for either index afterwards, as its "already checked" test can't stop
        // it.
        option->setChecked(false);
        option->setEnabled(false);
      }
      c_.btnSync->setText(SyncButtonCaption(kSyncRunningCaption));
      // While work runs, the sync button answers Escape instead of Enter, so a stray Enter does
      // not press it.
      if (DefaultButton() == c_.btnSync) SetDefaultButton(nullptr);
      SetCancelButton(c_.btnSync);
      c_.cmbText[0]->setEnabled(false);
      c_.btnRefresh->setEnabled(false);
      // A preview, or a sync given no connection count, closes the panel instead of opening it.
      if (mode == WindowMode::Syncing && connections > 0)
        progressPanel_->BeginSync(connections);
      else
        progressPanel_->End();
      return;
    case WindowMode::Transferring:
      progressPanel_->BeginCopy();
      return;
  }
}

void formMain::EnableProgressBar(bool enabled) {
  if (pane_) pane_->EnableProgressBar(enabled);
}
// Called after every listing of the client: its reply may state the console's free space.
void formMain::AnimateGUI() { sizes_->HeardReply(platform::inet::GetLastResponseInfo()); }
void formMain::AddTreeNode(const std::string& /*path*/) {}
std::string formMain::SvrPath() { return std::string(); }
std::string formMain::GetItemDescription(const std::string& /*item*/) { return std::string(); }

void formMain::EntrySkipped(const std::string& path, const std::string& reason, bool failed) {
  // The failed flag chooses the wording only; where the line goes depends on whether a sync is
  // running.
  const std::string line =
      util::Fill(failed ? TS_NOOP("Messages", "Failed %1: %2") : TS_NOOP("Messages", "Skipped %1: %2"),
                 {ftp::detail::Printable(platform::fs::ForDisplay(path)), reason});
  if (sync_->Running()) {
    WriteLog(line);
  } else {
    UpdateStatus(line);
    // Outside a sync the line is also kept in the state, since the next status text would replace
    // it on screen. A later entry overwrites an earlier one.
    state_.SkippedNote = line;
  }
}

void formMain::DirEntryAdded(std::string& filename, std::int64_t& size, util::DateTime& ModificationDate,
                             bool& /*IsFind*/, bool& /*CancelEntry*/) {
  // Name, size and date are passed on by reference; the two flags stay as the client set them.
  sync_->DirEntryAdded(filename, size, ModificationDate);
}

// --- start-up and shutdown

void formMain::Form_Load(const std::string& commandLine) {
  // Loading can end the program or unload the form, so both flags are tested after this call and
  // not before it.
  startUp_->Form_Load(commandLine);
  // The restored tree's titles as the backup and the cache know them; the console is asked at a refresh.
  if (!endedAtLoad_ && !unloaded_ && !UnattendedSwitch(state_.CommandLine))
    titles_->ShowInTree(false);
}

void formMain::Form_Unload() {
  if (unloaded_) return;
  // Set before the work starts, so a second or nested call returns at once and the unloading steps
  // run a single time.
  unloaded_ = true;
  startUp_->Form_Unload();
}

void formMain::closeEvent(QCloseEvent* event) {
  if (busy_ > 0) {
    // Work is running inside pumped events: stop it, and close when it has unwound.
    closeRequested_ = true;
    // The window stays open for now. The stop request, the client's cancel flag and, where needed,
    // a press of the sync button make the work unwind; EndBusy closes the window at the end. The
    // caption is tested so that the button is pressed only while it still shows the running text.
    event->ignore();
    state_.StopRequested = true;
    if (state_.Ftp) state_.Ftp->CancelOperation = true;
    if ((sync_->Running() || preview_->Running() || verify_->Running() || restore_->Running()) &&
        c_.btnSync->text() == SyncButtonCaption(kSyncRunningCaption))
      btnSync_Click();
    return;
  }
  // A form that ended during loading skips the unload steps, though the close is accepted either
  // way.
  if (!endedAtLoad_) Form_Unload();
  event->accept();
}

void formMain::EndBusy() {
  // One call balances one increase of busy_, and the count does not go below zero. With a close
  // requested at busy_ = 2, the first call leaves 1 and does nothing more; the second reaches 0
  // and closes.
  if (busy_ > 0) --busy_;
  if (busy_ == 0 && closeRequested_) {
    // Cleared before close(), which runs closeEvent again, now with busy_ at 0, so the request is
    // not served twice.
    closeRequested_ = false;
    close();
  }
}

// --- folder tree

void formMain::btnRefresh_Click() {
  tree_->Refresh();
  // The first refresh that reached the console shows the console side of its folder, not an empty mirror.
  if (refreshedOnce_ || Ftp().hConnection == 0 || tree_->Selected() == nullptr || unloaded_) return;
  // Set only past the test above, so a refresh that failed to connect or left nothing selected
  // leaves the chance to the next one.
  refreshedOnce_ = true;
  // SetFileOption does nothing for an option already set, so in that case the files are refreshed
  // directly.
  if (c_.optFiles[0]->isChecked())
    RefreshFiles();
  else
    SetFileOption(0);
}
void formMain::tvFolders_NodeCheck(QTreeWidgetItem* Node) { tree_->NodeCheck(Node); }
void formMain::tvFolders_NodeClick(QTreeWidgetItem* /*Node*/) { RefreshFiles(); }

void formMain::tvFolders_GotFocus() {
  // The sync button is the cancel button while a sync or preview runs. Making it the default on
  // focus would then let Enter stop the work, so only a default role left on the refresh button is
  // dropped.
  if (cancelButton_ == c_.btnSync) {
    if (defaultButton_ == c_.btnRefresh) SetDefaultButton(nullptr);
  } else {
    SetDefaultButton(c_.btnSync);
  }
}

void formMain::tvFolders_MouseUp(int /*Button*/, int /*Shift*/, int /*x*/, int /*y*/) { c_.shpSplit->hide(); }

std::string formMain::FindFolderNode(const std::string& path) { return tree_->FindFolderNode(path); }

// --- sync engine

void formMain::btnSync_Click() {
  // The first sync asks where the backup goes when no folder was ever chosen.
  if (!SyncBusy() && !SyncRunning() && !firstStart_->BackupFolderChosen()) return;
  // Also reached while a sync is busy or running: the test above then stops before
  // BackupFolderChosen, so a click meant to stop the work is not held up by a question about the
  // folder.
  sync_->btnSync_Click();
}
void formMain::btnSync_MouseDown(int Button, int Shift, int x, int y) { sync_->btnSync_MouseDown(Button, Shift, x, y); }
void formMain::mnuSyncMode_Click(int Index) { sync_->mnuSyncMode_Click(Index); }
void formMain::WriteLog(const std::string& text) { status_->WriteLog(text); }
void formMain::WriteLog(const util::Message& message) { status_->WriteLog(message); }
std::string formMain::LogText() { return status_->LogText(); }
// A scheduled run's result, once there is one, takes precedence over the engine's last result.
tsync::Outcome formMain::LastSyncResult() const { return schedule_->Result().value_or(sync_->LastResult()); }
bool formMain::SyncRunning() const { return sync_->Running(); }
void formMain::SetEchoLogToStdout(bool on) { status_->SetEchoToStdout(on); }
void formMain::mnuSyncPreview_Click() { preview_->mnuSyncPreview_Click(); }
tsync::Outcome formMain::LastPreviewResult() const { return preview_->LastResult(); }
void formMain::mnuVerify_Click(bool console) { verify_->mnuVerify_Click(console); }
tsync::Outcome formMain::LastVerifyResult() const { return verify_->LastResult(); }
tsync::Outcome formMain::LastRestoreResult() const { return restore_->LastResult(); }

void formMain::ShowHistory() {
  std::string note;
  const std::vector<tsync::HistoryRow> rows = runs_->Rows(&note);
  HistoryView view(this, rows, note);
  // Blocks in its own event loop until the view is closed; the view then goes out of scope, before
  // its parent form does.
  view.exec();
}

// --- file pane

void formMain::optFiles_Click(int Index) {
  // An installed pane decides alone what to show. Without one, either index simply swaps the log
  // for the list.
  if (pane_) {
    pane_->optFiles_Click(Index);
    return;
  }
  c_.lstFiles->show();
  c_.txtLog->hide();
}

void formMain::RefreshFiles() {
  if (pane_) pane_->RefreshFiles();
}

void formMain::SetFileOption(int Index) {
  // An index other than 0 or 1 is ignored, which also keeps 1 - Index below within the array.
  if (Index < 0 || Index > 1) return;
  QPushButton* option = c_.optFiles[static_cast<std::size_t>(Index)];
  if (option->isChecked()) return;
  option->setChecked(true);
  c_.optFiles[static_cast<std::size_t>(1 - Index)]->setChecked(false);
  // Runs only on a real change, after both buttons show their new state, so the handler sees a
  // consistent pair.
  optFiles_Click(Index);
}

// The form takes ownership; a pane installed earlier is destroyed, and a null pointer leaves the
// form without one.
void formMain::SetFilePane(std::unique_ptr<FilePane> pane) { pane_ = std::move(pane); }

void formMain::RestoreLayout() {
  if (pane_) pane_->RestoreLayout();
}

void formMain::SaveLayout() {
  if (pane_) pane_->SaveLayout();
}

void formMain::ShowVersions() {
  if (pane_) pane_->ShowVersions();
}

// --- default and cancel buttons

void formMain::SetDefaultButton(QAbstractButton* button) {
  // The default may be a tool button such as btnRefresh, which has no default look; the cast then
  // gives null and only the pointer is kept. Passing nullptr clears the role in the same way.
  if (auto* old = qobject_cast<QPushButton*>(defaultButton_)) old->setDefault(false);
  defaultButton_ = button;
  if (auto* now = qobject_cast<QPushButton*>(button)) now->setDefault(true);
}

void formMain::SetCancelButton(QAbstractButton* button) { cancelButton_ = button; }

// The form is a plain QWidget, so it handles Enter and Escape itself, which a QDialog would do on
// its own. Keys arrive here when the focused control has not used them, and go on to the base
// class when no button can take them.
void formMain::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    if (defaultButton_ != nullptr && defaultButton_->isEnabled() && defaultButton_->isVisible()) {
      defaultButton_->click();
      return;
    }
  } else if (key == Qt::Key_Escape) {
    if (cancelButton_ != nullptr && cancelButton_->isEnabled()) {
      cancelButton_->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

bool formMain::eventFilter(QObject* watched, QEvent* event) {
  // The filter is first installed after tvFolders has been created, so the viewport lookup further
  // down has a tree to ask.
  if (watched == c_.btnSync && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::RightButton) {
      // Packs the modifiers into bits: Shift 1, Ctrl 2, Alt 4, so Shift with Alt gives 5.
      const int shift = (mouse->modifiers() & Qt::ShiftModifier ? 1 : 0) | (mouse->modifiers() & Qt::ControlModifier ? 2 : 0) |
                        (mouse->modifiers() & Qt::AltModifier ? 4 : 0);
      const QPoint at = mouse->position().toPoint();
      btnSync_MouseDown(2, shift, at.x() * kTwipsPerPixel, at.y() * kTwipsPerPixel);
      // Consumes the press, so the button itself does not react to it. The tree's events below are
      // only observed and go on to the tree.
      return true;
    }
  } else if (watched == c_.tvFolders && event->type() == QEvent::FocusIn) {
    tvFolders_GotFocus();
  } else if (watched == c_.tvFolders->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Left is 1 and right is 2; whatever other button was released counts as 4.
    const int button = mouse->button() == Qt::LeftButton ? 1 : mouse->button() == Qt::RightButton ? 2 : 4;
    const QPoint at = mouse->position().toPoint();
    tvFolders_MouseUp(button, 0, at.x() * kTwipsPerPixel, at.y() * kTwipsPerPixel);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app

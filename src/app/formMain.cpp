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

void Place(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(Px(left), Px(top), Px(width), Px(height));
}

void PlaceAuto(QWidget* w, int left, int top) {
  w->adjustSize();
  w->move(Px(left), Px(top));
}

QFont Font(const char* family, double points, bool bold = false) {
  QFont f(QString::fromLatin1(family));
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

void SetTextColor(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Text, color);
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::ButtonText, color);
  w->setPalette(p);
}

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
  CreateControls();
  backup_ = std::make_unique<BackupState>();
  titles_ = std::make_unique<FolderTitles>(*this, *backup_);
  tree_ = std::make_unique<FolderTree>(*this, tvFolders);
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
  sides_ = std::make_unique<SideButtons>(optFiles);
  lastBackup_ = std::make_unique<LastBackupLine>(*this);
  schedule_ = std::make_unique<ScheduledRun>(*this);
  failures_ = std::make_unique<FailureList>(this, [this](const std::vector<std::string>& paths) { sync_->RetryFailed(paths); });
  CreateFtp();
  setWindowTitle(QString::fromLatin1(kIdleCaption));
  // The file browser installs its pane here: SetFilePane(...).
}

formMain::~formMain() {
  if (modFTP::Window() == this) modFTP::SetWindow(nullptr);
  if (state_.Ftp) {
    state_.Ftp->SetWindow(nullptr);
    state_.Ftp->SetEvents(nullptr);
    state_.Ftp.reset();
  }
}

void formMain::CreateFtp() {
  if (state_.Ftp) {
    state_.Ftp->SetWindow(nullptr);
    state_.Ftp->SetEvents(nullptr);
  }
  state_.Ftp = std::make_unique<clsFTP>();
  state_.Ftp->SetUseCachedDirectory(false);
  state_.Ftp->UseCallback = -1;
  state_.Ftp->SetWindow(this);
  modFTP::SetWindow(this);
}

void formMain::CreateControls() {
  setWindowIcon(WindowIcon());
  setFont(Font("Verdana", 9.75));
  resize(Px(10875), Px(9105));

  Shape1 = new QFrame(this);
  Place(Shape1, -30, -15, 11235, 1455);
  SetBackground(Shape1, QPalette::Window, Qt::white);
  Shape1->setFrameShape(QFrame::Box);
  SetTextColor(Shape1, QColor(0xC0, 0xC0, 0xC0));

  imgPS3 = new QLabel(this);
  Place(imgPS3, 225, 360, 2250, 510);
  imgPS3->setPixmap(HeaderPicture(Px(2250), Px(510)));

  lblTitle = new QLabel(QStringLiteral("Tessaly"), this);
  lblTitle->setFont(Font("Tahoma", 21.75, true));
  PlaceAuto(lblTitle, 2580, 375);

  lblVersion = new QLabel(this);
  lblVersion->setFont(Font("Verdana", 8.25));
  SetTextColor(lblVersion, kGrey);
  Place(lblVersion, 5775, 405, 810, 210);

  lblSubTitle = new QLabel(tr("Make quick backup of PS3 folders on your PC"), this);
  lblSubTitle->setFont(Font("Verdana", 8.25));
  SetTextColor(lblSubTitle, kGrey);
  PlaceAuto(lblSubTitle, 210, 960);

  btnOpen = new QToolButton(this);
  btnOpen->setObjectName(QStringLiteral("btnOpen"));
  btnOpen->setIcon(OpenFolderIcon());
  btnOpen->setIconSize(QSize(40, 40));
  btnOpen->setAutoRaise(true);
  Place(btnOpen, 9585, 195, 1005, 975);

  cmbText[0] = new QComboBox(this);
  cmbText[0]->setObjectName(QStringLiteral("cmbText0"));
  cmbText[0]->setEditable(true);
  SetTextColor(cmbText[0], kDarkBlue);
  Place(cmbText[0], 1875, 1695, 2010, 330);

  lblPrompt[0] = new QLabel(tr("PS3 &IP Address:"), this);
  lblPrompt[0]->setBuddy(cmbText[0]);
  Place(lblPrompt[0], 120, 1740, 1740, 240);

  btnRefresh = new QToolButton(this);
  btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
  btnRefresh->setIcon(RefreshFoldersIcon());
  btnRefresh->setToolTip(tr("Refresh folders"));
  Place(btnRefresh, 3915, 1680, 480, 420);

  btnRefreshFiles = new QToolButton(this);
  btnRefreshFiles->setObjectName(QStringLiteral("btnRefreshFiles"));
  btnRefreshFiles->setIcon(RefreshFilesIcon());
  btnRefreshFiles->setToolTip(tr("Refresh files"));
  Place(btnRefreshFiles, 4470, 1680, 480, 420);

  lblBackupFolder = new QLabel(tr("Backup to:"), this);
  // Ends where the box begins, level with the box's text.
  Place(lblBackupFolder, 5445, 1695, 1050, 330);

  txtBackupFolder = new QLineEdit(this);
  txtBackupFolder->setObjectName(QStringLiteral("txtBackupFolder"));
  txtBackupFolder->setReadOnly(true);
  SetBackground(txtBackupFolder, QPalette::Base, palette().color(QPalette::Button));
  SetTextColor(txtBackupFolder, kGrey);
  Place(txtBackupFolder, 6495, 1695, 3915, 330);

  btnBackupFolder = new QPushButton(QStringLiteral("..."), this);
  btnBackupFolder->setObjectName(QStringLiteral("btnBackupFolder"));
  Place(btnBackupFolder, 10425, 1665, 405, 360);

  tvFolders = new FolderView(this);
  tvFolders->setObjectName(QStringLiteral("tvFolders"));
  tvFolders->setHeaderHidden(true);
  tvFolders->setColumnCount(1);
  tvFolders->setIconSize(QSize(16, 16));
  tvFolders->setSelectionMode(QAbstractItemView::SingleSelection);
  Place(tvFolders, 90, 2160, 4320, 6195);

  shpSplit = new QFrame(this);
  SetBackground(shpSplit, QPalette::Window, palette().color(QPalette::Shadow));
  Place(shpSplit, 4410, 2160, 90, 6195);
  shpSplit->hide();

  lstFiles = new QTreeWidget(this);
  lstFiles->setObjectName(QStringLiteral("lstFiles"));
  lstFiles->setRootIsDecorated(false);
  lstFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lstFiles->setIconSize(QSize(16, 16));
  lstFiles->setHeaderLabels({tr("Name"), tr("Size"), tr("Date")});
  lstFiles->header()->resizeSection(0, Px(3000));
  lstFiles->header()->resizeSection(1, Px(2000));
  lstFiles->header()->resizeSection(2, Px(2000));
  lstFiles->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  lstFiles->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  Place(lstFiles, 4470, 2160, 6360, 6195);

  auto* logView = new LogView(this);
  txtLog = logView;
  txtLog->setObjectName(QStringLiteral("txtLog"));
  txtLog->setReadOnly(true);
  txtLog->setUndoRedoEnabled(false);  // a log is never undone; an undo stack would keep every line ever written
  // Long lines (deep console paths, error texts) wrap, so every line reads in full without scrolling.
  txtLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  txtLog->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  txtLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  txtLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SetTextColor(txtLog, kDarkBlue);
  Place(txtLog, 4470, 2160, 6360, 6195);
  txtLog->hide();
  progressPanel_ = new ProgressPanel(this, logView);

  imgBottom = new QLabel(this);
  imgBottom->setScaledContents(true);
  imgBottom->setPixmap(BottomBand(Px(11115), Px(930)));
  Place(imgBottom, -15, 8355, 11115, 930);
  imgBottom->lower();

  frmBottom = new QFrame(this);
  frmBottom->setFrameShape(QFrame::HLine);
  frmBottom->setFrameShadow(QFrame::Sunken);
  Place(frmBottom, -30, 8400, 11055, 30);

  lblCredits[1] = new QLabel(tr("Tessaly contributors"), this);
  {
    QFont f = Font("Tahoma", 8.25);
    f.setUnderline(true);
    lblCredits[1]->setFont(f);
  }
  SetTextColor(lblCredits[1], QColor(64, 64, 64));
  lblCredits[1]->setCursor(Qt::PointingHandCursor);
  lblCredits[1]->setToolTip(QStringLiteral("https://tessaly.example/"));
  Place(lblCredits[1], 120, 8640, 1965, 210);

  const QString optionCaptions[2] = {tr("PS3"), tr("Local")};
  const int optionLeft[2] = {4455, 5415};  // side by side
  for (int i = 0; i < 2; ++i) {
    QPushButton* option = new QPushButton(optionCaptions[i], this);
    option->setObjectName(QStringLiteral("optFiles%1").arg(i));
    option->setCheckable(true);
    option->setAutoExclusive(false);
    option->setFocusPolicy(Qt::TabFocus);
    SetBackground(option, QPalette::Button, i == 0 ? kConsoleBackground : QColor(Qt::white));
    Place(option, optionLeft[i], 8580, 960, 375);
    connect(option, &QPushButton::clicked, this, [this, i](bool nowChecked) {
      QPushButton* clicked = optFiles[static_cast<std::size_t>(i)];
      if (!nowChecked) {  // it was set already: an option button stays set
        clicked->setChecked(true);
        return;
      }
      clicked->setChecked(false);
      SetFileOption(i);
    });
    optFiles[static_cast<std::size_t>(i)] = option;
  }

  auto* syncButton = new SyncButton(SyncButtonCaption(kSyncIdleCaption), this);
  btnSync = syncButton;
  btnSync->setObjectName(QStringLiteral("btnSync"));
  {
    QFont f = font();
    f.setBold(true);
    btnSync->setFont(f);
  }
  Place(btnSync, 8415, 8475, 2310, 540);
  btnSync->installEventFilter(this);

  mnuSyncModes = new QMenu(this);
  for (int i = 0; i < 4; ++i) {
    QAction* mode = mnuSyncModes->addAction(ModeCaption(kSyncModeCaptions[i]));
    mode->setCheckable(true);
    connect(mode, &QAction::triggered, this, [this, i](bool) { mnuSyncMode_Click(i); });
    mnuSyncMode[static_cast<std::size_t>(i)] = mode;
  }
  mnuSyncModes->addSeparator();
  mnuSyncPreview = mnuSyncModes->addAction(tr("Preview..."));
  connect(mnuSyncPreview, &QAction::triggered, this, [this](bool) { mnuSyncPreview_Click(); });
  // The button names the checked mode; its arrow opens the same menu as a right click.
  syncButton->ShowModesOf(mnuSyncMode);
  connect(syncButton, &SyncButton::arrowClicked, this, [this] { btnSync_MouseDown(2, 0, 0, 0); });

  connect(btnRefresh, &QToolButton::clicked, this, [this] { btnRefresh_Click(); });
  connect(btnRefreshFiles, &QToolButton::clicked, this, [this] { RefreshFiles(); });
  connect(btnSync, &QPushButton::clicked, this, [this] { btnSync_Click(); });
  connect(tvFolders, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) { tvFolders_NodeClick(item); });
  tvFolders->installEventFilter(this);
  tvFolders->viewport()->installEventFilter(this);

  SetDefaultButton(btnSync);
}

// --- window callbacks

void formMain::UpdateStatus(const std::string& text) { status_->UpdateStatus(text); }
void formMain::ShowProgress(float fraction) {
  status_->ShowProgress(fraction);
  if (pane_) pane_->ShowProgress(fraction);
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

void formMain::CopyProgress(bool running) {
  if (mode_ != WindowMode::Idle && mode_ != WindowMode::Transferring) return;  // a sync's own progress
  SetMode(running ? WindowMode::Transferring : WindowMode::Idle);
}

void formMain::SetMode(WindowMode mode, int connections) {
  const WindowMode was = mode_;
  mode_ = mode;
  switch (mode) {
    case WindowMode::Idle:
      progressPanel_->End();
      if (was == WindowMode::Transferring) return;  // a copy changed no control (nor the status it left)
      UpdateStatus("");
      cmbText[0]->setEnabled(true);
      btnRefresh->setEnabled(true);
      btnSync->setText(SyncButtonCaption(kSyncIdleCaption));
      SetDefaultButton(btnSync);
      if (CancelButton() == btnSync) SetCancelButton(nullptr);
      btnSync->setEnabled(true);
      for (QPushButton* option : optFiles) option->setEnabled(true);
      status_->Flush();
      return;
    case WindowMode::Syncing:
    case WindowMode::Previewing:
      lstFiles->hide();
      txtLog->show();
      for (QPushButton* option : optFiles) {
        option->setChecked(false);
        option->setEnabled(false);
      }
      btnSync->setText(SyncButtonCaption(kSyncRunningCaption));
      if (DefaultButton() == btnSync) SetDefaultButton(nullptr);
      SetCancelButton(btnSync);
      cmbText[0]->setEnabled(false);
      btnRefresh->setEnabled(false);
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
  const std::string line =
      util::Fill(failed ? TS_NOOP("Messages", "Failed %1: %2") : TS_NOOP("Messages", "Skipped %1: %2"),
                 {ftp::detail::Printable(platform::fs::ForDisplay(path)), reason});
  if (sync_->Running()) {
    WriteLog(line);
  } else {
    UpdateStatus(line);
    state_.SkippedNote = line;
  }
}

void formMain::DirEntryAdded(std::string& filename, std::int64_t& size, util::DateTime& ModificationDate,
                             bool& /*IsFind*/, bool& /*CancelEntry*/) {
  sync_->DirEntryAdded(filename, size, ModificationDate);
}

// --- start-up and shutdown

void formMain::Form_Load(const std::string& commandLine) {
  startUp_->Form_Load(commandLine);
  // The restored tree's titles as the backup and the cache know them; the console is asked at a refresh.
  if (!endedAtLoad_ && !unloaded_ && !UnattendedSwitch(state_.CommandLine))
    titles_->ShowInTree(false);
}

void formMain::Form_Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  startUp_->Form_Unload();
}

void formMain::closeEvent(QCloseEvent* event) {
  if (busy_ > 0) {
    // Work is running inside pumped events: stop it, and close when it has unwound.
    closeRequested_ = true;
    event->ignore();
    state_.StopRequested = true;
    if (state_.Ftp) state_.Ftp->CancelOperation = true;
    if ((sync_->Running() || preview_->Running() || verify_->Running() || restore_->Running()) &&
        btnSync->text() == SyncButtonCaption(kSyncRunningCaption))
      btnSync_Click();
    return;
  }
  if (!endedAtLoad_) Form_Unload();
  event->accept();
}

void formMain::EndBusy() {
  if (busy_ > 0) --busy_;
  if (busy_ == 0 && closeRequested_) {
    closeRequested_ = false;
    close();
  }
}

// --- folder tree

void formMain::btnRefresh_Click() {
  tree_->Refresh();
  // The first refresh that reached the console shows the console side of its folder, not an empty mirror.
  if (refreshedOnce_ || Ftp().hConnection == 0 || tree_->Selected() == nullptr || unloaded_) return;
  refreshedOnce_ = true;
  if (optFiles[0]->isChecked())
    RefreshFiles();
  else
    SetFileOption(0);
}
void formMain::tvFolders_NodeCheck(QTreeWidgetItem* Node) { tree_->NodeCheck(Node); }
void formMain::tvFolders_NodeClick(QTreeWidgetItem* /*Node*/) { RefreshFiles(); }

void formMain::tvFolders_GotFocus() {
  if (cancelButton_ == btnSync) {
    if (defaultButton_ == btnRefresh) SetDefaultButton(nullptr);
  } else {
    SetDefaultButton(btnSync);
  }
}

void formMain::tvFolders_MouseUp(int /*Button*/, int /*Shift*/, int /*x*/, int /*y*/) { shpSplit->hide(); }

std::string formMain::FindFolderNode(const std::string& path) { return tree_->FindFolderNode(path); }

// --- sync engine

void formMain::btnSync_Click() {
  // The first sync asks where the backup goes when no folder was ever chosen.
  if (btnSync->text() == SyncButtonCaption(kSyncIdleCaption) && !SyncRunning() && !firstStart_->BackupFolderChosen())
    return;
  sync_->btnSync_Click();
}
void formMain::btnSync_MouseDown(int Button, int Shift, int x, int y) { sync_->btnSync_MouseDown(Button, Shift, x, y); }
void formMain::mnuSyncMode_Click(int Index) { sync_->mnuSyncMode_Click(Index); }
void formMain::WriteLog(const std::string& text) { status_->WriteLog(text); }
void formMain::WriteLog(const util::Message& message) { status_->WriteLog(message); }
std::string formMain::LogText() { return status_->LogText(); }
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
  view.exec();
}

// --- file pane

void formMain::optFiles_Click(int Index) {
  if (pane_) {
    pane_->optFiles_Click(Index);
    return;
  }
  lstFiles->show();
  txtLog->hide();
}

void formMain::RefreshFiles() {
  if (pane_) pane_->RefreshFiles();
}

void formMain::SetFileOption(int Index) {
  if (Index < 0 || Index > 1) return;
  QPushButton* option = optFiles[static_cast<std::size_t>(Index)];
  if (option->isChecked()) return;
  option->setChecked(true);
  optFiles[static_cast<std::size_t>(1 - Index)]->setChecked(false);
  optFiles_Click(Index);
}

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
  if (auto* old = qobject_cast<QPushButton*>(defaultButton_)) old->setDefault(false);
  defaultButton_ = button;
  if (auto* now = qobject_cast<QPushButton*>(button)) now->setDefault(true);
}

void formMain::SetCancelButton(QAbstractButton* button) { cancelButton_ = button; }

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
  if (watched == btnSync && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::RightButton) {
      const int shift = (mouse->modifiers() & Qt::ShiftModifier ? 1 : 0) | (mouse->modifiers() & Qt::ControlModifier ? 2 : 0) |
                        (mouse->modifiers() & Qt::AltModifier ? 4 : 0);
      const QPoint at = mouse->position().toPoint();
      btnSync_MouseDown(2, shift, at.x() * kTwipsPerPixel, at.y() * kTwipsPerPixel);
      return true;
    }
  } else if (watched == tvFolders && event->type() == QEvent::FocusIn) {
    tvFolders_GotFocus();
  } else if (watched == tvFolders->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const int button = mouse->button() == Qt::LeftButton ? 1 : mouse->button() == Qt::RightButton ? 2 : 4;
    const QPoint at = mouse->position().toPoint();
    tvFolders_MouseUp(button, 0, at.x() * kTwipsPerPixel, at.y() * kTwipsPerPixel);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app

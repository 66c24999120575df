#include "browser/layout.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/settings_keys.h"
#include "app/window_state.h"
#include "browser/file_commands.h"
#include "browser/file_list.h"
#include "browser/host.h"
#include "browser/keys.h"
#include "browser/pane_text.h"
#include "browser/progress_bar.h"
#include "browser/qt_text.h"
#include "browser/services.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "util/messages.h"

namespace browser {
namespace {

constexpr int kTwipsPerPixel = 15;

int Pixels(int twips) { return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel)); }

// Sets a geometry only when its size is valid (a tiny window gives negative ones).
void SetGeometry(QWidget* w, int left, int top, int width, int height) {
  if (w == nullptr || width < 0 || height < 0) return;
  w->setGeometry(left, top, width, height);
}

// True when the widget is the focus widget of the window, or no focus widget lies below it: the first
// receiver of a key, not a parent it is handed on to.
bool FirstReceiver(QWidget* watched, QWidget* form) {
  QWidget* focus = form->focusWidget();
  if (focus == nullptr || focus == watched) return true;
  return !watched->isAncestorOf(focus);
}

// The window's place and size as Qt gives and takes them (QWidget::geometry: device-independent pixels, the
// units a scale factor such as QT_SCALE_FACTOR=2 multiplies), never the screen's own pixels. Those units
// change with the scale, so the scale they were written at is kept beside them.
constexpr const char* kPlaceKeys[] = {"WindowLeft", "WindowTop", "WindowWidth", "WindowHeight"};
constexpr const char* kScaleKey = "WindowScale";
// The least room kept above a window's inside for the title bar the window manager puts there.
constexpr int kTitleStrip = 8;

// Room above the window's inside for its title bar. Its real height is known only once the window shows;
// until then the style's measure stands for it. The offscreen platform has no window manager to add one.
int TitleRoom(const QWidget* form) {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return 0;
  return std::max(kTitleStrip, form->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, form));
}

// A point written at `scale` in the units of today's scale, at the same place on the screen. Qt keeps each
// screen's top-left corner in the screen's own pixels and scales what lies inside, so the point's distance
// from that corner changes by the ratio of the two scales.
QPoint AtTodaysScale(QPoint stored, double scale) {
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->geometry();
    const double now = screen->devicePixelRatio();
    const QPointF pixels = QPointF(stored - area.topLeft()) * scale;
    if (now > 0 && pixels.x() >= 0 && pixels.y() >= 0 && pixels.x() < area.width() * now &&
        pixels.y() < area.height() * now)
      return area.topLeft() + (pixels / now).toPoint();
  }
  return stored;
}

// The window's inside moved, and cut where it is larger, to lie on `area` with room above it for the title
// bar; where even the smallest window does not fit, its title bar and left edge show.
QRect Fitted(QRect inside, const QRect& area, int titleRoom, const QSize& minimum) {
  const QSize room(area.width(), area.height() - titleRoom);
  inside.setSize(inside.size().boundedTo(room).expandedTo(minimum));
  const int left = std::min(inside.left(), area.left() + area.width() - inside.width());
  const int top = std::min(inside.top(), area.top() + area.height() - inside.height());
  inside.moveTopLeft(QPoint(std::max(area.left(), left), std::max(area.top() + titleRoom, top)));
  return inside;
}

}  // namespace

// Sees every key of the application before the focused control does; hands the window's ones on.
class WindowLayout::KeyPreview : public QObject {
 public:
  explicit KeyPreview(WindowLayout& layout) : layout_(layout) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    return event->type() == QEvent::KeyPress && layout_.PreviewKey(watched, event);
  }

 private:
  WindowLayout& layout_;
};

WindowLayout::WindowLayout(BrowserHost& host, FileList& files, FileCommands& commands, ProgressBar& progress)
    : host_(host), files_(files), commands_(commands), progress_(progress) {
  const Widgets& w = host_.Controls();

  mnuFolderS = new QMenu(w.form);
  mnuFolderS->setObjectName(QStringLiteral("mnuFolderS"));
  // The shortcut labels are only shown; the keys are the window's own (F2 is "Show in folder").
  mnuOpenFolder = mnuFolderS->addAction(tr("Open Local Folder for Backups\tF2"));
  mnuOpenFolder->setObjectName(QStringLiteral("mnuOpenFolder"));
  mnuFolderSep1 = mnuFolderS->addSeparator();
  mnuSetLocalFolder = mnuFolderS->addAction(tr("Set Local Folder for Backups\tF8"));
  mnuSetLocalFolder->setObjectName(QStringLiteral("mnuSetLocalFolder"));
  connect(mnuOpenFolder, &QAction::triggered, this, [this](bool) { OpenLocalFolder(); });
  connect(mnuSetLocalFolder, &QAction::triggered, this, [this](bool) { SetLocalFolder(); });

  connect(w.btnBackupFolder, &QPushButton::clicked, this, [this](bool) { btnBackupFolder_Click(); });
  connect(w.btnOpen, &QToolButton::clicked, this, [this](bool) { btnOpen_Click(); });
  w.btnOpen->setToolTip(tr("Open the backup folder (Ctrl+click: choose it; right-click: menu)"));
  w.btnBackupFolder->setToolTip(tr("Set Local Folder for Backups"));
  w.txtBackupFolder->setToolTip(tr("Click to open the backup folder"));
  w.txtBackupFolder->setCursor(Qt::PointingHandCursor);

  w.lblCredits[1]->setToolTip(Q(CreditsAddress()));
  w.lblCredits[1]->setCursor(Qt::PointingHandCursor);

  for (QObject* o :
       std::initializer_list<QObject*>{w.form, w.btnOpen, w.lblBackupFolder, w.txtBackupFolder, w.lblCredits[1],
                                       w.cmbText[0], w.lstFiles->viewport(), w.btnRefresh})
    o->installEventFilter(this);
  if (QLineEdit* edit = w.cmbText[0]->lineEdit()) edit->installEventFilter(this);
  w.form->setMouseTracking(true);  // the sizing pointer over the splitter's gap
  preview_ = new KeyPreview(*this);
  qApp->installEventFilter(preview_);  // the window's keys, before the focused control sees them

  w.form->setMinimumSize(MinimumSize());
  Form_Resize();
}

QSize WindowLayout::MinimumSize() const {
  const Widgets& w = host_.Controls();
  // Widths: the backup folder box keeps room for a short path; the bottom row holds the option buttons and
  // the sync button side by side; the title and the folder picture never meet; the file pane keeps a usable
  // width beside the tree at its design width.
  int width = w.txtBackupFolder->x() + kMinimumBackupBoxWidth + w.btnBackupFolder->width();
  width = std::max(width, w.optFiles[1]->x() + w.optFiles[1]->width() + 8 + w.btnSync->width() + 4);
  width = std::max(width, w.lblTitle->x() + w.lblTitle->width() + 21 + w.btnOpen->width() + 20);
  width = std::max(width, w.tvFolders->x() + w.tvFolders->width() + w.shpSplit->width() + kMinimumPaneWidth);
  // Height: a tree and a file list of a few lines above the bottom band.
  const int height = w.tvFolders->y() + kMinimumTreeHeight + 4 + w.btnSync->height() + 6;
  return QSize(width, height);
}

WindowLayout::~WindowLayout() {
  if (qApp != nullptr) qApp->removeEventFilter(preview_);
  delete preview_;
}

// --- filter

bool WindowLayout::PreviewKey(QObject* watched, QEvent* event) {
  const Widgets& w = host_.Controls();
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != w.form || !FirstReceiver(widget, w.form)) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  int code = KeyCodeOf(key->key());
  if (code != kKeyF2 && code != kKeyF5 && code != kKeyF8 && code != kKeyEscape) return false;
  Form_KeyDown(code, ShiftOf(key->modifiers()));
  return code == 0;
}

bool WindowLayout::eventFilter(QObject* watched, QEvent* event) {
  const Widgets& w = host_.Controls();
  const QEvent::Type type = event->type();
  if (!watched->isWidgetType()) return false;
  if (watched == w.btnRefresh && type == QEvent::EnabledChange) {
    // The sync disables the refresh while it runs; the commands that change the backup folder follow it.
    const bool idle = w.btnRefresh->isEnabled();
    w.btnBackupFolder->setEnabled(idle);
    mnuSetLocalFolder->setEnabled(idle);
    return false;
  }

  if (watched == w.form) {
    switch (type) {
      case QEvent::Resize:
        Form_Resize();
        break;
      case QEvent::Show:
        shown_ = true;
        if (!placed_) {  // the middle of the screen, once, with its title bar on the screen
          placed_ = true;
          if (QScreen* screen = w.form->screen()) {
            const QRect area = screen->availableGeometry();
            QRect inside = w.form->geometry();
            inside.moveCenter(area.center());
            w.form->setGeometry(Fitted(inside, area, TitleRoom(w.form), w.form->minimumSize()));
          }
        }
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const Qt::MouseButtons held = mouse->buttons();
        const int button = type != QEvent::MouseMove ? ButtonOf(mouse->button())
                                                     : (held & Qt::LeftButton ? 1 : 0) | (held & Qt::RightButton ? 2 : 0) |
                                                           (held & Qt::MiddleButton ? 4 : 0);
        const int shift = ShiftOf(mouse->modifiers());
        const int x = at.x() * kTwipsPerPixel, y = at.y() * kTwipsPerPixel;
        if (type == QEvent::MouseButtonPress)
          Form_MouseDown(button, shift, x, y);
        else if (type == QEvent::MouseMove)
          Form_MouseMove(button, shift, x, y);
        else
          Form_MouseUp(button, shift, x, y);
        break;
      }
      default:
        break;
    }
    return false;
  }

  if (type == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (watched == w.lstFiles->viewport()) {
      EndDrag();
      return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    const bool click = mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint());
    if (click && watched == w.lblBackupFolder) lblBackupFolder_Click();
    if (click && watched == w.txtBackupFolder) txtBackupFolder_Click();
    if (click && watched == w.lblCredits[1]) lblCredits_Click(1);
    return false;
  }
  if (type == QEvent::MouseButtonPress && watched == w.btnOpen) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::RightButton) {
      const QPoint at = mouse->position().toPoint();
      btnOpen_MouseDown(2, ShiftOf(mouse->modifiers()), at.x() * kTwipsPerPixel, at.y() * kTwipsPerPixel);
      return true;
    }
    return false;
  }
  if (type == QEvent::FocusIn && (watched == w.cmbText[0] || watched == w.cmbText[0]->lineEdit())) cmbText_GotFocus(0);
  return false;
}

// --- layout

void WindowLayout::Form_Resize() {
  const Widgets& w = host_.Controls();
  const int cw = w.form->width();
  const int ch = w.form->height();

  SetGeometry(w.Shape1, w.Shape1->x(), w.Shape1->y(), 2 * cw, w.Shape1->height());

  const int openLeft = cw - w.btnOpen->width() - 20;
  w.btnOpen->move(openLeft, w.btnOpen->y());
  w.btnOpen->setVisible(w.lblTitle->x() + w.lblTitle->width() < openLeft);

  const int frameTop = ch - w.btnSync->height() - 6;
  SetGeometry(w.frmBottom, 0, frameTop, cw, w.frmBottom->height());
  const int creditsTop = frameTop + static_cast<int>(w.btnSync->height() / 2.5);
  w.lblCredits[1]->move(w.lblCredits[1]->x(), creditsTop);
  w.btnSync->move(cw - w.btnSync->width() - 4, frameTop + 4);

  w.btnBackupFolder->move(cw - w.btnBackupFolder->width(), w.btnBackupFolder->y());
  SetGeometry(w.txtBackupFolder, w.txtBackupFolder->x(), w.txtBackupFolder->y(),
              w.btnBackupFolder->x() - w.txtBackupFolder->x(), w.txtBackupFolder->height());

  const int treeHeight = frameTop - w.tvFolders->y() - 4;
  SetGeometry(w.tvFolders, w.tvFolders->x(), w.tvFolders->y(), w.tvFolders->width(), treeHeight);
  // The path line takes the top of the right-hand pane; list and log share the rest, down to the tree's end.
  const int paneTop = w.tvFolders->y() + PathLineHeight();
  SetGeometry(w.txtLog, w.txtLog->x(), paneTop, cw - w.txtLog->x(), w.tvFolders->y() + w.tvFolders->height() - paneTop);
  w.lstFiles->setGeometry(w.txtLog->geometry());
  PlacePathLine();

  for (QPushButton* option : w.optFiles) option->move(option->x(), creditsTop - 4);
  SetGeometry(w.imgBottom, 0, frameTop, cw, w.imgBottom->height());
  SetGeometry(w.shpSplit, w.shpSplit->x(), w.shpSplit->y(), w.shpSplit->width(), w.tvFolders->height());
  EndDrag();

  // The progress bar sits between the option buttons and the sync button; in a narrow window, where it
  // would be too short to read, it takes no room.
  QProgressBar* bar = progress_.Widget();
  const int barLeft = w.optFiles[1]->x() + w.optFiles[1]->width() + 12;
  int barWidth = w.btnSync->x() - 12 - barLeft;
  if (barWidth < kMinimumProgressWidth) barWidth = 0;
  SetGeometry(bar, barLeft, w.optFiles[1]->y() + 3, barWidth, w.optFiles[1]->height() - 6);
}

// --- the window's place, size, splitter and columns from one run to the next

namespace {

bool ReadWhole(const std::string& key, int& out) {
  const std::string text = app::ReadSetting(app::kSectionSettings, key);
  if (text.empty()) return false;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == nullptr || *end != '\0' || value < -100000 || value > 100000) return false;
  out = static_cast<int>(value);
  return true;
}

// The scale the stored place was written at; 0 when not known (a file from before it was kept).
double StoredScale() {
  const std::string text = app::ReadSetting(app::kSectionSettings, kScaleKey);
  if (text.empty()) return 0;
  bool ok = false;
  const double value = QString::fromStdString(text).toDouble(&ok);
  return ok && value >= 0.25 && value <= 16 ? value : 0;
}

}  // namespace

void WindowLayout::SetTreeWidth(int width) {
  const Widgets& w = host_.Controls();
  const int cw = w.form->width();
  const int barWidth = w.shpSplit->width();
  const int left = std::clamp(w.tvFolders->x() + width, 0, std::max(0, cw - barWidth));
  w.shpSplit->move(left, w.shpSplit->y());
  const int listLeft = left + barWidth - 1;
  const QRect list = w.lstFiles->geometry();
  SetGeometry(w.lstFiles, listLeft, list.y(), cw - listLeft, list.height());
  w.txtLog->setGeometry(w.lstFiles->geometry());
  const QRect tree = w.tvFolders->geometry();
  SetGeometry(w.tvFolders, tree.x(), tree.y(), w.lstFiles->x() - tree.x() - barWidth + 1, tree.height());
  PlacePathLine();
}

void WindowLayout::RestorePlacement() {
  const Widgets& w = host_.Controls();
  QWidget* form = w.form;
  int v[4] = {0, 0, 0, 0};
  bool have[4];
  for (int i = 0; i < 4; ++i) have[i] = ReadWhole(kPlaceKeys[i], v[i]);
  if (have[2] && have[3] && v[2] > 0 && v[3] > 0) {
    QSize size(v[2], v[3]);
    if (QScreen* screen = form->screen()) size = size.boundedTo(screen->availableGeometry().size());
    form->resize(size.expandedTo(form->minimumSize()));
  }
  if (have[0] && have[1]) {
    // The place as it lies on the screen today, whatever the scale was; then on the screen that holds most of
    // it, whole where it fits and with its title bar showing, or the window could not be taken back by hand.
    // A place on no screen now attached is not taken.
    QPoint at(v[0], v[1]);
    if (const double scale = StoredScale(); scale > 0) at = AtTodaysScale(at, scale);
    const QRect wanted(at, form->size());
    QScreen* best = nullptr;
    long long most = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
      const QRect seen = screen->availableGeometry().intersected(wanted);
      const long long area = seen.isEmpty() ? 0 : static_cast<long long>(seen.width()) * seen.height();
      if (area > most) {
        most = area;
        best = screen;
      }
    }
    if (best != nullptr) {
      form->setGeometry(Fitted(wanted, best->availableGeometry(), TitleRoom(form), form->minimumSize()));
      placed_ = true;
    }
  }
  if (app::ReadSetting(app::kSectionSettings, "WindowMaximized") == "1")
    form->setWindowState(form->windowState() | Qt::WindowMaximized);
  Form_Resize();
  int tree = 0;
  if (ReadWhole("TreeWidth", tree) && tree >= 0) SetTreeWidth(tree);
  QHeaderView* header = w.lstFiles->header();
  const char* columns[] = {"SizeColumnWidth", "DateColumnWidth"};
  for (int i = 0; i < 2; ++i) {
    int width = 0;
    if (ReadWhole(columns[i], width) && width >= 20 && width <= 2000) header->resizeSection(i + 1, width);
  }
}

void WindowLayout::SavePlacement() {
  const Widgets& w = host_.Controls();
  QWidget* form = w.form;
  // A window nobody saw (an unattended run without a display) leaves the stored place as it was.
  if (!shown_) return;
  const bool maximized = form->isMaximized();
  const QRect normal = maximized || form->isMinimized() ? form->normalGeometry() : form->geometry();
  if (!normal.isValid()) return;
  const int values[4] = {normal.x(), normal.y(), normal.width(), normal.height()};
  for (int i = 0; i < 4; ++i) app::WriteSetting(app::kSectionSettings, kPlaceKeys[i], std::to_string(values[i]));
  app::WriteSetting(app::kSectionSettings, kScaleKey, QString::number(form->devicePixelRatioF(), 'g', 6).toStdString());
  app::WriteSetting(app::kSectionSettings, "WindowMaximized", maximized ? "1" : "0");
  app::WriteSetting(app::kSectionSettings, "TreeWidth", std::to_string(w.tvFolders->width()));
  app::WriteSetting(app::kSectionSettings, "SizeColumnWidth", std::to_string(w.lstFiles->header()->sectionSize(1)));
  app::WriteSetting(app::kSectionSettings, "DateColumnWidth", std::to_string(w.lstFiles->header()->sectionSize(2)));
}

int WindowLayout::PathLineHeight() const { return files_.PathLine()->fontMetrics().height() + 6; }

void WindowLayout::PlacePathLine() {
  const QRect pane = host_.Controls().lstFiles->geometry();
  SetGeometry(files_.PathLine(), pane.x() + 2, host_.Controls().tvFolders->y(), pane.width() - 2, PathLineHeight() - 2);
}

// --- splitter

bool WindowLayout::Dragging() const { return !host_.Controls().shpSplit->isHidden(); }

bool WindowLayout::InSplitterGap(int x, int y) const {
  const Widgets& w = host_.Controls();
  const QRect tree = w.tvFolders->geometry();
  // The bar's own left edge counts as the tree's edge when the tree has been narrowed to nothing, so the
  // panes can always be pulled apart again.
  const int left = std::min(tree.x() + tree.width(), w.shpSplit->x());
  const int right = w.lstFiles->x();
  return x > left && x < right && y > tree.y() && y < tree.y() + tree.height();
}

void WindowLayout::Form_MouseDown(int Button, int /*Shift*/, int X, int Y) {
  if (Button != 1) return;
  if (!InSplitterGap(Pixels(X), Pixels(Y))) return;
  const Widgets& w = host_.Controls();
  w.shpSplit->show();
  w.shpSplit->raise();
  w.form->setCursor(Qt::SizeHorCursor);
}

void WindowLayout::Form_MouseMove(int /*Button*/, int /*Shift*/, int X, int Y) {
  const Widgets& w = host_.Controls();
  QFrame* bar = w.shpSplit;
  if (!Dragging()) {
    // Only a hint: the pointer shows where a drag can start.
    if (InSplitterGap(Pixels(X), Pixels(Y)))
      w.form->setCursor(Qt::SizeHorCursor);
    else
      w.form->unsetCursor();
    return;
  }
  const int cw = w.form->width();
  const int barLeft = bar->x();
  const int barWidth = bar->width();
  const int d = (Pixels(X) - barLeft) / 2;  // halved toward zero
  const int candidate = barLeft + d;
  int left = candidate;
  if (candidate > 0) {
    if (candidate > cw - barWidth) {
      if (barLeft == cw - barWidth) return;
      left = cw - barWidth;
    }
  } else {
    if (barLeft == 0) return;
    left = 0;
  }
  w.form->setUpdatesEnabled(false);
  SetTreeWidth(left - w.tvFolders->x());
  w.form->setUpdatesEnabled(true);
}

void WindowLayout::Form_MouseUp(int /*Button*/, int /*Shift*/, int /*X*/, int /*Y*/) { EndDrag(); }

void WindowLayout::EndDrag() {
  const Widgets& w = host_.Controls();
  if (!Dragging()) return;
  w.shpSplit->hide();
  w.form->unsetCursor();
}

// --- keys

void WindowLayout::Form_KeyDown(int& KeyCode, int /*Shift*/) {
  const Widgets& w = host_.Controls();
  app::WindowState& s = host_.State();
  switch (KeyCode) {
    case kKeyF8:
      KeyCode = 0;
      SetLocalFolder();
      break;
    case kKeyF5:
      KeyCode = 0;
      if (w.form->focusWidget() == w.lstFiles)
        files_.RefreshFiles();
      else if (w.btnRefresh->isEnabled())  // not while a sync runs: it would drop the tree's check marks
        host_.RefreshFolders();
      break;
    case kKeyF2:
      KeyCode = 0;
      commands_.ShowInFolder();
      break;
    case kKeyEscape:
      s.StopRequested = true;
      s.Ftp->CancelOperation = true;
      if (w.btnSync->text() != app::SyncButtonCaption(app::kSyncIdleCaption)) host_.SyncClick();
      break;
    default:
      break;
  }
}

// --- backup folder

void WindowLayout::SetLocalFolder() {
  const Widgets& w = host_.Controls();
  // Never while a sync runs: its legs would compare the console with another folder half-way through.
  if (host_.SyncRunning()) return;
  std::string chosen = Shell().BrowseForFolder(w.form, U(tr("Select Local Folder for Backups")));
  if (chosen.empty()) return;
  // No trailing backslash, except for the top folder ("Z:\").
  while (chosen.size() > 3 && chosen.back() == '\\') chosen.pop_back();
  app::WindowState& s = host_.State();
  s.BackupFolder = chosen;
  w.txtBackupFolder->setText(Q(Shown(chosen)));
  app::WriteSetting(app::kSectionSettings, "LocalPath", platform::fs::ToNative(chosen));
}

void WindowLayout::OpenWithShell(const std::string& target, const std::string& failure) {
  QPointer<WindowLayout> self(this);
  auto noAnswer = [self, failure] {
    if (self) self->host_.UpdateStatus(failure);
  };
  if (!Shell().Open(target, noAnswer)) noAnswer();
}

void WindowLayout::OpenLocalFolder() {
  const std::string folder = WithoutDoubledBackslashes(host_.State().BackupFolder);
  if (!platform::fs::Stat(folder).isFolder) {
    host_.UpdateStatus(
        util::Fill(TS_NOOP("Messages", "Could not open %1: the backup folder does not exist yet"), {Shown(folder)}));
    return;
  }
  OpenWithShell(folder,
                util::Fill(TS_NOOP("Messages", "Could not open %1: no file manager answered"), {Shown(folder)}));
}

void WindowLayout::btnOpen_Click() {
  if (platform::events::KeyDown(platform::events::Key::Control))
    SetLocalFolder();
  else
    OpenLocalFolder();
}

void WindowLayout::btnOpen_MouseDown(int Button, int /*Shift*/, int /*X*/, int /*Y*/) {
  if (Button != 2) return;
  const Widgets& w = host_.Controls();
  const QRect open = w.btnOpen->geometry();
  mnuFolderS->popup(w.form->mapToGlobal(QPoint(open.left(), open.bottom() + 1)));
}

void WindowLayout::cmbText_GotFocus(int Index) {
  if (Index != 0) return;
  host_.SetDefaultButton(host_.Controls().btnRefresh);
}

void WindowLayout::lblCredits_Click(int Index) {
  if (Index != 1) return;
  const std::string address = U(host_.Controls().lblCredits[1]->toolTip());
  if (address.empty()) return;
  const std::string local = platform::fs::FromNative(address);
  OpenWithShell(local.empty() ? address : local,
                util::Fill(TS_NOOP("Messages", "Could not open %1: no program answered"), {address}));
}

std::string WindowLayout::CreditsAddress() {
  const QString dir = QCoreApplication::applicationDirPath();
  const QStringList candidates = {dir + "/README.md", dir + "/../README.md", dir + "/../../README.md",
                                  dir + "/../share/doc/tessaly/README.md", QStringLiteral(TESSALY_SOURCE_README)};
  for (const QString& candidate : candidates)
    if (QFileInfo(candidate).isFile()) return U(QDir::cleanPath(QFileInfo(candidate).absoluteFilePath()));
  return U(QDir::cleanPath(candidates.front()));
}

}  // namespace browser

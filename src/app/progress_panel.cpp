/*
 * Shows a running sync or file copy in a strip over the foot of the log pane. Begin resets the
 * figures, makes a line per connection and starts the timer; events then feed ProgressFigures and
 * are drawn by ShowFigures, and End hides the strip and gives the pane its room back. Events that
 * come outside a run are dropped, as running_ guards them. copying_ and planned_ pick one of three
 * displays: a copy, a sync still listing, or a sync with its plan made.
 */
#include "app/progress_panel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/shown_text.h"
#include "ftp/detail.h"

namespace app {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString Size(std::int64_t bytes) { return ShownMessageQ(tsync::SizeText(bytes)); }
QString Printable(const std::string& path) { return Q(ftp::detail::Printable(path)); }

// The figures change with every block of bytes; they are shown at most this often.
constexpr std::uint64_t kShowEveryMs = 200;
constexpr int kTickMs = 500;

// Plain text keeps a file name with angle brackets from being read as markup.
QLabel* Label(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

ProgressPanel::ProgressPanel(QWidget* form, LogView* pane) : QFrame(form), pane_(pane) {
  setObjectName(QStringLiteral("pnlProgress"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  bytes_ = Label(this, "lblProgressBytes");
  files_ = Label(this, "lblProgressFiles");
  speed_ = Label(this, "lblProgressSpeed");
  left_ = Label(this, "lblProgressLeft");
  QFont bold = bytes_->font();
  bold.setBold(true);
  bytes_->setFont(bold);
  auto* figures = new QHBoxLayout();
  figures->setSpacing(18);
  for (QLabel* label : {bytes_, files_, speed_, left_}) figures->addWidget(label);
  figures->addStretch(1);
  slotLines_ = new QVBoxLayout();
  slotLines_->setSpacing(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(3);
  layout->addLayout(figures);
  layout->addLayout(slotLines_);
  tick_ = new QTimer(this);
  tick_->setInterval(kTickMs);
  // The tick adds a point even when no bytes arrive, so the speed of a stalled transfer sinks, and
  // it draws what ShowFiguresSoon held back.
  connect(tick_, &QTimer::timeout, this, [this] {
    figures_.Sample(Now());
    ShowFigures();
  });
  clock_.start();
  // The strip is not in a layout; it follows the pane by watching its moves and resizes.
  pane_->installEventFilter(this);
  hide();
}

// running_ is set first because Place does nothing without it. The old lines are deleted, which
// also takes them out of the layout, and at least one line is made, even for a count of 0.
void ProgressPanel::Begin(int connections) {
  running_ = true;
  figures_.Reset(Now());
  planned_ = false;
  listing_.clear();
  for (QLabel* line : slots_) delete line;
  slots_.clear();
  for (int i = 0; i < std::max(1, connections); ++i) {
    QLabel* line = Label(this, "lblProgressSlot");
    line->setObjectName(QStringLiteral("lblProgressSlot%1").arg(i));
    line->setTextInteractionFlags(Qt::NoTextInteraction);
    slotLines_->addWidget(line);
    slots_.push_back(line);
  }
  shownAt_ = 0;
  ShowFigures();
  show();
  raise();
  Place();
  tick_->start();
}

// copying_ must be cleared before Begin, whose first drawing already depends on it.
void ProgressPanel::BeginSync(int connections) {
  copying_ = false;
  Begin(connections);
}

// Once a plan is made, the plan's figures take this place and later folders are no longer named.
void ProgressPanel::FolderStarted(const std::string& folder, bool console) {
  if (!running_ || planned_) return;
  listing_ = console ? tr("Listing %1").arg(Printable(folder)) : tr("Reading the backup folder");
  ShowFigures();
}

void ProgressPanel::PlanMade(const tsync::PlanEvent& plan) {
  if (!running_) return;
  planned_ = true;
  // Both directions go into one total, and a further plan adds to it.
  figures_.Plan(plan.fetchFiles + plan.sendFiles, plan.fetchBytes + plan.sendBytes);
  ShowFigures();
}

void ProgressPanel::FileStarted(const tsync::FileEvent& file) {
  if (!running_) return;
  figures_.Started(file.slot, file.path, file.action, file.bytes, Now());
  ShowFigures();
}

// Byte counts come often, so they are drawn through the limited ShowFiguresSoon; starts and ends
// of files are drawn at once.
void ProgressPanel::FileMoved(int slot, std::int64_t bytes) {
  if (!running_) return;
  figures_.Moved(slot, bytes, Now());
  ShowFiguresSoon();
}

void ProgressPanel::FileResumed(int slot, std::int64_t from) {
  if (!running_) return;
  figures_.Resumed(slot, from, Now());
  ShowFiguresSoon();
}

void ProgressPanel::FileFinished(const tsync::FileEvent& file) {
  if (!running_) return;
  // The event's bytes are taken here as bytes moved, while FileStarted takes them as the file's
  // share of the plan.
  figures_.Finished(file.slot, file.bytes, Now());
  ShowFigures();
}

void ProgressPanel::BeginCopy() {
  if (running_) return;  // a copy of several files tells its start more than once
  copying_ = true;
  // An empty name and index 0 belong to no file yet; the first CopyMoved finds no slot in use and
  // starts one.
  copyName_.clear();
  copyIndex_ = copyCount_ = 0;
  Begin(1);
}

// A copy sends only byte counts, so a change of name or index is read as the next file. The index
// catches two files of the same name in a row. The previous file is finished first, with the bytes
// it last reported, because starting the new one overwrites slot 0.
void ProgressPanel::CopyMoved(bool download, const std::string& name, std::int64_t done, std::int64_t size, int index,
                              int count) {
  if (!running_ || !copying_) return;
  const std::uint64_t now = Now();
  const bool next = name != copyName_ || index != copyIndex_ || figures_.Slots().empty();
  if (next) {
    if (!figures_.Slots().empty()) figures_.Finished(0, figures_.Slots().begin()->second.moved, now);
    copyName_ = name;
    copyIndex_ = index;
    copyDownload_ = download;
    // What is planned is what is known: the files so far and this one's bytes.
    figures_.Plan(1, size);
    figures_.Started(0, name, download ? tsync::FileAction::Download : tsync::FileAction::Upload, size, now);
  }
  copyCount_ = count;
  figures_.Moved(0, done, now);
  if (next)
    ShowFigures();
  else
    ShowFiguresSoon();
}

// With running_ off, later resizes of the pane leave the hidden strip alone, and a foot room of 0
// uncovers the pane's last lines.
void ProgressPanel::End() {
  running_ = false;
  copying_ = false;
  tick_->stop();
  hide();
  pane_->SetFootRoom(0);
}

void ProgressPanel::ShowFiguresSoon() {
  const std::uint64_t now = Now();
  // A shownAt_ of 0 means nothing is drawn yet. After a drawing at 1000 ms, a count at 1150 is
  // skipped and one at 1200 is drawn.
  if (shownAt_ != 0 && now - shownAt_ < kShowEveryMs) return;
  ShowFigures();
}

QString ProgressPanel::SpeedText() const {
  const std::optional<double> speed = figures_.BytesPerSecond();
  if (!speed) return tr("Speed: measuring");
  //: A transfer speed: "1.2 MB/s".
  return tr("%1/s").arg(Size(static_cast<std::int64_t>(std::llround(*speed))));
}

// The two largest units are enough: 59 gives seconds alone, 125 gives 2 min 5 s and 3725 gives 1 h
// 2 min.
QString ProgressPanel::LeftText(std::int64_t seconds) {
  if (seconds < 60) return tr("About %1 s left").arg(seconds);
  if (seconds < 3600) return tr("About %1 min %2 s left").arg(seconds / 60).arg(seconds % 60);
  return tr("About %1 h %2 min left").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

// A room of 0 or less asks for the whole line, which the tooltips use. Slots count from 0 but are
// shown from 1.
QString ProgressPanel::SlotLine(int slot, int room) const {
  const auto& moving = figures_.Slots();
  auto it = moving.find(slot);
  if (it == moving.end()) return tr("Connection %1: waiting").arg(slot + 1);
  const ProgressFigures::Moving& m = it->second;
  QString word;
  switch (m.action) {
    case tsync::FileAction::Download: word = tr("downloading"); break;
    case tsync::FileAction::Update: word = tr("updating the PC's copy of"); break;
    case tsync::FileAction::Compare: word = tr("comparing"); break;
    case tsync::FileAction::KeepConsole: word = tr("keeping the console's copy of"); break;
    case tsync::FileAction::Upload: word = tr("uploading"); break;
    case tsync::FileAction::UpdateConsole: word = tr("updating the console's copy of"); break;
  }
  QString path = Printable(m.path);
  bool brief = false;  // the percentage alone, without the bytes
  auto compose = [&] {
    // The word and the path go in with one call, so a path that contains "%1" is not taken for a
    // place to fill.
    QString line = m.path.empty() ? tr("Connection %1: %2").arg(slot + 1).arg(word)
                                  : tr("Connection %1: %2 %3").arg(slot + 1).arg(word, path);
    if (m.bytes > 0) {
      // Only files with a known size get a percentage, which also avoids a division by zero. 1500
      // of 2000 bytes gives 75, and more bytes than planned stay at 100.
      const int percent = static_cast<int>(std::min<std::int64_t>(100, m.moved * 100 / m.bytes));
      line += brief ? tr(" (%1%)").arg(percent) : tr(" (%1 of %2, %3%)").arg(Size(m.moved), Size(m.bytes)).arg(percent);
    }
    return line;
  };
  QString line = compose();
  const QFontMetrics metrics = fontMetrics();
  if (room <= 0 || metrics.horizontalAdvance(line) <= room || path.isEmpty()) return line;
  // Too long for the pane: the bytes go first, then the start of the console path (its file name stays).
  brief = true;
  line = compose();
  const int over = metrics.horizontalAdvance(line) - room;
  if (over > 0) {
    // The path gives up just the excess: a line of 460 pixels in a room of 400 cuts a path of 200
    // to 140. It keeps at least 40, so in a very narrow pane the line can still be too long.
    path = metrics.elidedText(path, Qt::ElideLeft, std::max(40, metrics.horizontalAdvance(path) - over));
    line = compose();
  }
  return line;
}

void ProgressPanel::ShowFigures() {
  // At least 1, because 0 is the mark for "not drawn yet".
  shownAt_ = std::max<std::uint64_t>(1, Now());
  const std::int64_t doneFiles = figures_.DoneFiles();
  const std::int64_t plannedFiles = figures_.PlannedFiles();
  // A copy is asked for first: planned_ stays false during one, so the next branch would show it
  // as connecting.
  if (copying_) {
    const auto& moving = figures_.Slots();
    const std::int64_t moved = moving.empty() ? 0 : moving.begin()->second.moved;
    const std::int64_t size = moving.empty() ? 0 : moving.begin()->second.bytes;
    bytes_->setText(moving.empty() ? tr("Starting the copy") : tr("%1 of %2").arg(Size(moved), Size(size)));
    files_->setText(copyCount_ > 1 ? tr("File %1 of %2").arg(copyIndex_).arg(copyCount_) : QString());
    files_->setVisible(copyCount_ > 1);
    speed_->setText(SpeedText());
    // The time left is worked out for the current file alone, since the plan of a copy holds only
    // the files met so far.
    const std::optional<double> speed = figures_.BytesPerSecond();
    left_->setText(speed && *speed > 0 && size > moved
                       ? LeftText(static_cast<std::int64_t>(std::ceil(static_cast<double>(size - moved) / *speed)))
                       : QString());
  } else if (!planned_) {
    bytes_->setText(listing_.isEmpty() ? tr("Connecting") : listing_);
    files_->clear();
    files_->hide();
    speed_->clear();
    left_->clear();
  } else {
    bytes_->setText(tr("%1 of %2").arg(Size(figures_.DoneBytes()), Size(figures_.PlannedBytes())));
    // The plural form takes an int, so the count is capped at the largest one; the files done are
    // filled in afterwards.
    files_->setText((plannedFiles == 1 ? tr("%1 of %n file", nullptr, 1)
                                       : tr("%1 of %n files", nullptr, static_cast<int>(std::min<std::int64_t>(
                                                                           plannedFiles, 2147483647))))
                        .arg(doneFiles));
    files_->show();
    speed_->setText(SpeedText());
    const std::optional<std::int64_t> left = figures_.SecondsLeft();
    left_->setText(left ? LeftText(*left) : QString());
  }
  // Each line fits the pane's width; the whole line is its tooltip.
  const int room = std::max(80, pane_->width() - 24);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const bool plain = copying_ || planned_;
    slots_[i]->setText(plain ? SlotLine(static_cast<int>(i), room) : QString());
    slots_[i]->setToolTip(plain ? SlotLine(static_cast<int>(i), 0) : QString());
    slots_[i]->setVisible(plain);
  }
  // Shown or hidden lines change the height the strip wants, so it is placed after them.
  Place();
}

// The strip sits on the pane's bottom edge and takes at most half of it: a pane 300 high at y 100
// gives a strip of 90 the y of 310, and one that wants 200 gets 150. The pane's geometry is used
// as it is, so both must share the same parent coordinates.
void ProgressPanel::Place() {
  if (!running_) return;
  const QRect pane = pane_->geometry();
  const int height = std::min(sizeHint().height(), std::max(0, pane.height() / 2));
  setGeometry(pane.x(), pane.y() + pane.height() - height, pane.width(), height);
  pane_->SetFootRoom(height);
}

bool ProgressPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pane_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) Place();
  return QFrame::eventFilter(watched, event);
}

// The slots' tooltips are read because their visible text may be shortened. isHidden looks at each
// label's own state, so the lines can be read even while the window is not on screen.
QStringList ProgressPanel::Lines() const {
  QStringList lines;
  QStringList figures;
  for (QLabel* label : {bytes_, files_, speed_, left_})
    if (!label->isHidden() && !label->text().isEmpty()) figures << label->text();
  lines << figures.join(QStringLiteral("  "));
  for (QLabel* line : slots_)
    if (!line->isHidden() && !line->toolTip().isEmpty()) lines << line->toolTip();
  return lines;
}

}  // namespace app

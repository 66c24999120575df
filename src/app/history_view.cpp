/*
 * Turns the recorded runs of a backup folder into words and widgets: a dialog with a table of runs
 * above the log of the selected one, and a short summary line fitted between two controls of the
 * main window. The dialog keeps its own copy of the rows, and each table item carries its index
 * into that copy, by which the handlers find the log. The summary line reads the rows anew on
 * Update, which stores the wording and ends in Place; Place alone decides whether and how the
 * words fit. Run signals, a timer, folder edits and filtered widget events drive those two steps.
 */
#include "app/history_view.h"

#include <QColor>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>

#include "app/formMain.h"
#include "app/run_history.h"
#include "app/shown_text.h"
#include "app/sync_preview.h"
#include "app/window_state.h"
#include "browser/services.h"
#include "platform/filesystem.h"
#include "util/messages.h"

namespace app {
namespace {

// The length is passed along, so a zero byte inside the string does not cut the text short.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Gives local time to the minute, as "2031-04-09 17:05": 16 characters, well inside the buffer,
// and all Latin-1.
QString DateText(std::int64_t t) {
  const std::time_t when = static_cast<std::time_t>(t);
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return QString::fromLatin1(text);
}

// The tail of a log a person reads in the view; the whole file opens with the button.
constexpr qint64 kShownLogBytes = 1 << 20;

// tr takes its %n count as an int, so a larger count is capped first: 3000000000 becomes
// 1000000000.
int Whole(std::int64_t n) { return n > 1000000000 ? 1000000000 : static_cast<int>(n); }

}  // namespace

QString TimeAgo(std::int64_t then, std::int64_t now) {
  // Ages are cut down to whole units, never rounded up: 7199 seconds are 7199 / 3600 = 1, "1 hour
  // ago". An age from -300 to 59 counts as "just now", so a clock a few minutes behind does not
  // bring up a date.
  const std::int64_t age = now - then;
  //: How long ago the last backup was, in the line beside the sync button.
  if (age < -300) return HistoryView::tr("on %1").arg(DateText(then));  // a clock set wrong
  if (age < 60) return HistoryView::tr("just now");
  if (age < 3600) {
    // One has its own source text because without a loaded translation Qt only puts the number in
    // for %n and does not choose a plural form.
    const std::int64_t n = age / 60;
    return n == 1 ? HistoryView::tr("%n minute ago", nullptr, 1) : HistoryView::tr("%n minutes ago", nullptr, Whole(n));
  }
  if (age < 86400) {
    const std::int64_t n = age / 3600;
    return n == 1 ? HistoryView::tr("%n hour ago", nullptr, 1) : HistoryView::tr("%n hours ago", nullptr, Whole(n));
  }
  // Days are the largest unit, so 400 days stay "400 days ago".
  const std::int64_t n = age / 86400;
  return n == 1 ? HistoryView::tr("%n day ago", nullptr, 1) : HistoryView::tr("%n days ago", nullptr, Whole(n));
}

QString LastBackupWhen(const std::vector<tsync::HistoryRow>& rows, std::int64_t now) {
  const std::optional<tsync::HistoryRow> last = tsync::LastSync(rows);
  if (!last) return HistoryView::tr("never");
  // Whatever is neither Completed nor Cancelled in the row LastSync picks reads as failed. The age
  // below counts from the end of that run, not from its start.
  const QString outcome = last->outcome == tsync::RunOutcome::Completed   ? HistoryView::tr("completed")
                          : last->outcome == tsync::RunOutcome::Cancelled ? HistoryView::tr("cancelled")
                                                                          : HistoryView::tr("failed");
  //: %1 says when ("3 days ago"), %2 how it went ("completed", "failed", "cancelled").
  return HistoryView::tr("%1, %2").arg(TimeAgo(last->finishedAt, now), outcome);
}

QString LastBackupText(const std::vector<tsync::HistoryRow>& rows, std::int64_t now) {
  //: %1 is "never" or when and how the last backup went ("3 days ago, completed").
  return HistoryView::tr("Last backup: %1").arg(LastBackupWhen(rows, now));
}

// The answer depends on the kind of run as well as on its outcome: a completed check says "all as
// recorded", a completed preview "plan made". Failed leaves the switch, because its words are
// chosen after it.
QString HistoryView::OutcomeText(const tsync::HistoryRow& row) {
  switch (row.outcome) {
    case tsync::RunOutcome::Completed:
      if (row.kind == tsync::RunKind::Verify || row.kind == tsync::RunKind::VerifyConsole) return tr("all as recorded");
      return row.preview ? tr("plan made") : tr("completed");
    case tsync::RunOutcome::Cancelled:
      return tr("cancelled");
    case tsync::RunOutcome::OtherSync:
      return tr("not run: another Tessaly was syncing");
    case tsync::RunOutcome::NotNow:
      return row.attempts == 1 ? tr("not now: the console was off")
                               : tr("not now: the console was off (%n tries)", nullptr, row.attempts);
    case tsync::RunOutcome::Failed:
      break;
  }
  // A failed check tells how many problems it counted; a failed sync, preview or restore just says
  // "failed".
  if (row.kind == tsync::RunKind::Verify || row.kind == tsync::RunKind::VerifyConsole)
    return row.failed == 1 ? tr("%n problem found", nullptr, 1) : tr("%n problems found", nullptr, Whole(row.failed));
  return tr("failed");
}

HistoryView::HistoryView(QWidget* parent, const std::vector<tsync::HistoryRow>& rows, const std::string& note)
    : QDialog(parent), rows_(rows) {
  setObjectName(QStringLiteral("frmHistory"));
  setWindowTitle(tr("History"));

  lblHistoryNote = new QLabel(this);
  lblHistoryNote->setObjectName(QStringLiteral("lblHistoryNote"));
  lblHistoryNote->setWordWrap(true);
  lblHistoryNote->setTextFormat(Qt::PlainText);
  // A note from the caller goes before the texts that depend on the number of rows.
  if (!note.empty())
    lblHistoryNote->setText(ShownMessageQ(note));
  else if (rows_.empty())
    lblHistoryNote->setText(tr("No sync, preview or check of this backup folder is remembered yet."));
  else if (rows_.size() == 1)
    lblHistoryNote->setText(tr("The one run of this backup folder so far. Its log is below."));
  else
    lblHistoryNote->setText(tr("The last %n runs of this backup folder, newest first. Choose one to read its log.",
                               nullptr, static_cast<int>(rows_.size())));

  lstHistory = new QTreeWidget(this);
  lstHistory->setObjectName(QStringLiteral("lstHistory"));
  lstHistory->setRootIsDecorated(false);
  lstHistory->setUniformRowHeights(true);
  lstHistory->setAllColumnsShowFocus(true);
  lstHistory->setHeaderLabels({tr("Started"), tr("Run"), tr("Outcome"), tr("What it did")});
  // The items have no parent while they are filled; the tree takes ownership when they are added
  // in one go below.
  QList<QTreeWidgetItem*> items;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const tsync::HistoryRow& r = rows_[i];
    auto* item = new QTreeWidgetItem();
    item->setText(kStarted, DateText(r.startedAt));
    item->setToolTip(kStarted, tr("from %1 to %2").arg(DateText(r.startedAt), DateText(r.finishedAt)));
    // The range test must come before the lookup, since the mode is used as an index into the
    // captions; a row with another value still gets a readable text.
    const QString mode = r.mode >= 0 && r.mode <= 3 ? ModeCaption(kSyncModeCaptions[r.mode]) : tr("no sync mode");
    QString run = r.preview ? tr("Preview of %1").arg(mode) : mode;
    if (r.unattended) run = tr("%1 (tessaly /start)").arg(run);
    // For checks and restores the text built above is replaced as a whole, including the "/start"
    // suffix, since they name their own command.
    if (r.kind == tsync::RunKind::Verify)
      run = r.unattended ? tr("Verify the backup (tessaly /verify)") : tr("Verify the backup");
    else if (r.kind == tsync::RunKind::VerifyConsole)
      run = r.unattended ? tr("Verify the backup against the PS3 (tessaly /verify /console)")
                         : tr("Verify the backup against the PS3");
    else if (r.kind == tsync::RunKind::Restore)
      run = r.unattended ? tr("Restore to the PS3 (tessaly /restore)") : tr("Restore to the PS3");
    item->setText(kRun, run);
    item->setText(kOutcome, OutcomeText(r));
    // A run put off shows its end line in this column instead of the summary. The tooltip joins
    // both, end line first, and leaves the end line out when it is empty or already the shown
    // text.
    const std::string what = r.outcome == tsync::RunOutcome::NotNow ? r.endLine : r.summary;
    item->setText(kSummary, ShownMessageQ(what));
    item->setToolTip(kSummary, ShownMessageQ(r.endLine.empty() || r.endLine == what ? what : r.endLine + " " + what));
    // This index is the link from an item back to rows_. It holds because rows_ keeps its order
    // after construction.
    item->setData(kStarted, Qt::UserRole, static_cast<int>(i));
    if (r.outcome == tsync::RunOutcome::Failed) item->setForeground(kOutcome, QColor(0xB0, 0x00, 0x20));
    items.push_back(item);
  }
  lstHistory->addTopLevelItems(items);
  // The widths are measured from the contents, so this has to follow the adding of the items.
  for (int c : {kStarted, kRun, kOutcome}) lstHistory->resizeColumnToContents(c);

  txtHistoryLog = new QPlainTextEdit(this);
  txtHistoryLog->setObjectName(QStringLiteral("txtHistoryLog"));
  txtHistoryLog->setReadOnly(true);
  txtHistoryLog->setLineWrapMode(QPlainTextEdit::NoWrap);

  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(lstHistory);
  split->addWidget(txtHistoryLog);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);

  btnOpenLog = new QPushButton(tr("Open log file"), this);
  btnOpenLog->setObjectName(QStringLiteral("btnOpenLog"));
  btnOpenLog->setEnabled(false);
  btnHistoryClose = new QPushButton(tr("Close"), this);
  btnHistoryClose->setObjectName(QStringLiteral("btnHistoryClose"));
  btnHistoryClose->setDefault(true);
  connect(btnHistoryClose, &QPushButton::clicked, this, &QDialog::reject);
  // The selection is looked up at the time of the click. The log's name is joined to the logs
  // folder only when IsLogName accepts it, the same test ShowLogOf makes.
  connect(btnOpenLog, &QPushButton::clicked, this, [this] {
    QTreeWidgetItem* item = lstHistory->currentItem();
    if (item == nullptr) return;
    const tsync::HistoryRow& r = rows_[static_cast<std::size_t>(item->data(kStarted, Qt::UserRole).toInt())];
    if (tsync::IsLogName(r.log)) browser::Shell().Open(RunHistory::LogsFolder() + r.log, [] {});
  });
  // With no current item the row becomes -1, which ShowLogOf answers with an empty view.
  connect(lstHistory, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
    ShowLogOf(item == nullptr ? -1 : item->data(kStarted, Qt::UserRole).toInt());
  });

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(btnOpenLog);
  buttons->addWidget(btnHistoryClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblHistoryNote);
  layout->addWidget(split, 1);
  layout->addLayout(buttons);
  resize(900, 560);
  // Selecting the newest run comes last: it fires currentItemChanged, and the handler needs the
  // connection, the log view and the button to exist. Without rows the log stays empty and the
  // button disabled.
  if (!items.isEmpty()) lstHistory->setCurrentItem(items.front());
}

// Clears the view and disables the button first, so that every early return leaves the button off;
// it is enabled only once a log has been opened and read.
void HistoryView::ShowLogOf(int row) {
  txtHistoryLog->clear();
  btnOpenLog->setEnabled(false);
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  const tsync::HistoryRow& r = rows_[static_cast<std::size_t>(row)];
  if (!tsync::IsLogName(r.log)) {
    txtHistoryLog->setPlainText(tr("This run kept no log."));
    return;
  }
  QFile file(Q(platform::fs::ToNative(RunHistory::LogsFolder() + r.log)));
  if (!file.open(QIODevice::ReadOnly)) {
    txtHistoryLog->setPlainText(tr("Its log %1 is no longer there.").arg(Q(platform::fs::ForDisplay(RunHistory::LogsFolder() + r.log))));
    return;
  }
  QString text;
  // For a file of 3145728 bytes reading starts at 2097152, leaving the last 1048576. The cut goes
  // by bytes, so the first line shown may be a partial one.
  if (file.size() > kShownLogBytes) {
    file.seek(file.size() - kShownLogBytes);
    text = tr("(the beginning is left out here; Open log file shows all of it)") + QStringLiteral("\n");
  }
  // The file is opened without text mode, so Windows line ends arrive unchanged and are evened out
  // here.
  const QByteArray bytes = file.readAll();
  text += QString::fromUtf8(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  txtHistoryLog->setPlainText(text);
  btnOpenLog->setEnabled(true);
}

QString HistoryView::ShownLog() const { return txtHistoryLog->toPlainText(); }

// --- the line beside the sync button

LastBackupLine::LastBackupLine(formMain& form) : form_(form) {
  lblLastBackup = new QLabel(&form);
  lblLastBackup->setObjectName(QStringLiteral("lblLastBackup"));
  lblLastBackup->setTextFormat(Qt::PlainText);
  lblLastBackup->setWordWrap(true);  // two lines where one does not fit
  lblLastBackup->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblLastBackup->setCursor(Qt::PointingHandCursor);
  QPalette p = lblLastBackup->palette();
  p.setColor(QPalette::WindowText, QColor(64, 64, 64));
  lblLastBackup->setPalette(p);
  // A QLabel has no clicked signal, so a filter catches the mouse. The same filter on the two
  // neighbours and the window tells when the room between them changes.
  lblLastBackup->installEventFilter(this);
  form.Controls().btnSync->installEventFilter(this);
  form.Controls().optFiles[1]->installEventFilter(this);
  form.installEventFilter(this);
  // Another backup folder has a History of its own (the window state takes the folder first).
  connect(form.Controls().txtBackupFolder, &QLineEdit::textChanged, this,
          [this] { QTimer::singleShot(0, this, [this] { Update(); }); });
  // The words at once; the line shows once the run has ended.
  connect(&form.Runs(), &RunHistory::changed, this, [this] {
    Update();
    // Place hides the line while a sync or preview counts as running, which may still be so during
    // this signal. The zero timer asks again from the event loop.
    QTimer::singleShot(0, this, [this] { Place(); });
  });
  connect(&form.Runs(), &RunHistory::started, this, [this] { lblLastBackup->hide(); });
  // "just now" becomes "5 minutes ago" while the window stays open.
  timer_ = new QTimer(this);
  timer_->setInterval(60 * 1000);
  connect(timer_, &QTimer::timeout, this, [this] { Update(); });
  timer_->start();
  // Stays hidden until an Update, such as the one at the window's Show event, has words to place.
  lblLastBackup->hide();
}

LastBackupLine::~LastBackupLine() = default;

// Keeps two forms of the wording, because Place shows text_ on one line but when_ alone under a
// heading. It ends in Place since new words may need another layout.
void LastBackupLine::Update() {
  std::string note;
  const std::vector<tsync::HistoryRow> rows = form_.Runs().Rows(&note);
  when_ = LastBackupWhen(rows, Now());
  text_ = LastBackupText(rows, Now());
  QString tip = text_;
  if (const std::optional<tsync::HistoryRow> last = tsync::LastSync(rows))
    tip += QStringLiteral("\n") + tr("Started %1, ended %2.").arg(DateText(last->startedAt), DateText(last->finishedAt)) +
           QStringLiteral("\n") + ShownMessageQ(last->summary);
  tip += QStringLiteral("\n") + tr("Click for the History.");
  lblLastBackup->setToolTip(tip);
  // The label may show shortened words, so a screen reader is given the whole text.
  lblLastBackup->setAccessibleName(text_);
  Place();
}

// Works from the stored words without reading the History, so it can run on every resize. With the
// side button at x 200, 80 wide, and the sync button at x 500, left is 288, right 494 and the room
// 206 pixels.
void LastBackupLine::Place() {
  QWidget* sync = form_.Controls().btnSync;
  QWidget* side = form_.Controls().optFiles[1];
  const int left = side->x() + side->width() + 8;
  const int right = sync->x() - 6;
  const int room = right - left;
  // No text yet, less than 40 pixels of room, or a sync or preview under way hides the line; a
  // later call brings it back.
  if (text_.isEmpty() || room < 40 || form_.SyncRunning() || form_.Preview().Running()) {
    lblLastBackup->hide();
    return;
  }
  // One line where it fits; else two in a smaller type ("Last backup:" above when and how), shortened
  // at the end when even that does not fit. The tooltip has all of it.
  QFont font = form_.font();
  if (QFontMetrics(font).horizontalAdvance(text_) <= room) {
    lblLastBackup->setFont(font);
    lblLastBackup->setText(text_);
  } else {
    font.setPointSizeF(font.pointSizeF() * 0.85);
    const QFontMetrics small(font);
    if (small.horizontalAdvance(tr("Last backup:")) > room) {
      lblLastBackup->hide();  // a word cut short tells nothing; the History still has it
      return;
    }
    lblLastBackup->setFont(font);
    // Only the second line is shortened, as the heading was just found to fit.
    lblLastBackup->setText(tr("Last backup:") + QLatin1Char('\n') + small.elidedText(when_, Qt::ElideRight, room));
  }
  lblLastBackup->setGeometry(left, sync->y(), room, sync->height());
  lblLastBackup->show();
  lblLastBackup->raise();
}

// Showing the window reads the History again, while a move or resize only lays the line out anew.
// The label's own move and resize events are not acted on, so setGeometry in Place does not call
// Place again. Only the left button's release on the label is consumed; other events go on to
// their widget.
bool LastBackupLine::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == lblLastBackup && type == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    form_.ShowHistory();
    return true;
  }
  if (watched == &form_ && type == QEvent::Show) Update();
  if ((watched == &form_ && type == QEvent::Resize) ||
      ((watched == form_.Controls().btnSync || watched == form_.Controls().optFiles[1]) &&
       (type == QEvent::Move || type == QEvent::Resize)))
    Place();
  return QObject::eventFilter(watched, event);
}

}  // namespace app

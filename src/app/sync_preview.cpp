/*
 * Runs the sync library in preview mode with the window as its host, and turns the plan into a
 * sortable dialog or, for an unattended start, into lines on standard output. mnuSyncPreview_Click
 * drives it: Begin makes the window busy, SyncRun lists and calls back through the host methods,
 * and the result lands in rows_ and totals_, which feed the status line, the run history, the
 * dialog and the printout. Cancel arrives as the window's StopRequested flag, set while Pump
 * handles events. Accepting the dialog passes no plan on; it only clicks btnSync.
 */
#include "app/sync_preview.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <climits>
#include <cstdio>

#include "app/command_line.h"
#include "app/folder_sizes.h"
#include "app/formMain.h"
#include "app/shown_text.h"
#include "app/status_line.h"
#include "app/sync_engine.h"
#include "app/run_history.h"
#include "ftp/detail.h"
#include "platform/events.h"
#include "util/messages.h"
#include "util/text.h"

namespace app {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Sorts the action column in the order a plan reads (what moves first) and sizes by their bytes; ties go
// by the console path, so a sort by action lists each action's files in path order.
class PreviewItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Compares the numbers kept under Qt::UserRole, because as text "10" would sort before "9". The
  // other two columns fall through to Qt's text comparison.
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : PreviewDialog::kPath;
    if (column == PreviewDialog::kAction || column == PreviewDialog::kSize) {
      const qlonglong a = data(column, Qt::UserRole).toLongLong();
      const qlonglong b = other.data(column, Qt::UserRole).toLongLong();
      if (a != b) return a < b;
      return text(PreviewDialog::kPath) < other.text(PreviewDialog::kPath);
    }
    return QTreeWidgetItem::operator<(other);
  }
};

}  // namespace

PreviewDialog::PreviewDialog(QWidget* parent, const std::string& modeCaption,
                             const std::vector<tsync::PreviewRow>& rows, const tsync::PreviewTotals& totals,
                             bool modeStillChecked)
    : QDialog(parent) {
  setObjectName(QStringLiteral("dlgPreview"));
  setWindowTitle(tr("Preview: %1").arg(ShownMessageQ(modeCaption)));

  auto part = [&totals](tsync::PreviewAction action) { return ShownMessageQ(tsync::PreviewPart(totals, action)); };
  //: The counts and sizes to fetch, to send, conflicts, up to date and skipped.
  QString counts = tr("%1, %2, %3, %4, %5.")
                       .arg(part(tsync::PreviewAction::Fetch), part(tsync::PreviewAction::Send),
                            part(tsync::PreviewAction::Conflict), part(tsync::PreviewAction::UpToDate),
                            part(tsync::PreviewAction::Skipped));
  if (totals.failed > 0) {
    // tr takes its count as an int, so a larger total is capped at INT_MAX instead of wrapping to
    // a negative number.
    const int failed = totals.failed > INT_MAX ? INT_MAX : static_cast<int>(totals.failed);
    // Without a translation Qt fills in %n but picks no plural form, so the English singular is
    // chosen here.
    counts +=
        QStringLiteral("\n") +
        (failed == 1
             ? tr("%n failure while listing (the log names them): nothing there would be synced.", nullptr, failed)
             : tr("%n failures while listing (the log names them): nothing there would be synced.", nullptr, failed));
  }
  if (!modeStillChecked)
    counts += QStringLiteral("\n") + tr("The sync mode was changed while the folders were listed.");
  lblPreviewSummary = new QLabel(counts, this);
  lblPreviewSummary->setObjectName(QStringLiteral("lblPreviewSummary"));
  lblPreviewSummary->setWordWrap(true);
  lblPreviewSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);

  lstPreview = new QTreeWidget(this);
  lstPreview->setObjectName(QStringLiteral("lstPreview"));
  lstPreview->setRootIsDecorated(false);
  lstPreview->setUniformRowHeights(true);
  lstPreview->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lstPreview->setHeaderLabels({tr("Action"), tr("Console path"), tr("Size"), tr("Reason")});
  lstPreview->headerItem()->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const tsync::PreviewRow& row : rows) {
    // Created without a parent, so the item belongs to nobody until addTopLevelItems hands it to
    // the tree.
    auto* item = new PreviewItem();
    item->setText(kAction, ShownMessageQ(tsync::PreviewWord(row.action)));
    // The action's enum value is the sort key, so the order of the enumerators decides which group
    // comes first.
    item->setData(kAction, Qt::UserRole, static_cast<qlonglong>(row.action));
    item->setText(kPath, Q(ftp::detail::Printable(row.path)));
    item->setText(kSize, Q(tsync::SizeText(row.size)));
    item->setData(kSize, Qt::UserRole, static_cast<qlonglong>(row.size));
    item->setToolTip(
        kSize, ShownMessageQ(util::FillN(
                   row.size == 1 ? TS_NOOP("Messages", "%n byte") : TS_N_NOOP("Messages", "%n bytes"), row.size)));
    item->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(kReason, ShownMessageQ(ftp::detail::Printable(row.reason)));
    item->setToolTip(kReason, item->text(kReason));
    items.push_back(item);
  }
  // The filled items go in with one call while sorting is still off, so no row has to find its
  // sorted place on insertion.
  lstPreview->addTopLevelItems(items);
  lstPreview->setSortingEnabled(true);
  lstPreview->sortByColumn(kAction, Qt::AscendingOrder);
  lstPreview->header()->setSectionResizeMode(kAction, QHeaderView::ResizeToContents);
  lstPreview->header()->resizeSection(kPath, 380);
  lstPreview->header()->setSectionResizeMode(kSize, QHeaderView::ResizeToContents);

  btnPreviewSync = new QPushButton(tr("Sync now"), this);
  btnPreviewSync->setObjectName(QStringLiteral("btnPreviewSync"));
  // "Sync now" leads to btnSync_Click, which gets no mode from here; after a change of mode it
  // could run something other than the plan on screen.
  btnPreviewSync->setEnabled(modeStillChecked);
  btnPreviewClose = new QPushButton(tr("Close"), this);
  btnPreviewClose->setObjectName(QStringLiteral("btnPreviewClose"));
  // Enter closes the dialog, unless the focus is on the other button, so a stray key starts no
  // sync.
  btnPreviewClose->setDefault(true);
  connect(btnPreviewSync, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnPreviewClose, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(btnPreviewSync);
  buttons->addWidget(btnPreviewClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblPreviewSummary);
  layout->addWidget(lstPreview, 1);
  layout->addLayout(buttons);
  resize(860, 520);
}

SyncPreview::SyncPreview(formMain& form) : form_(form) {}
SyncPreview::~SyncPreview() = default;

void SyncPreview::mnuSyncPreview_Click() {
  // Pump handles window events in the middle of a run, so a menu click can arrive here again; the
  // preview also shares the stop flag and the log view with a sync.
  if (running_ || form_.SyncRunning() || form_.SyncBusy()) return;
  if (dialog_) dialog_->close();
  WindowState& s = form_.State();
  SyncEngine& sync = form_.Sync();
  // Set before Begin, whose first lines already go through Log, where this decides whether they
  // are echoed.
  unattended_ = StartSwitch(s.CommandLine);
  form_.Runs().Started(true, sync.CheckedMode());
  Begin();

  // Read after Begin, which handles pending events: a mode click or a Cancel may have come in
  // there. That is also why StopRequested is tested before the run.
  const int mode = sync.CheckedMode();
  const std::vector<std::string> roots = sync.CheckedRoots();
  rows_.clear();
  totals_ = tsync::PreviewTotals{};
  lastResult_ = tsync::Outcome::Completed;
  bool made = false;
  if (roots.empty()) {
    Log(TS_NOOP("Messages", "No folder is checked: nothing to sync."));
    // Counted as one failure, so that the outcome below becomes Failed and not Completed.
    totals_.failed = 1;
  } else if (mode >= 0 && !s.StopRequested) {
    tsync::SyncRequest request = sync.Request(mode, roots);
    request.preview = true;
    // SyncHost is a private base, so the conversion has to happen inside a member; make_unique
    // could not do it from a plain *this.
    tsync::SyncHost& host = *this;
    run_ = std::make_unique<tsync::SyncRun>(host, std::move(request));
    const tsync::SyncCounts counts = run_->Run();
    rows_ = tsync::PreviewRows(run_->LastPlan());
    form_.Sizes().HeardReply(run_->LastListingReply());
    if (!unattended_) form_.Sizes().Learn(run_->ConsoleListed(), roots, run_->LastPlan());
    totals_ = tsync::PreviewTotalsOf(run_->LastPlan(), rows_, counts.failed);
    // The plan, the listing reply and the console listing are read from the run, so it may go only
    // after the totals are made.
    run_.reset();
    made = !counts.cancelled;
  }
  const bool cancelled = s.StopRequested;
  // Cancel outranks failures: a run stopped after two failed listings ends as Cancelled, not
  // Failed.
  lastResult_ = cancelled             ? tsync::Outcome::Cancelled
                : totals_.failed > 0 ? tsync::Outcome::Failed
                                     : tsync::Outcome::Completed;
  if (cancelled)
    Say(std::string("\r\n") + TS_NOOP("Messages", "Cancelled."));
  else
    form_.Status().ShowLine("\r\n" + tsync::PreviewSummary(totals_));
  form_.Runs().PreviewEnded(lastResult_, cancelled ? TS_NOOP("Messages", "Cancelled.") : tsync::PreviewSummary(totals_),
                            rows_, totals_);
  End();

  // A cancel makes a "/start" run a window of its own, as it does for a sync.
  const bool printed = !cancelled && unattended_ && StartSwitch(s.CommandLine);
  // A cancelled preview shows no table. Otherwise an unattended one prints, and a finished run
  // gets its dialog even with an empty plan, thanks to made; with no folder checked, made is false
  // and rows_ is empty, so only the log line remains.
  if (printed)
    Print();
  else if (!cancelled && (made || !rows_.empty()))
    Show(mode);
  // Pairs with the BeginBusy in Begin; End leaves it to the caller, so the window stays busy until
  // the plan is shown or printed.
  form_.EndBusy();
  if (printed && !form_.Unloaded()) form_.close();
}

void SyncPreview::Begin() {
  WindowState& s = form_.State();
  form_.BeginBusy();
  running_ = true;
  form_.SetMode(WindowMode::Previewing);
  // Both stop flags are cleared before the first ProcessPending below: an old cancel must not end
  // this run, and a new one must not be wiped.
  s.StopRequested = false;
  form_.Ftp().CancelOperation = false;
  form_.Status().ClearLog();
  const int mode = form_.Sync().CheckedMode();
  // With no mode checked the index is -1, which must not reach kSyncModeCaptions.
  if (mode >= 0)
    Say(util::Fill(TS_NOOP("Messages", "Preview of \"%1\": nothing is transferred."), {kSyncModeCaptions[mode]}));
  Say(util::Fill(TS_NOOP("Messages", "Connecting to %1"), {form_.Ftp().ServerAddress()}) + "\r\n");
  if (!s.ModeNote.empty()) Say(s.ModeNote);  // the sync says it again
  if (!s.PathNote.empty()) Say(s.PathNote);
  form_.UpdateStatus(TS_NOOP("Messages", "Preview: listing"));
  platform::events::ProcessPending();
}

void SyncPreview::End() {
  form_.SetMode(WindowMode::Idle);
  running_ = false;
}

void SyncPreview::Show(int mode) {
  const std::string caption = mode >= 0 && mode <= 3 ? kSyncModeCaptions[mode] : TS_NOOP("Messages", "no sync mode");
  // The last argument compares the mode checked now with the one listed: listed in mode 1 with
  // mode 2 checked now gives false, which adds a warning and disables "Sync now".
  dialog_ = new PreviewDialog(&form_, caption, rows_, totals_, form_.Sync().CheckedMode() == mode);
  dialog_->setAttribute(Qt::WA_DeleteOnClose);
  dialog_->setWindowModality(Qt::WindowModal);
  // The lambdas capture the window and use it as their context object, so they do not depend on
  // this SyncPreview and end with the window.
  formMain* form = &form_;
  QObject::connect(dialog_.data(), &QDialog::accepted, form, [form] {
    // After the dialog is gone: the sync lists both sides again and carries out what it then finds.
    QTimer::singleShot(0, form, [form] {
      // Asked again because something else may have started before the timer fired.
      if (!form->SyncRunning() && !form->SyncBusy()) form->btnSync_Click();
    });
  });
  // show returns at once, unlike exec, so the caller goes on to EndBusy while the dialog is still
  // open.
  dialog_->show();
}

void SyncPreview::Print() const {
  std::string out;
  for (const tsync::PreviewRow& row : rows_) out += tsync::PreviewLine(row) + "\n";
  out += tsync::PreviewSummary(totals_) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Flushed here because the caller closes the window next, and a reader on a pipe should have the
  // whole plan by then.
  std::fflush(stdout);
}

void SyncPreview::Log(const util::Message& line) {
  form_.Status().ShowLine(line);
  // Standard output holds the plan alone; what the listing said goes to standard error.
  if (unattended_) StatusLine::PrintLine(stderr, line.English());
}

void SyncPreview::FolderStarted(const std::string& folder, bool console) {
  // Only console folders reach the status text; local ones pass silently.
  if (console)
    form_.UpdateStatus(util::Fill(TS_NOOP("Messages", "Preview: listing %1"), {ftp::detail::Printable(folder)}));
}

void SyncPreview::Progress(const Moving& /*moving*/) {}  // a preview moves nothing

// The listing runs inside the menu click, so this is what keeps the window painted and lets Cancel
// be heard.
void SyncPreview::Pump() { platform::events::ProcessPending(); }

bool SyncPreview::StopRequested() { return form_.State().StopRequested; }

}  // namespace app

#include "app/failure_list.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/shown_text.h"
#include "ftp/detail.h"

namespace app {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

FailureDialog::FailureDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlgFailures"));
  setWindowTitle(tr("What failed"));
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("lblFailures"));
  summary_->setWordWrap(true);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("lstFailures"));
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setHeaderLabels({tr("Console path"), tr("Reason")});
  list_->header()->resizeSection(kPath, 380);
  retry_ = new QPushButton(tr("Retry failed"), this);
  retry_->setObjectName(QStringLiteral("btnRetryFailed"));
  copy_ = new QPushButton(tr("Copy to clipboard"), this);
  copy_->setObjectName(QStringLiteral("btnCopyFailures"));
  auto* close = new QPushButton(tr("Close"), this);
  close->setObjectName(QStringLiteral("btnFailuresClose"));
  close->setDefault(true);
  connect(retry_, &QPushButton::clicked, this, &FailureDialog::retryAsked);
  connect(copy_, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(ListText()); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout();
  buttons->addWidget(retry_);
  buttons->addWidget(copy_);
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(summary_);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  resize(760, 360);
}

void FailureDialog::Fill(const std::vector<SyncFailure>& failures) {
  list_->clear();
  QList<QTreeWidgetItem*> items;
  for (const SyncFailure& f : failures) {
    auto* item = new QTreeWidgetItem();
    item->setText(kPath, f.path.empty() ? tr("(the sync as a whole)") : Q(ftp::detail::Printable(f.path)));
    item->setText(kReason, ShownMessageQ(f.reason));
    item->setToolTip(kPath, item->text(kPath));
    item->setToolTip(kReason, item->text(kReason));
    items.push_back(item);
  }
  list_->addTopLevelItems(items);
  const int n = static_cast<int>(std::min<std::size_t>(failures.size(), 2147483647));
  summary_->setText(n == 0   ? tr("Nothing failed in the last sync.")
                    : n == 1 ? tr("%n file or folder failed in the last sync:", nullptr, n)
                             : tr("%n files or folders failed in the last sync:", nullptr, n));
  retry_->setEnabled(n > 0);
  copy_->setEnabled(n > 0);
}

QString FailureDialog::ListText() const {
  QString text;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list_->topLevelItem(i);
    text += item->text(kPath) + QLatin1Char('\t') + item->text(kReason) + QLatin1Char('\n');
  }
  return text;
}

FailureList::FailureList(QWidget* form, std::function<void(const std::vector<std::string>&)> retry)
    : form_(form), retry_(std::move(retry)) {}

void FailureList::Add(const std::string& path, const util::Message& reason) {
  for (const SyncFailure& f : failures_)
    if (f.path == path && f.reason.English() == reason.English()) return;  // said twice, listed once
  failures_.push_back({path, reason});
}

std::vector<std::string> FailureList::RetryPaths() const {
  std::vector<std::string> paths;
  for (const SyncFailure& f : failures_) {
    if (f.path.empty()) return {};
    if (std::find(paths.begin(), paths.end(), f.path) == paths.end()) paths.push_back(f.path);
  }
  return paths;
}

void FailureList::SyncEnded(bool mayOpen) {
  if (!dialog_) {
    if (failures_.empty() || !mayOpen) return;
    dialog_ = new FailureDialog(form_);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog_.data(), &FailureDialog::retryAsked, dialog_.data(), [this] { retry_(RetryPaths()); });
  }
  dialog_->Fill(failures_);
  dialog_->show();
  dialog_->raise();
}

}  // namespace app

/*
 * Filters a tree widget by hiding the items whose first column lacks one of the typed words. A
 * change of the text runs Apply, which first closes the folders the previous find opened and then
 * decides anew for the items. The event filter sits on both the view and the box, so it handles
 * the opening key, the keys typed in the box and the view's resizing. opened_ holds plain pointers
 * to items the view owns and must be emptied before those items are deleted.
 */
#include "app/find_bar.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>

namespace app {

FindBar::FindBar(QTreeWidget* view, bool flat) : view_(view), flat_(flat) {
  // The box is a child of the view, which deletes it and gives it its coordinates.
  edit_ = new QLineEdit(view_);
  edit_->setObjectName(view_->objectName() + QStringLiteral("Find"));
  edit_->setPlaceholderText(tr("Find by code or title"));
  edit_->setClearButtonEnabled(true);
  edit_->hide();
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString&) { Apply(); });
  edit_->installEventFilter(this);
  view_->installEventFilter(this);
  // Folders opened for a find may go with a refresh or a removal: they are forgotten before they go.
  connect(view_->model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] { opened_.clear(); });
  connect(view_->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int, int) { opened_.clear(); });
  // A new filling of the view (a refresh, another folder) ends the find.
  connect(view_->model(), &QAbstractItemModel::modelReset, this, [this] { Close(); });
}

FindBar::~FindBar() = default;

// KD form splits an accented letter into the letter and its marks; the marks are dropped and the
// rest is case folded, so "É" becomes "e".
QString FindBar::Folded(const QString& text) {
  const QString decomposed = text.normalized(QString::NormalizationForm_KD);
  QString out;
  out.reserve(decomposed.size());
  for (QChar c : decomposed)
    if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_SpacingCombining &&
        c.category() != QChar::Mark_Enclosing)
      out += c;
  return out.toCaseFolded();
}

// Words match anywhere and in any order: "soul dem" finds "Demon's Souls". A query without words
// matches everything.
bool FindBar::Matches(const QString& query, const QString& shown) {
  const QString folded = Folded(shown);
  for (const QString& word : Folded(query).split(QLatin1Char(' '), Qt::SkipEmptyParts))
    if (!folded.contains(word)) return false;
  return true;
}

bool FindBar::IsOpen() const { return edit_->isVisible(); }
QString FindBar::Text() const { return edit_->text(); }

void FindBar::Place() {
  const int height = edit_->sizeHint().height();
  const int frame = view_->frameWidth();
  const QScrollBar* bar = view_->horizontalScrollBar();
  // The box lies over the view's foot, so it moves up by the height of a visible horizontal scroll
  // bar.
  const int below = bar != nullptr && bar->isVisible() ? bar->height() : 0;
  edit_->setGeometry(frame, view_->height() - frame - below - height, view_->width() - 2 * frame, height);
}

void FindBar::Open() {
  Place();
  edit_->show();
  edit_->raise();
  edit_->setFocus(Qt::ShortcutFocusReason);
  edit_->selectAll();
  Apply();
}

void FindBar::Close() {
  // Close and Apply do nothing when reached from within a running Close.
  if (closing_) return;
  closing_ = true;
  // Read before hide(), which takes the focus away from the box.
  const bool hadFocus = edit_->hasFocus();
  {
    // ShowAll below brings the items back, so clearing the text need not run the filter.
    const QSignalBlocker quiet(edit_);
    edit_->clear();
  }
  edit_->hide();
  ShowAll();
  if (hadFocus) view_->setFocus(Qt::OtherFocusReason);
  closing_ = false;
}

void FindBar::SetText(const QString& text) {
  if (!IsOpen()) Open();
  edit_->setText(text);  // applies through textChanged
}

void FindBar::UndoOpened() {
  // The tree's own record of what the user opened is not touched: the view's signals stay quiet.
  const QSignalBlocker quiet(view_);
  for (QTreeWidgetItem* item : opened_) item->setExpanded(false);
  opened_.clear();
}

void FindBar::ShowAll() {
  UndoOpened();
  // A list of items still to visit replaces recursion; the order does not matter, since each item
  // is just unhidden.
  std::vector<QTreeWidgetItem*> pending;
  for (int i = 0; i < view_->topLevelItemCount(); ++i) pending.push_back(view_->topLevelItem(i));
  while (!pending.empty()) {
    QTreeWidgetItem* item = pending.back();
    pending.pop_back();
    item->setHidden(false);
    for (int i = 0; i < item->childCount(); ++i) pending.push_back(item->child(i));
  }
}

// Works from the bottom up: for "blus", a folder "GAME" holding "BLUS30443" is not named itself,
// but stays and is opened because the child stays.
bool FindBar::ApplyTo(QTreeWidgetItem* item, const QStringList& words) {
  bool below = false;
  // No early exit once a child stays: the remaining children need their own hidden flags set.
  for (int i = 0; i < item->childCount(); ++i)
    if (ApplyTo(item->child(i), words)) below = true;
  bool self = true;
  const QString folded = Folded(item->text(0));
  for (const QString& word : words)
    if (!folded.contains(word)) self = false;
  const bool stays = self || below;
  item->setHidden(!stays);
  if (!stays) item->setSelected(false);
  // Only a folder found closed is recorded, so UndoOpened does not close one the user had open.
  if (below && !item->isExpanded()) {
    const QSignalBlocker quiet(view_);
    item->setExpanded(true);
    opened_.push_back(item);
  }
  return stays;
}

void FindBar::Apply() {
  if (closing_) return;
  const QStringList words = Folded(edit_->text()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // Must come before the walk, so that isExpanded() there tells the user's own state and not that
  // of the last find.
  UndoOpened();
  for (int i = 0; i < view_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = view_->topLevelItem(i);
    if (flat_) {
      const bool stays = Matches(edit_->text(), item->text(0));
      item->setHidden(!stays);
      if (!stays) item->setSelected(false);  // nothing hidden stays selected for a command
    } else {
      ApplyTo(item, words);
    }
  }
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The modifiers must be exactly Ctrl; Ctrl+Shift+F goes on to the view.
    if (watched == view_ && key->key() == Qt::Key_F && key->modifiers() == Qt::ControlModifier) {
      Open();
      return true;
    }
    if (watched == edit_) {
      if (key->key() == Qt::Key_Escape) {
        Close();
        return true;
      }
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Down) {
        // To the first thing found, the find staying open.
        for (QTreeWidgetItemIterator it(view_, QTreeWidgetItemIterator::NotHidden); *it; ++it) {
          // In a tree, a folder may be visible only because of something below it. Testing the
          // text again passes over it, so the item the words name becomes current.
          if (!Matches(edit_->text(), (*it)->text(0))) continue;
          view_->setCurrentItem(*it);
          view_->scrollToItem(*it);
          break;
        }
        view_->setFocus(Qt::OtherFocusReason);
        return true;
      }
    }
  } else if (watched == view_ && event->type() == QEvent::Resize && IsOpen()) {
    Place();
  }
  // The resize event is passed on as well, so the view still lays itself out.
  return QObject::eventFilter(watched, event);
}

}  // namespace app

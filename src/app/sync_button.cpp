/*
 * Draws a push button in two parts, a caption with the checked mode's name under it and a menu
 * arrow at the right end, and splits left clicks between them. Painting and hit testing both take
 * the arrow's bounds from ArrowRect, so the part that is drawn is the part that reacts. The mode
 * actions hold the state: ModeName reads them at each paint, and their changed signal just asks
 * for a repaint.
 */
#include "app/sync_button.h"

#include <QAction>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace app {
namespace {

// Short names of the four modes, in the menu's order.
const char* const kModeNames[4] = {
    QT_TRANSLATE_NOOP("SyncButton", "PS3 → PC → PS3"),
    QT_TRANSLATE_NOOP("SyncButton", "PC → PS3 → PC"),
    QT_TRANSLATE_NOOP("SyncButton", "PS3 → PC"),
    QT_TRANSLATE_NOOP("SyncButton", "PC → PS3"),
};

}  // namespace

void SyncButton::ShowModesOf(const std::array<QAction*, 4>& modes) {
  modes_ = modes;
  for (QAction* mode : modes_)
    if (mode != nullptr) connect(mode, &QAction::changed, this, [this] { update(); });
}

QString SyncButton::ModeName() const {
  // The position in modes_ picks the name from kModeNames, so both must keep the same order; null
  // entries are skipped.
  for (std::size_t i = 0; i < modes_.size(); ++i)
    if (modes_[i] != nullptr && modes_[i]->isChecked()) return QCoreApplication::translate("SyncButton", kModeNames[i]);
  return QString();
}

QRect SyncButton::ArrowRect() const {
  // A height of 40 gives 40 / 2 + 4 = 24 pixels; the minimum of 18 applies up to a height of 29.
  const int w = std::max(18, height() / 2 + 4);
  return QRect(width() - w, 0, w, height());
}

void SyncButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QString caption = option.text;
  // With the text left in, the style would draw the caption across the whole button, under the two
  // lines drawn by hand below.
  option.text.clear();
  style()->drawControl(QStyle::CE_PushButton, &option, &p, this);

  const QRect arrow = ArrowRect();
  const QRect content = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  const QColor text = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);

  // The arrow's part, set off by a line.
  p.setPen(QColor(text.red(), text.green(), text.blue(), 70));
  p.drawLine(arrow.left(), content.top() + 2, arrow.left(), content.bottom() - 2);
  QStyleOption arrowOption;
  arrowOption.initFrom(this);
  const int side = std::min(arrow.width(), arrow.height()) / 3;
  arrowOption.rect = QRect(arrow.center().x() - side / 2, arrow.center().y() - side / 2, side, side);
  style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrowOption, &p, this);

  // The caption above, the mode's name below it, both centred in the rest.
  QRect room(content.left(), content.top(), arrow.left() - content.left(), content.height());
  const QString mode = ModeName();
  p.setPen(text);
  if (mode.isEmpty()) {
    p.setFont(font());
    p.drawText(room, Qt::AlignCenter, caption);
    return;
  }
  QFont small = font();
  small.setBold(false);
  // A font sized in pixels reports a point size of -1, which the minimum turns into 6 points.
  small.setPointSizeF(std::max(6.0, font().pointSizeF() * 0.8));
  const QFontMetrics big(font());
  const QFontMetrics little(small);
  const int total = big.height() + little.height();
  // Both lines are centred as one block; when they are taller than the room, they start at its top
  // instead of above it.
  const int top = room.top() + std::max(0, (room.height() - total) / 2);
  p.setFont(font());
  p.drawText(QRect(room.left(), top, room.width(), big.height()), Qt::AlignCenter, caption);
  p.setFont(small);
  p.setPen(QColor(text.red(), text.green(), text.blue(), 190));
  p.drawText(QRect(room.left(), top + big.height(), room.width(), little.height()), Qt::AlignCenter,
             little.elidedText(mode, Qt::ElideRight, room.width()));
}

void SyncButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && ArrowRect().contains(event->position().toPoint())) {
    // Set before the signal, so the flag already stands if a slot handles events before it
    // returns.
    arrowPressed_ = true;
    event->accept();
    emit arrowClicked();
    return;
  }
  QPushButton::mousePressEvent(event);
}

void SyncButton::mouseReleaseEvent(QMouseEvent* event) {
  // The base class never saw this press, so it must not see the release either; the flag holds
  // even if the mouse has left the arrow.
  if (arrowPressed_ && event->button() == Qt::LeftButton) {
    arrowPressed_ = false;
    event->accept();
    return;
  }
  QPushButton::mouseReleaseEvent(event);
}

}  // namespace app

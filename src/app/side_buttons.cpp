/*
 * Puts a bar inside each button and recomputes font and bar for both from their checked state, on
 * every toggle or resize.
 */
#include "app/side_buttons.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QPushButton>

namespace app {

SideButtons::SideButtons(const std::array<QPushButton*, 2>& options) : options_(options) {
  for (std::size_t i = 0; i < options_.size(); ++i) {
    QPushButton* option = options_[i];
    QFrame* bar = new QFrame(option);
    bar->setObjectName(QStringLiteral("optFilesBar%1").arg(i));
    bar->setAutoFillBackground(true);
    // The bar lies over the button, so clicks on it must fall through.
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette p = bar->palette();
    p.setColor(QPalette::Window, QApplication::palette().color(QPalette::Highlight));
    bar->setPalette(p);
    bars_[i] = bar;
    connect(option, &QPushButton::toggled, this, [this](bool) { Update(); });
    option->installEventFilter(this);
  }
  // The signal reports later changes only; this shows the state already set.
  Update();
}

void SideButtons::Update() {
  for (std::size_t i = 0; i < options_.size(); ++i) {
    QPushButton* option = options_[i];
    QFont f = option->font();
    f.setBold(option->isChecked());
    option->setFont(f);
    // Height 50 gives a bar of 5 at y 43, two pixels above the edge; height 20 gives the minimum,
    // 3.
    const int h = std::max(3, option->height() / 10);
    bars_[i]->setGeometry(4, option->height() - h - 2, std::max(0, option->width() - 8), h);
    bars_[i]->setVisible(option->isChecked());
  }
}

bool SideButtons::eventFilter(QObject* /*watched*/, QEvent* event) {
  if (event->type() == QEvent::Resize) Update();
  // False lets the button handle the event itself.
  return false;
}

}  // namespace app

/*
 * Drives a Qt progress bar owned by the form: it starts hidden, Enable resets it to 0 on every
 * switch and tells onEnable last, and Show ignores fractions while the bar is off.
 */
#include "browser/progress_bar.h"

#include <QProgressBar>

#include <cmath>

namespace browser {

ProgressBar::ProgressBar(QWidget* form) : bar_(new QProgressBar(form)) {
  bar_->setObjectName(QStringLiteral("prgTransfer"));
  bar_->setRange(0, kSteps);
  bar_->setValue(0);
  bar_->setTextVisible(true);
  bar_->setFormat(QStringLiteral("%p%"));
  bar_->setFocusPolicy(Qt::NoFocus);
  bar_->hide();
}

void ProgressBar::Enable(bool enabled) {
  enabled_ = enabled;
  bar_->setValue(0);
  bar_->setVisible(enabled);
  if (enabled) bar_->raise();
  if (onEnable) onEnable(enabled);
}

void ProgressBar::Show(float fraction) {
  if (!enabled_) return;
  double f = static_cast<double>(fraction);
  if (!(f >= 0)) f = 0;  // also NaN
  if (f > 1) f = 1;
  // A fraction of 0.456 becomes step 456 of 1000.
  bar_->setValue(static_cast<int>(std::lround(f * kSteps)));
}

}  // namespace browser

#pragma once
// The progress bar beside the status line: shown while a transfer or a sync runs (EnableProgressBar), fed
// with the same fractions as the caption (ShowProgress). Fractions above 1 fill the bar.
#include <functional>

class QProgressBar;
class QWidget;

namespace browser {

class ProgressBar {
 public:
  static constexpr int kSteps = 1000;

  explicit ProgressBar(QWidget* form);

  void Enable(bool enabled);
  void Show(float fraction);
  bool Enabled() const { return enabled_; }
  QProgressBar* Widget() const { return bar_; }
  // Told every Enable (the window's progress panel follows a copy by hand).
  std::function<void(bool)> onEnable;

 private:
  QProgressBar* bar_;
  bool enabled_ = false;
};

}  // namespace browser

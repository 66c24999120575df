#pragma once
// The pane's side buttons (PS3, Local) show which side is on: the checked one is bold with a bar of the
// desktop's highlight colour along its foot.
#include <QObject>

#include <array>

class QFrame;
class QPushButton;

namespace app {

class SideButtons : public QObject {
  Q_OBJECT

 public:
  explicit SideButtons(const std::array<QPushButton*, 2>& options);
  // The bar of a button (a child of it), shown while the button is checked.
  QFrame* Bar(int index) const { return bars_[static_cast<std::size_t>(index)]; }

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void Update();

  std::array<QPushButton*, 2> options_{};
  std::array<QFrame*, 2> bars_{};
};

}  // namespace app

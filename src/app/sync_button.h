#pragma once
// The sync button as people read it: its caption ("Sync >", "Cancel") with the checked mode's name under it,
// and a menu arrow at its right end. A left click on the arrow opens the mode menu (as the right click on
// the button does); a click elsewhere is the button's click.
#include <QPushButton>

#include <array>

class QAction;

namespace app {

class SyncButton : public QPushButton {
  Q_OBJECT

 public:
  using QPushButton::QPushButton;

  // The mode menu's entries, whose checked one the button names.
  void ShowModesOf(const std::array<QAction*, 4>& modes);
  // The checked mode's short name ("PS3 → PC"), "" when none is checked.
  QString ModeName() const;
  // The arrow's part of the button, in the button's coordinates.
  QRect ArrowRect() const;

 signals:
  void arrowClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::array<QAction*, 4> modes_{};
  bool arrowPressed_ = false;
};

}  // namespace app

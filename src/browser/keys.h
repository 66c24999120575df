#pragma once
// Key codes and the Shift argument as the window's handlers take them: the classic virtual-key numbers
// (13 Enter, 27 Escape, 65 A, 113 F2 ...) and the bit set 1 Shift, 2 Ctrl, 4 Alt.
#include <QKeyEvent>
#include <QMouseEvent>

namespace browser {

inline constexpr int kShiftMask = 1;
inline constexpr int kCtrlMask = 2;
inline constexpr int kAltMask = 4;

enum KeyCode : int {
  kKeyBack = 8,
  kKeyReturn = 13,
  kKeyEscape = 27,
  kKeyLeft = 37,
  kKeyUp = 38,
  kKeyRight = 39,
  kKeyDelete = 46,
  kKeyA = 65,
  kKeyF2 = 113,
  kKeyF5 = 116,
  kKeyF8 = 119,
};

inline int ShiftOf(Qt::KeyboardModifiers m) {
  return (m & Qt::ShiftModifier ? kShiftMask : 0) | (m & Qt::ControlModifier ? kCtrlMask : 0) |
         (m & Qt::AltModifier ? kAltMask : 0);
}

// The virtual-key number of a Qt key; 0 for keys without one here.
inline int KeyCodeOf(int qtKey) {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 65 + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 48 + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 112 + (qtKey - Qt::Key_F1);
  switch (qtKey) {
    case Qt::Key_Backspace: return kKeyBack;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return kKeyReturn;
    case Qt::Key_Escape: return kKeyEscape;
    case Qt::Key_Space: return 32;
    case Qt::Key_Left: return kKeyLeft;
    case Qt::Key_Up: return kKeyUp;
    case Qt::Key_Right: return kKeyRight;
    case Qt::Key_Down: return 40;
    case Qt::Key_Delete: return kKeyDelete;
    case Qt::Key_Semicolon: return 186;
    case Qt::Key_Period: return 190;
    case Qt::Key_Slash: return 191;
    case Qt::Key_Backslash: return 220;
    default: return 0;
  }
}

// The handlers' Button argument: 1 left, 2 right, 4 middle.
inline int ButtonOf(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
  }
}

}  // namespace browser

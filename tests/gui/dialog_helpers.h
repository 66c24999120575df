// Acting on a modal dialog of the window from inside its own event loop, as a person at the screen does.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace apptest {

// Runs `act` on the dialog of type T once it is up and modal; the dialog's own loop runs meanwhile.
template <typename T>
void WhenShown(std::function<void(T*)> act) {
  QTimer::singleShot(0, [act] {
    for (int i = 0; i < 200; ++i) {
      if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
        act(dialog);
        return;
      }
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ADD_FAILURE() << "no dialog came up";
  });
}

}  // namespace apptest

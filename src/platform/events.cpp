/*
 * Runs pending window events and answers clock and key queries through one replaceable Source,
 * g_current, which is QtSource unless SetSource installs another. QtSource asks Qt directly for
 * Shift and Control but learns about Escape from EscapeWatch, a filter that Watch puts on the
 * application when first needed. PumpEvents goes through the same forwarding functions, so an
 * installed source drives its throttling too; two globals carry its state between calls.
 */
#include "platform/events.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>

#include <chrono>

namespace platform::events {
namespace {

// Qt has no asynchronous key query for Escape; an application-wide filter watches it instead. A press seen
// since the last query counts as down, so a tap between two polls of a long loop is not lost.
class EscapeWatch : public QObject {
 public:
  explicit EscapeWatch(QObject* parent) : QObject(parent) {}

  // A held key reads as down on repeated queries, while a finished tap is reported once: press and
  // release between two polls give true, then false.
  bool TakeDown() {
    bool down = held_ || pressedSinceQuery_;
    pressedSinceQuery_ = false;
    return down;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
          held_ = true;
          pressedSinceQuery_ = true;
        }
        break;
      }
      case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat can send releases while the key is still down, so those must not clear
        // held_.
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) held_ = false;
        break;
      }
      // Once another application is active the release may never arrive here, and held_ would stay
      // set.
      case QEvent::ApplicationDeactivate:
        held_ = false;
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool held_ = false;
  bool pressedSinceQuery_ = false;
};

QPointer<EscapeWatch> g_watch;

EscapeWatch* Watch() {
  QCoreApplication* app = QCoreApplication::instance();
  if (qobject_cast<QGuiApplication*>(app) == nullptr) return nullptr;
  // QPointer turns null when the application deletes the watch, so a later application gets a new
  // one.
  if (g_watch.isNull() || g_watch->parent() != app) {
    g_watch = new EscapeWatch(app);  // owned by the application, gone with it
    app->installEventFilter(g_watch.data());
  }
  return g_watch.data();
}

class QtSource : public Source {
 public:
  void ProcessPending() override {
    if (QCoreApplication::instance() == nullptr) return;
    Watch();
    QCoreApplication::processEvents();
  }

  std::uint64_t TickMs() override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  bool KeyDown(Key key) override {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
    switch (key) {
      case Key::Shift:
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
      case Key::Control:
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
      case Key::Escape: {
        EscapeWatch* watch = Watch();
        return watch != nullptr && watch->TakeDown();
      }
    }
    return false;
  }
};

QtSource g_default;
Source* g_current = &g_default;

std::uint64_t g_nextPump = 0;
bool g_pumped = false;  // the first call pumps even when the tick clock reads 0

}  // namespace

void ProcessPending() { g_current->ProcessPending(); }
std::uint64_t TickMs() { return g_current->TickMs(); }
bool KeyDown(Key key) { return g_current->KeyDown(key); }

void PumpEvents(long long intervalMs) {
  const std::uint64_t now = TickMs();
  // The comparison is strict: with 400, a pump at tick 1000 sets 1400, a call at 1400 returns and
  // one at 1401 pumps.
  if (g_pumped && !(g_nextPump < now)) return;
  // Both globals are set before the events run, so a handler that calls PumpEvents within the
  // interval returns at once instead of nesting.
  g_pumped = true;
  g_nextPump = now + static_cast<std::uint64_t>(intervalMs < 0 ? 0 : intervalMs);
  ProcessPending();
}

void ResetPumpEvents() {
  g_nextPump = 0;
  g_pumped = false;
}

Source* SetSource(Source* source) {
  Source* previous = g_current;
  g_current = source != nullptr ? source : &g_default;
  return previous;
}

Source* DefaultSource() { return &g_default; }

void WatchKeys() { Watch(); }

}  // namespace platform::events

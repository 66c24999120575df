#pragma once
// Small pieces the browser's components share: byte strings to Qt texts and back, and the wait cursor.
#include <QApplication>
#include <QByteArray>
#include <QString>

#include <string>

namespace browser {

inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

inline std::string U(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

inline QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

inline std::string FromBytes(const QByteArray& b) {
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// The wait cursor while shown; restored at the latest when the object goes.
class WaitCursor {
 public:
  explicit WaitCursor(bool showNow = true) {
    if (showNow) Show();
  }
  ~WaitCursor() { Restore(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

  void Show() {
    if (shown_) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    shown_ = true;
  }
  void Restore() {
    if (!shown_) return;
    QApplication::restoreOverrideCursor();
    shown_ = false;
  }

 private:
  bool shown_ = false;
};

}  // namespace browser

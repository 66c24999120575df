#include "app/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace app {

bool ShowDesktopNotice(const QString& summary, const QString& body, bool urgent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  // The desktop finds the program's name and icon by its launcher.
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("io.github.tessaly.Tessaly"));
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgent ? 2 : 1));
  call << QStringLiteral("Tessaly") << 0u << QStringLiteral("io.github.tessaly.Tessaly") << summary << body
       << QStringList() << hints << -1;
  // Not the bus's own 25 seconds: a service that does not answer soon is not there.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace app

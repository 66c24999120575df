#pragma once
// A desktop notification through the freedesktop Notifications service on the session bus (what GNOME, KDE,
// Xfce and the notification daemons of other desktops offer): how a scheduled backup that failed, or that
// is overdue, is heard of.
#include <QString>

namespace app {

// Shows the notification; false when no session bus or no notification service took it (within a few
// seconds: a run never waits longer for one).
bool ShowDesktopNotice(const QString& summary, const QString& body, bool urgent);

}  // namespace app

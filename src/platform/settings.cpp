#include "platform/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

#include "platform/apppath.h"
#include "platform/filesystem.h"

namespace platform::settings {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string U(const QString& s) {
  QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// The file QSettings(IniFormat, UserScope, app, app) uses, worked out on every call: Qt caches its own answer
// for the life of the process, and tests move XDG_CONFIG_HOME between profiles.
QString IniPath(const std::string& application) {
  QString base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') base = QString::fromLocal8Bit(xdg);
  else base = QDir::homePath() + QStringLiteral("/.config");
  QString app = Q(application);
  return base + QLatin1Char('/') + app + QLatin1Char('/') + app + QStringLiteral(".ini");
}

// QSettings keeps "/" and "\" as group separators; a section or key holding one would land elsewhere.
QString Key(const std::string& section, const std::string& key) { return Q(section) + QLatin1Char('/') + Q(key); }

// Every write of an INI file rewrites it whole, so a saved tree of N nodes written one value at a time costs
// N² time. Between Hold and Flush, writes to that file are kept in one QSettings and go out together; should
// Flush never come, they go out at the next pass of the event loop or when the application ends.
struct HeldStores {
  std::map<QString, std::unique_ptr<QSettings>> byPath;
  bool flushQueued = false;
  bool hooked = false;  // a flush is registered for the end of the current application
};

HeldStores& Held() {
  static HeldStores held;
  return held;
}

void FlushHeld() {
  HeldStores& held = Held();
  held.flushQueued = false;
  for (auto& entry : held.byPath) entry.second->sync();
  held.byPath.clear();
}

void FlushAtEnd() {
  Held().hooked = false;
  FlushHeld();
}

// The held store of a file, or nullptr when its writes go straight through.
QSettings* HeldStore(const QString& path) {
  auto it = Held().byPath.find(path);
  return it == Held().byPath.end() ? nullptr : it->second.get();
}

void HoldStore(const QString& path) {
  HeldStores& held = Held();
  auto& store = held.byPath[path];
  if (!store) store = std::make_unique<QSettings>(path, QSettings::IniFormat);
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;  // the store's own destructor writes at exit
  if (!held.hooked) {
    held.hooked = true;
    qAddPostRoutine(&FlushAtEnd);
  }
  if (!held.flushQueued) {
    held.flushQueued = true;
    QTimer::singleShot(0, app, &FlushHeld);
  }
}

bool Addressable(const std::string& section, const std::string& key) {
  auto clean = [](const std::string& s) {
    return !s.empty() && s.find('/') == std::string::npos && s.find('\\') == std::string::npos;
  };
  return clean(section) && clean(key);
}

std::string BackupFolderDefault();
std::string ConsoleAddressDefault();

// The built-in defaults, read like any other setting. "<number>s" stands for the state key of every saved
// tree node; an entry with a routine works its value out when asked.
struct DefaultEntry {
  std::string_view section;
  std::string_view key;
  std::string_view value;
  std::string (*compute)();
};

constexpr DefaultEntry kDefaults[] = {
    {"Settings", "LocalPath", "", &BackupFolderDefault},
    {"Settings", "SyncMode", "0", nullptr},
    {"Settings", "Connections", "2", nullptr},
    {"Settings", "KeepVersionsDays", "30", nullptr},
    {"Settings", "FolderTitles", "1", nullptr},
    {"LastFolders", "ServerAddress", "", &ConsoleAddressDefault},
    {"LastFolders", "ServerPort", "21", nullptr},
    {"LastFolders", "ServerUser", "root", nullptr},
    {"LastFolders", "ServerPass", "kelp", nullptr},
    {"LastFolders", "ProxyAddress", "", nullptr},
    {"LastFolders", "Count", "0", nullptr},
    {"LastFolders", "<number>s", "10", nullptr},
    {"Connections", "PS3Address", "", nullptr},
};

// The backup folder lies beside the program; settings hold native paths.
std::string BackupFolderDefault() { return fs::ToNative(AppPath() + "Sync\\"); }

// The console address the sibling program knows.
std::string ConsoleAddressDefault() {
  return Get("Corvane", "Connections", "PS3Address", Default("Connections", "PS3Address"));
}

bool IsNodeStateKey(const std::string& key) {
  if (key.size() < 2 || key.back() != 's') return false;
  for (std::size_t i = 0; i + 1 < key.size(); ++i)
    if (key[i] < '0' || key[i] > '9') return false;
  return true;
}

}  // namespace

std::string Get(const std::string& application, const std::string& section, const std::string& key,
                const std::string& defaultValue) {
  if (!Addressable(section, key)) return defaultValue;
  const QString path = IniPath(application);
  QVariant v;
  if (QSettings* held = HeldStore(path)) {
    v = held->value(Key(section, key));
  } else {
    QSettings store(path, QSettings::IniFormat);
    v = store.value(Key(section, key));
  }
  if (!v.isValid()) return defaultValue;
  // A hand-edited value with an unquoted comma reads as a list.
  if (v.typeId() == QMetaType::QStringList) return U(v.toStringList().join(QLatin1Char(',')));
  return U(v.toString());
}

void Save(const std::string& application, const std::string& section, const std::string& key,
          const std::string& value) {
  if (!Addressable(section, key)) return;
  const QString path = IniPath(application);
  if (QSettings* held = HeldStore(path)) {
    held->setValue(Key(section, key), Q(value));
    return;
  }
  QSettings store(path, QSettings::IniFormat);
  store.setValue(Key(section, key), Q(value));
  store.sync();
}

void DeleteSection(const std::string& application, const std::string& section) {
  if (!Addressable(section, "x")) return;
  const QString path = IniPath(application);
  if (QSettings* held = HeldStore(path)) {
    held->remove(Q(section));
    return;
  }
  QSettings store(path, QSettings::IniFormat);
  store.remove(Q(section));
  store.sync();
}

void Hold(const std::string& application) { HoldStore(IniPath(application)); }

void Flush(const std::string& /*application*/) { FlushHeld(); }

std::string Default(const std::string& section, const std::string& key) {
  for (const DefaultEntry& d : kDefaults) {
    if (d.section != section) continue;
    if (d.key == key || (d.key == "<number>s" && IsNodeStateKey(key)))
      return d.compute != nullptr ? d.compute() : std::string(d.value);
  }
  return "";
}

std::string FilePath(const std::string& application) { return U(IniPath(application)); }

}  // namespace platform::settings

/*
 * Finds the program's translation files and installs them in the application object, and
 * translates single texts before that object exists. Load and Install both go through InstallOne,
 * which notes each translator in g_installed; Remove and Active work from that list. Early stands
 * apart, with a translator of its own that is never installed.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/apppath.h"

namespace app::translations {
namespace {

const QString kFileName = QStringLiteral("tessaly");

// Plain pointers without ownership: Load's translators belong to the application object, Install's
// stay with their caller.
std::vector<QTranslator*> g_installed;  // every translator installed through this module

QString Native(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

void InstallOne(QTranslator* translator) {
  // Remembers which application object the clearing is connected to, so that it is not connected
  // again for each translator. Without the clearing, pointers to deleted translators would stay in
  // the list and Active() could answer true under a later application object.
  static QCoreApplication* watched = nullptr;
  QCoreApplication* app = QCoreApplication::instance();
  if (watched != app) {
    // Load's translators go with the application object; none is installed after it.
    QObject::connect(app, &QObject::destroyed, [] { g_installed.clear(); });
    watched = app;
  }
  QCoreApplication::installTranslator(translator);
  g_installed.push_back(translator);
}

}  // namespace

QStringList Folders() {
  const QString program = Native(platform::ProgramFolder());
  // With an empty program folder the paths below would start at the root of the file system, so no
  // folder is offered.
  if (program.isEmpty()) return {};
  return {program + QStringLiteral("/" TESSALY_BINDIR_TO_DATADIR "/tessaly/translations"),
          program + QStringLiteral("/translations"), program + QStringLiteral("/../translations")};
}

bool Load(const QLocale& locale, const QStringList& folders) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  for (const QString& folder : folders) {
    // The unique_ptr deletes a translator whose file does not load; otherwise it would stay with
    // the application object as an unused child.
    auto own = std::make_unique<QTranslator>(app);
    // Qt tries the locale's languages from specific to general, such as tessaly_de_AT.qm before
    // tessaly_de.qm.
    if (!own->load(locale, kFileName, QStringLiteral("_"), folder, QStringLiteral(".qm"))) continue;
    // Qt's own words (Yes, No, Cancel, the folder chooser) in the same language, where Qt has them.
    auto qt = std::make_unique<QTranslator>(app);
    // A missing Qt translation is no failure: the program's own is still installed and Load
    // returns true.
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath), QStringLiteral(".qm")))
      InstallOne(qt.release());
    // Qt searches the translator installed last first, so the program's own texts come before
    // Qt's.
    InstallOne(own.release());  // the application object owns both
    return true;
  }
  return false;
}

void Install(QTranslator* translator) {
  if (translator == nullptr || QCoreApplication::instance() == nullptr) return;
  InstallOne(translator);
}

// A translator not in the list is ignored. The object itself is not deleted.
void Remove(QTranslator* translator) {
  auto at = std::find(g_installed.begin(), g_installed.end(), translator);
  if (at == g_installed.end()) return;
  g_installed.erase(at);
  if (QCoreApplication::instance() != nullptr) QCoreApplication::removeTranslator(translator);
}

bool Active() { return !g_installed.empty() && QCoreApplication::instance() != nullptr; }

std::string Early(const char* context, const char* text) {
  // The application object does not exist yet: the translator is asked directly.
  static std::once_flag once;
  static std::unique_ptr<QTranslator> early;
  // The folders are searched once, at the first call. The outcome is kept even when no file was
  // found, so later calls do not touch the disk for it.
  std::call_once(once, [] {
    for (const QString& folder : Folders()) {
      auto t = std::make_unique<QTranslator>();
      if (t->load(QLocale::system(), kFileName, QStringLiteral("_"), folder, QStringLiteral(".qm"))) {
        early = std::move(t);
        break;
      }
    }
  });
  if (early) {
    const QString translated = early->translate(context, text);
    // Qt gives an empty string for a text it has no translation for; the text itself is then
    // returned below.
    if (!translated.isEmpty()) {
      const QByteArray bytes = translated.toUtf8();
      return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
  }
  return text;
}

}  // namespace app::translations

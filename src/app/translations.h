#pragma once
// The program's translations: tessaly_<language>.qm files in the translations folder, made from the
// template the build writes (translations/tessaly.ts of the build folder). With no file for the user's
// language nothing is installed, and every text reads as it always did.
#include <QLocale>
#include <QString>
#include <QStringList>

#include <string>

class QTranslator;

namespace app::translations {

// Where the translation files are looked for: <data folder>/tessaly/translations of an install, then
// translations/ beside the program and beside its folder (a portable copy, a build folder).
QStringList Folders();

// Installs the program's translation for the locale's languages from the first folder that has one, and
// Qt's own for the same language (the buttons of questions and dialogs). Needs the application object.
// False when no translation was found (nothing is installed then).
bool Load(const QLocale& locale = QLocale(), const QStringList& folders = Folders());

// Installs a translator someone else made (tests), or removes it again; Load's own stay.
void Install(QTranslator* translator);
void Remove(QTranslator* translator);

// True while a translation is installed: messages (util/messages.h) are then translated where they are
// shown. False: they are shown exactly as the program made them.
bool Active();

// The text in the language of the system's locale before any application object exists (the command
// line's help and errors), as UTF-8; the text itself when there is no translation for it.
std::string Early(const char* context, const char* text);

}  // namespace app::translations

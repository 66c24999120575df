#pragma once
// Tr(context, text): a text of the window in the user's language, for code outside the QObject classes
// (whose members use tr()). The build tells lupdate that Tr is QCoreApplication::translate. Messages that
// the program keeps in English (util/messages.h) are shown through app/shown_text.h instead.
#include <QCoreApplication>
#include <QString>

#include <string>

namespace app {

inline QString Tr(const char* context, const char* text, const char* disambiguation = nullptr, int n = -1) {
  return QCoreApplication::translate(context, text, disambiguation, n);
}

// The window's questions end their lines with CR LF; their texts for translators with plain line feeds.
inline QString CrLf(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text;
}

// A translated text as UTF-8, for the window's std::string texts (questions, labels).
inline std::string Utf8(const QString& text) {
  const QByteArray b = text.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// A UTF-8 text as an argument of QString::arg.
inline QString Arg(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace app

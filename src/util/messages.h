#pragma once
// Messages: the texts a person reads that the program keeps in English inside -- log lines (the log view,
// ftp.log, standard output), status-line texts, reasons and error lines. The window translates a message
// where it shows it (app/shown_text.h); ftp.log, standard output and the program's own decisions keep the
// English.
//
// TS_NOOP("Messages", text) marks a message for lupdate (the build names it as a QT_TRANSLATE_NOOP);
// TS_N_NOOP marks one whose %n is a count with plural forms (QT_TRANSLATE_N_NOOP). Both are the text
// itself. Every message is in the one context "Messages": the window knows a message by its English
// alone, not by the place that made it.
//
// A message with parts filled in is a template composed with Fill, so that a translator gets the whole
// sentence: Fill(TS_NOOP("Messages", "Failed %1: %2"), {path, reason}).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#define TS_NOOP(context, text) text
#define TS_N_NOOP(context, text) text

namespace util {

// The template with %1 ... %9 replaced by the arguments and %n by the count, in one pass: what an
// argument brings in is never read as a placeholder. A placeholder without an argument stays as it is.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> args);
std::string FillN(std::string_view text, std::int64_t n, std::initializer_list<std::string_view> args = {});
// The same with the arguments in a list and the count as its text (null: %n stays); for the window, which
// fills translated templates with the parts it read out of an English message.
std::string FillFrom(std::string_view text, const std::vector<std::string>& args, const std::string* count);

}  // namespace util

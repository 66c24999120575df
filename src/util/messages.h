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
#include <optional>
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

// A message kept as it was made until it is shown: its template with the parts that fill it -- each a value
// or a message of its own -- and its count. English() is the text as Fill makes it (what ftp.log and
// standard output hold); the window translates the template and each part that is a message, never a value,
// so a value that looks like a template's words (a folder named "a: b") cannot confuse it.
class Message {
 public:
  enum class Kind {
    Template,  // text is a template (%1 ... %9 the parts, %n the count); without parts, the message itself
    Value,     // text is a value shown as it stands: a path, a name, a number, a server's reply
    Composed,  // text is English made elsewhere; the window finds its template by matching it
  };

  Message() = default;
  // A message without parts: a TS_NOOP text.
  Message(const char* text) : text_(text) {}  // NOLINT(google-explicit-constructor): a message is its text
  static Message Of(std::string_view text, std::initializer_list<Message> parts);
  static Message OfN(std::string_view text, std::int64_t n, std::initializer_list<Message> parts = {});
  // A message without parts, held in a string (a reason a plain layer chose).
  static Message Text(std::string text);
  static Message Value(std::string value);
  static Message Composed(std::string english);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::vector<Message>& parts() const { return parts_; }
  const std::optional<std::int64_t>& count() const { return count_; }
  bool empty() const { return text_.empty() && parts_.empty(); }
  std::string English() const;

 private:
  Kind kind_ = Kind::Template;
  std::string text_;
  std::vector<Message> parts_;
  std::optional<std::int64_t> count_;
};

}  // namespace util

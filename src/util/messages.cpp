/*
 * Fills numbered templates and builds message trees that hold template, parts and count apart
 * until the English text is wanted. The free functions and Message::English share one scanner, so
 * placeholders behave alike in both. English works from the leaves up: parts become strings first,
 * then fill their parent's template.
 */
#include "util/messages.h"

#include <vector>

namespace util {
namespace {

template <typename Values>
std::string FillWith(std::string_view text, const std::string* count, const Values& values) {
  std::string out;
  out.reserve(text.size() + 64);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      const char c = text[i + 1];
      // One digit is read: with the single value "x", "%12" gives "x2", while "%2" fails the size
      // check and is copied unchanged.
      if (c >= '1' && c <= '9' && static_cast<std::size_t>(c - '1') < values.size()) {
        out += values[static_cast<std::size_t>(c - '1')];
        ++i;
        continue;
      }
      if (c == 'n' && count != nullptr) {
        out += *count;
        ++i;
        continue;
      }
    }
    // A '%' that starts no placeholder is copied alone and the next character scanned afresh, so
    // "%%1" with "x" gives "%x".
    out += text[i];
  }
  return out;
}

}  // namespace

std::string Fill(std::string_view text, std::initializer_list<std::string_view> args) {
  return FillWith(text, nullptr, std::vector<std::string_view>(args));
}

std::string FillN(std::string_view text, std::int64_t n, std::initializer_list<std::string_view> args) {
  const std::string count = std::to_string(n);
  return FillWith(text, &count, std::vector<std::string_view>(args));
}

std::string FillFrom(std::string_view text, const std::vector<std::string>& args, const std::string* count) {
  return FillWith(text, count, args);
}

Message Message::Of(std::string_view text, std::initializer_list<Message> parts) {
  Message m;
  m.text_ = std::string(text);
  m.parts_.assign(parts.begin(), parts.end());
  return m;
}

Message Message::OfN(std::string_view text, std::int64_t n, std::initializer_list<Message> parts) {
  Message m = Of(text, parts);
  m.count_ = n;
  return m;
}

// The kind stays Template, but without parts or count a "%1" or "%n" in the text survives
// English().
Message Message::Text(std::string text) {
  Message m;
  m.text_ = std::move(text);
  return m;
}

Message Message::Value(std::string value) {
  Message m;
  m.kind_ = Kind::Value;
  m.text_ = std::move(value);
  return m;
}

Message Message::Composed(std::string english) {
  Message m;
  m.kind_ = Kind::Composed;
  m.text_ = std::move(english);
  return m;
}

std::string Message::English() const {
  if (kind_ != Kind::Template) return text_;
  std::vector<std::string> parts;
  parts.reserve(parts_.size());
  for (const Message& part : parts_) parts.push_back(part.English());
  const std::string count = count_ ? std::to_string(*count_) : std::string();
  // Null, not the empty string, marks a missing count: an empty one would erase "%n".
  return FillWith(text_, count_ ? &count : nullptr, parts);
}

}  // namespace util

/*
 * Fills message templates in one left-to-right pass; the public functions share a single loop and
 * differ only in how they hand over the arguments and the count.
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
    // Reached by ordinary text and by a "%" that cannot be filled: with one argument, the "%" of
    // "%2" is copied here and the "2" on the next turn.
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

}  // namespace util

#include "app/shown_text.h"

#include <QCoreApplication>

#include <array>
#include <climits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/translations.h"
#include "util/messages.h"

namespace app {
namespace {

constexpr const char* kContext = "Messages";
// How the error lines carry their reason (ftp/error_reasons.cpp).
constexpr std::string_view kReasonFrame = "%1 (%2)";
// Messages inside messages inside messages; deeper parts are left as they are.
constexpr int kMaxDepth = 4;

struct Entry {
  const char* text;
  bool numerus;
};

// Every message of the translation template, from the build.
constexpr Entry kEntries[] = {
#include "shown_messages.inc"
    {nullptr, false}};

// A template's pieces: literal text, or a placeholder ('1' ... '9', 'n').
struct Piece {
  std::string literal;
  char arg = 0;
};

struct Template {
  const Entry* entry = nullptr;
  std::vector<Piece> pieces;
  std::size_t letters = 0;  // letters of its own words: how much of a line it accounts for
  std::size_t literalBytes = 0;
};

struct Capture {
  char arg;
  std::string_view text;
};

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }

bool Digits(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The pieces of a template; false when it cannot be matched (two placeholders in a row).
bool Parse(std::string_view text, Template& t) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 1 < text.size() && ((text[i + 1] >= '1' && text[i + 1] <= '9') || text[i + 1] == 'n')) {
      if (!t.pieces.empty() && t.pieces.back().arg != 0) return false;
      t.pieces.push_back({std::string(), text[i + 1]});
      ++i;
      continue;
    }
    if (t.pieces.empty() || t.pieces.back().arg != 0) t.pieces.push_back({});
    t.pieces.back().literal += c;
    ++t.literalBytes;
    if (IsLetter(static_cast<unsigned char>(c))) ++t.letters;
  }
  return true;
}

class Catalogue {
 public:
  Catalogue() {
    for (const Entry* e = kEntries; e->text != nullptr; ++e) {
      byText_.emplace(e->text, e);
      Template t;
      t.entry = e;
      const bool matchable = Parse(e->text, t);
      bool composed = false;
      for (const Piece& p : t.pieces) composed = composed || p.arg != 0;
      if (!composed) {
        exact_.emplace(e->text, e);
      } else if (kReasonFrame == e->text) {
        frame_ = e;
      } else if (matchable) {
        templates_.push_back(std::move(t));
      }
    }
    // Candidates by the first byte of their words; those that begin with a part fit any text.
    for (const Template& t : templates_) {
      const Piece& first = t.pieces.front();
      if (first.arg == 0)
        byFirstByte_[static_cast<unsigned char>(first.literal.front())].push_back(&t);
      else
        leadingPart_.push_back(&t);
    }
  }

  const Entry* Exact(std::string_view text) const {
    auto at = exact_.find(text);
    return at == exact_.end() ? nullptr : at->second;
  }
  // The templates that may fit a text, in table order within each group.
  template <typename Visit>
  void ForCandidates(std::string_view text, const Visit& visit) const {
    for (const Template* t : byFirstByte_[static_cast<unsigned char>(text.front())]) visit(*t);
    for (const Template* t : leadingPart_) visit(*t);
  }
  const Entry* Frame() const { return frame_; }
  // Any message by its template, parts or none.
  const Entry* ByText(std::string_view text) const {
    auto at = byText_.find(text);
    return at == byText_.end() ? nullptr : at->second;
  }

 private:
  std::unordered_map<std::string_view, const Entry*> byText_;
  std::unordered_map<std::string_view, const Entry*> exact_;
  std::vector<Template> templates_;
  std::array<std::vector<const Template*>, 256> byFirstByte_;
  std::vector<const Template*> leadingPart_;
  const Entry* frame_ = nullptr;
};

const Catalogue& Messages() {
  static const Catalogue catalogue;
  return catalogue;
}

// Matches the pieces from `piece` on against text from `pos` on, each placeholder as short as the rest of
// the template allows; a whole match counts when `accept` takes its parts, else the next one is tried.
template <typename Accept>
bool Match(const Template& t, std::size_t piece, std::string_view text, std::size_t pos, std::vector<Capture>& caps,
           const Accept& accept) {
  if (piece == t.pieces.size()) return pos == text.size() && accept(caps);
  const Piece& p = t.pieces[piece];
  if (p.arg == 0) {
    if (text.substr(pos, p.literal.size()) != p.literal) return false;
    return Match(t, piece + 1, text, pos + p.literal.size(), caps, accept);
  }
  if (piece + 1 == t.pieces.size()) {
    const std::string_view rest = text.substr(pos);
    if (p.arg == 'n' && !Digits(rest)) return false;
    caps.push_back({p.arg, rest});
    if (accept(caps)) return true;
    caps.pop_back();
    return false;
  }
  const std::string& next = t.pieces[piece + 1].literal;
  for (std::size_t at = text.find(next, pos); at != std::string_view::npos; at = text.find(next, at + 1)) {
    const std::string_view part = text.substr(pos, at - pos);
    if (p.arg == 'n' && !Digits(part)) return false;  // longer parts hold the same non-digit
    caps.push_back({p.arg, part});
    if (Match(t, piece + 1, text, at, caps, accept)) return true;
    caps.pop_back();
  }
  return false;
}

std::string Utf8(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

std::string Translated(const Entry& e, long long n) {
  // Plural rules read the last digits and the size; a count beyond an int keeps its last nine digits.
  const int count = n < 0 ? -1 : n > INT_MAX ? static_cast<int>(1000000000 + n % 1000000000) : static_cast<int>(n);
  return Utf8(QCoreApplication::translate(kContext, e.text, nullptr, e.numerus ? count : -1));
}

// The text translated into `out` when it is a message; false (out untouched) when it is none.
bool Translate(std::string_view text, int depth, std::string& out) {
  const Catalogue& messages = Messages();
  if (text.empty() || depth > kMaxDepth) return false;
  if (const Entry* e = messages.Exact(text)) {
    out = Translated(*e, -1);
    return true;
  }

  const Template* best = nullptr;
  std::vector<std::string> bestArgs;
  std::string bestCount;
  bool bestCounted = false;
  std::vector<Capture> caps;
  messages.ForCandidates(text, [&](const Template& t) {
    const Piece& first = t.pieces.front();
    if (first.arg == 0 && text.substr(0, first.literal.size()) != first.literal) return;
    if (best != nullptr &&
        (t.letters < best->letters || (t.letters == best->letters && t.literalBytes <= best->literalBytes)))
      return;
    std::vector<std::string> args;
    std::string count;
    bool counted = false;
    auto accept = [&](const std::vector<Capture>& parts) {
      args.clear();
      counted = false;
      for (std::size_t k = 0; k < parts.size(); ++k) {
        const Capture& c = parts[k];
        if (c.arg == 'n') {
          count = std::string(c.text);
          counted = true;
          continue;
        }
        const std::size_t i = static_cast<std::size_t>(c.arg - '1');
        if (args.size() <= i) args.resize(i + 1);
        if (Translate(c.text, depth + 1, args[i])) continue;
        // A template of punctuation alone ("%1; %2") joins messages only; inside a message, a part that
        // begins with a value (a path, a name) is that value, not a message that begins with one.
        if (t.letters == 0 || (k == 0 && first.arg != 0 && depth > 0)) return false;
        args[i] = std::string(c.text);
      }
      return true;
    };
    caps.clear();
    if (!Match(t, 0, text, 0, caps, accept)) return;
    best = &t;
    bestArgs = std::move(args);
    bestCount = count;
    bestCounted = counted;
  });
  if (best != nullptr) {
    const long long n = bestCounted ? std::strtoll(bestCount.c_str(), nullptr, 10) : -1;
    out = util::FillFrom(Translated(*best->entry, n), bestArgs, bestCounted ? &bestCount : nullptr);
    return true;
  }

  // An error line that fits no template: its reason in words at the end.
  if (const Entry* frame = messages.Frame(); frame != nullptr && text.size() > 3 && text.back() == ')') {
    const std::size_t open = text.rfind(" (");
    if (open == std::string_view::npos) return false;
    const Entry* words = messages.Exact(text.substr(open + 2, text.size() - open - 3));
    if (words == nullptr) return false;
    std::string line;
    if (!Translate(text.substr(0, open), depth + 1, line)) line = std::string(text.substr(0, open));
    out = util::FillFrom(Translated(*frame, -1), {line, Translated(*words, -1)}, nullptr);
    return true;
  }
  return false;
}

}  // namespace

std::string ShownMessage(const std::string& english) {
  if (!translations::Active()) return english;
  // Blanks around a message are the layout's, not the message's ("Uploading " before a percentage).
  const std::size_t first = english.find_first_not_of(' ');
  if (first == std::string::npos) return english;
  const std::size_t last = english.find_last_not_of(' ');
  std::string shown;
  if (!Translate(std::string_view(english).substr(first, last - first + 1), 0, shown)) return english;
  return english.substr(0, first) + shown + english.substr(last + 1);
}

QString ShownMessageQ(const std::string& english) {
  const std::string shown = ShownMessage(english);
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

namespace {

std::string Shown(const util::Message& m) {
  switch (m.kind()) {
    case util::Message::Kind::Value:
      return m.text();
    case util::Message::Kind::Composed:
      return ShownMessage(m.text());
    case util::Message::Kind::Template:
      break;
  }
  std::vector<std::string> parts;
  parts.reserve(m.parts().size());
  for (const util::Message& part : m.parts()) parts.push_back(Shown(part));
  const std::string count = m.count() ? std::to_string(*m.count()) : std::string();
  const Entry* e = Messages().ByText(m.text());
  const std::string words = e != nullptr ? Translated(*e, m.count().value_or(-1)) : m.text();
  return util::FillFrom(words, parts, m.count() ? &count : nullptr);
}

}  // namespace

std::string ShownMessage(const util::Message& message) {
  if (!translations::Active()) return message.English();
  return Shown(message);
}

QString ShownMessageQ(const util::Message& message) {
  const std::string shown = ShownMessage(message);
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

}  // namespace app

#pragma once
// Small routines shared by the sources of clsFTP.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/internet.h"
#include "util/text.h"

namespace ftp::detail {

// Suffix of the temporary file a transfer writes before it takes the final name.
inline constexpr std::string_view kPartSuffix = ".tessaly-part";

// One path element on Linux file systems.
inline constexpr std::size_t kMaxNameBytes = 255;

// The hidden name a transfer of `name` travels under; always the same for the same name, so a leftover of
// a crashed run is found again. Names too long to carry the suffix get a short name derived from them.
inline std::string PartNameFor(std::string_view name) {
  std::string part = "." + std::string(name) + std::string(kPartSuffix);
  if (part.size() <= kMaxNameBytes) return part;
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
  static const char* hex = "0123456789abcdef";
  std::string digits;
  for (int shift = 60; shift >= 0; shift -= 4) digits += hex[(h >> shift) & 0x0F];
  return "." + digits + std::string(kPartSuffix);
}

// A name PartNameFor gives: a transfer's temporary file, never data of its own.
inline bool IsPartName(std::string_view name) {
  return name.size() > kPartSuffix.size() + 1 && name.front() == '.' &&
         name.substr(name.size() - kPartSuffix.size()) == kPartSuffix;
}

// Control bytes as \xNN, so a hostile name cannot split a log line or the caption.
inline std::string Printable(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}


// The last server reply as the client library of record handed it: trimmed (TrimNull), every line ended by
// CR LF. Our wrapper separates the lines; the filters of GetFTPError and the free-space note expect the last
// line to end like the others.
inline std::string LastReplyText() {
  std::string text = util::TrimNull(platform::inet::GetLastResponseInfo());
  if (!text.empty() && !util::EndsWith(text, "\r\n")) text += "\r\n";
  return text;
}

// The fraction shown during a search, from the number of entries examined so far; approaches 1.
inline float SearchProgress(std::size_t count) {
  const double n = static_cast<double>(count);
  double fraction;
  if (count <= 100)
    fraction = n / 1000.0;
  else if (count <= 1000)
    fraction = n / 5000.0 + 0.08;
  else if (count <= 5000)
    fraction = n / 10000.0 + 0.18;
  else
    fraction = n / (n + 2300.0);
  return static_cast<float>(fraction);
}

// The error text holds the server's reply with this code: "FtpPutFile: 550 No such file", or a code in a
// joined reply (", 550 ").
inline bool IsRefusalCode(std::string_view error, int code) {
  const std::string text = std::to_string(code) + " ";
  for (std::size_t at = error.find(text); at != std::string_view::npos; at = error.find(text, at + 1))
    if (at >= 2 && (error.substr(at - 2, 2) == ": " || error.substr(at - 2, 2) == ", ")) return true;
  return false;
}

// Why a local entry that is neither a regular file nor a folder ("a named pipe", "a socket", "a device")
// is not read: the message of a skipped entry. Such an entry is never opened.
std::string NotRead(const std::string& kind);

}  // namespace ftp::detail

/*
 * Turns typed text into a host and port, and a host and port back into text. Parsing trims the
 * text first, then lets an opening bracket or the number of colons decide where the host ends. It
 * looks nothing up and reports bad input through valid, with what was read left in host.
 */
#include "app/console_address.h"

#include <charconv>

#include "ftp/error_reasons.h"

namespace app {
namespace {

// Writes port only on success, so a refused port leaves the caller's 0 in place.
bool ParsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use: for "21x" it reads 21, and the end
  // check refuses the text.
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

ConsoleAddress ParseConsoleAddress(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  if (t.size() >= 6 && (t.compare(0, 6, "ftp://") == 0 || t.compare(0, 6, "FTP://") == 0)) t.erase(0, 6);
  while (!t.empty() && t.back() == '/') t.pop_back();

  ConsoleAddress a;
  if (!t.empty() && t.front() == '[') {
    const std::size_t close = t.find(']');
    if (close == std::string::npos) {
      a.host = t;
      a.valid = false;
      return a;
    }
    a.host = t.substr(1, close - 1);
    const std::string rest = t.substr(close + 1);
    if (rest.empty()) return a;
    if (rest[0] != ':' || !ParsePort(rest.substr(1), a.port)) a.valid = false;
    return a;
  }
  const std::size_t colon = t.find(':');
  // Two colons or more mean IPv6, so "fe80::1" is not split.
  if (colon == std::string::npos || t.find(':', colon + 1) != std::string::npos) {
    a.host = t;  // a name, an IPv4 address, or a bare IPv6 address
    return a;
  }
  a.host = t.substr(0, colon);
  if (!ParsePort(t.substr(colon + 1), a.port)) a.valid = false;
  return a;
}

std::string ConsoleAddressText(const std::string& host, int port) {
  if (port == 21 || port <= 0) return host;
  return ftp::HostAndPort(host, port);
}

}  // namespace app

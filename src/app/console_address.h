#pragma once
// The console's address as the address box takes it: a host name or IPv4 address, optionally with ":port";
// an IPv6 address bare ("fe80::1") or in brackets ("[fe80::1]", "[fe80::1]:2121"); an "ftp://" in front and
// a "/" behind are dropped.
#include <string>

namespace app {

struct ConsoleAddress {
  std::string host;  // without brackets
  int port = 0;      // 0 when the text names none
  bool valid = true; // false for a port that is not 1 to 65535, or brackets that do not close
};

ConsoleAddress ParseConsoleAddress(const std::string& text);

// What the address box shows for a host and port: the host alone for port 21, else "host:port"
// (an IPv6 address in brackets).
std::string ConsoleAddressText(const std::string& host, int port);

}  // namespace app

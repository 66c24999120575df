#pragma once
// The one table of reasons in words for failed calls: codes of the internet service ("FtpGetFile: Error 29"),
// reply codes of the console's server ("FtpGetFile: 550 ..."), and the system's error numbers of local file
// work. Every error line keeps its form and gets the reason appended in parentheses:
//   "FtpGetFile: Error 29 (no space left on the backup disk)".
#include <cstdint>
#include <string>
#include <string_view>

namespace ftp {

// What is known of a failure besides its line.
struct FailureContext {
  int systemError = 0;   // errno of the failed call; 0 when unknown
  std::string host;      // the console's address, for "no answer from HOST:PORT"
  int port = 0;
  // The command the failure belongs to, when known ("LIST", "CWD", "PASS", ...): the refused one, or a
  // listing that stalled while the console went on answering.
  std::string command = {};
};

// "host:port", an IPv6 address in brackets ("[fe80::1]:21"); the host alone when port is 0.
std::string HostAndPort(std::string_view host, int port);

// The reason for an error code of the internet service (platform/internet.h), "" when the code has none
// worth saying. operation is the failing call's name ("FtpGetFile", "InternetConnect", ...), or "".
std::string ReasonForCode(std::uint32_t code, std::string_view operation, const FailureContext& context);

// The reason for a server reply ("550 No such file"), "" when the reply says nothing we can put better.
// command is the command the reply answered, "" when not known.
std::string ReasonForReply(int replyCode, std::string_view replyText, std::string_view operation,
                           std::string_view command = {});

// The reason for a system error of local file work in the backup folder (ENOSPC, EROFS, ...), "" for 0.
std::string ReasonForSystemError(int error, bool writing);

// The line with " (reason)" appended when its form names a code and the table has words for it:
//   "Op: Error N"             an internet service code (systemError and the address complete it)
//   "Op: ... NNN text ..."    the first 4xx/5xx reply of a reply text
// Any other line, and a line that carries its reason already, comes back unchanged.
std::string WithReason(const std::string& line, const FailureContext& context);

// The words alone (no parentheses) that WithReason would append; "" when none.
std::string ReasonOf(std::string_view line, const FailureContext& context);

}  // namespace ftp

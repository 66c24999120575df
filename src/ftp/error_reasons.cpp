#include "ftp/error_reasons.h"

#include <cerrno>
#include <cctype>

#include "platform/internet.h"
#include "util/messages.h"

namespace ftp {
namespace {

namespace inet = platform::inet;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Compares byte by byte at each offset, folding case with tolower. The casts to unsigned char are
// needed because tolower is undefined for negative values, which bytes above 0x7F can be in a
// plain char.
bool ContainsFolded(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < word.size() && same; ++j)
      same = std::tolower(static_cast<unsigned char>(text[i + j])) == std::tolower(static_cast<unsigned char>(word[j]));
    if (same) return true;
  }
  return false;
}

// The names must match the text before the colon of the error line exactly, case included.
// ReasonForReply uses this to tell a refused write from a missing file, since both arrive as reply
// 550.
bool WritesOnTheConsole(std::string_view operation) {
  return operation == "FtpPutFile" || operation == "FtpCreateDirectory";
}

bool Listing(std::string_view command) {
  return command == "LIST" || command == "NLST" || command == "MLSD" || command == "MLST";
}

bool LoginCommand(std::string_view command) { return command == "USER" || command == "PASS" || command == "ACCT"; }

std::string TimedOut(const FailureContext& c) {
  if (c.host.empty()) return TS_NOOP("Messages", "timed out: no answer from the console");
  return util::Fill(TS_NOOP("Messages", "timed out: no answer from %1"), {HostAndPort(c.host, c.port)});
}

}  // namespace

std::string HostAndPort(std::string_view host, int port) {
  std::string h(host);
  // An address with colons gets brackets so that the port stays distinguishable: "fe80::1" with
  // port 21 gives "[fe80::1]:21". One already in brackets is left alone.
  if (h.find(':') != std::string::npos && !(h.size() >= 2 && h.front() == '[' && h.back() == ']')) h = "[" + h + "]";
  // Zero or a negative port means not known, and the host stands alone.
  if (port <= 0) return h;
  return h + ":" + std::to_string(port);
}

// The writing flag picks the wording where the same number means different things for a target and
// a source. Zero and unlisted numbers give an empty string, which ReasonForCode replaces with its
// general sentence.
std::string ReasonForSystemError(int error, bool writing) {
  switch (error) {
    case 0:
      return "";
    case ENOSPC:
    case EDQUOT:
      return TS_NOOP("Messages", "no space left on the backup disk");
    case EROFS:
      return TS_NOOP("Messages", "the backup folder is read-only");
    case EACCES:
    case EPERM:
      return writing ? TS_NOOP("Messages", "the backup folder is read-only")
                     : TS_NOOP("Messages", "no permission to read the file in the backup folder");
    case EFBIG:
      return TS_NOOP("Messages", "the file is too large for the backup disk");
    case EIO:
      return TS_NOOP("Messages", "the backup disk reported an error");
    case ENOENT:
      return writing ? TS_NOOP("Messages", "the backup folder is missing")
                     : TS_NOOP("Messages", "the file is missing in the backup folder");
    case ENAMETOOLONG:
      return TS_NOOP("Messages", "the name is too long for the backup disk");
    default:
      return "";
  }
}

std::string ReasonForCode(std::uint32_t code, std::string_view operation, const FailureContext& context) {
  const int e = context.systemError;
  switch (code) {
    case inet::kErrFileWrite: {
      // ENOENT is left out: a transfer removes a stale temporary file before it starts.
      std::string words = e == ENOENT ? std::string() : ReasonForSystemError(e, true);
      return words.empty() ? TS_NOOP("Messages", "the backup folder cannot be written: is the disk full or read-only?")
                           : words;
    }
    case inet::kErrFileRead: {
      std::string words = e == ENOENT ? std::string() : ReasonForSystemError(e, false);
      return words.empty() ? TS_NOOP("Messages", "the file in the backup folder could not be read") : words;
    }
    case inet::kErrFileNotFound:
      return TS_NOOP("Messages", "the file is missing in the backup folder");
    case inet::kErrCannotConnect:
      if (e == EHOSTUNREACH || e == ENETUNREACH || e == EHOSTDOWN)
        return context.host.empty()
                   ? TS_NOOP("Messages", "no route to the console: is the console switched on and on this network?")
                   : util::Fill(TS_NOOP("Messages", "no route to %1: is the console switched on and on this network?"),
                                {HostAndPort(context.host, context.port)});
      if (e == ETIMEDOUT) return TimedOut(context);
      return TS_NOOP("Messages", "connection refused: is the console's FTP server running?");
    case inet::kErrTimeout:
      // The console went on answering other commands: only the listing's data connection stalled.
      if (Listing(context.command))
        return TS_NOOP("Messages", "the listing never ended: its data connection stalled while the console answered");
      return TimedOut(context);
    case inet::kErrNameNotResolved:
      return context.host.empty() ? std::string(TS_NOOP("Messages", "the console's address is not known"))
                                  : util::Fill(TS_NOOP("Messages", "the address %1 is not known"), {context.host});
    case inet::kErrLoginFailure:
      return TS_NOOP("Messages", "login refused");
    case inet::kErrConnectionReset:
    case inet::kErrConnectionAborted:
      return TS_NOOP("Messages", "the console closed the connection");
    case inet::kErrSecureFailure:
      return TS_NOOP("Messages", "the secure connection failed");
    case inet::kErrInvalidArgument:
      if (operation == "InternetConnect") return TS_NOOP("Messages", "the port must be 1 to 65535");
      return TS_NOOP("Messages", "a line break or NUL character in the name");
    case inet::kErrNameTooLong:
      return TS_NOOP("Messages", "the name is too long for a command to the console");
    case inet::kErrBusy:
      return TS_NOOP("Messages", "another command on the connection is still running");
    case inet::kErrInvalidHandle:
      return TS_NOOP("Messages", "not connected");
    default:
      return "";
  }
}

std::string ReasonForReply(int replyCode, std::string_view replyText, std::string_view operation,
                           std::string_view command) {
  // A listing refused in a folder that was entered: the folder is there.
  if (Listing(command) && (replyCode == 450 || replyCode == 451 || replyCode == 550))
    return TS_NOOP("Messages", "the console could not list the folder");
  if (Listing(command) && replyCode == 426) return TS_NOOP("Messages", "the console broke the listing off");
  switch (replyCode) {
    case 530:
      if (!command.empty() && !LoginCommand(command)) return TS_NOOP("Messages", "the console says it is not logged in");
      return TS_NOOP("Messages", "login refused");
    case 421:
      if (ContainsFolded(replyText, "concurrent") || ContainsFolded(replyText, "too many"))
        return TS_NOOP("Messages", "the console takes no more connections");
      return TS_NOOP("Messages", "the console closed the connection");
    case 425:
      return TS_NOOP("Messages", "the console could not open a data connection");
    case 426:
      return TS_NOOP("Messages", "the console closed the connection");
    case 450:
      return TS_NOOP("Messages", "the file is busy on the console");
    case 451:
      if (ContainsFolded(replyText, "full")) return TS_NOOP("Messages", "no space left on the console");
      return TS_NOOP("Messages", "the console could not read or write the file");
    case 452:
    case 552:
      return TS_NOOP("Messages", "no space left on the console");
    case 550:
      if (WritesOnTheConsole(operation)) return TS_NOOP("Messages", "the console refused to write there");
      if (ContainsFolded(replyText, "denied") || ContainsFolded(replyText, "refused") ||
          ContainsFolded(replyText, "permission"))
        return TS_NOOP("Messages", "the console refused it");
      return TS_NOOP("Messages", "not found on the console");
    case 553:
      return TS_NOOP("Messages", "the console refused the name");
    case 500:
    case 502:
      return TS_NOOP("Messages", "the console does not support the command");
    default:
      return "";
  }
}

std::string ReasonOf(std::string_view line, const FailureContext& context) {
  // "Op: " with an operation name of letters only.
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos || colon == 0) return "";
  const std::string_view operation = line.substr(0, colon);
  for (char c : operation)
    if (!std::isalpha(static_cast<unsigned char>(c))) return "";
  const std::string_view rest = line.substr(colon + 2);

  if (rest.size() > 6 && rest.substr(0, 6) == "Error ") {
    std::size_t end = 6;
    std::uint64_t code = 0;
    while (end < rest.size() && IsDigit(rest[end]) && end < 16) code = code * 10 + static_cast<unsigned>(rest[end++] - '0');
    if (end == 6 || (end < rest.size() && rest[end] != ' ')) return "";
    return ReasonForCode(static_cast<std::uint32_t>(code), operation, context);
  }

  // A reply text: the first refusing reply (4xx or 5xx) at the start of one of its lines.
  for (std::size_t p = 0; p + 3 <= rest.size(); ++p) {
    const bool lineStart = p == 0 || (p >= 2 && rest.substr(p - 2, 2) == ", ") || rest[p - 1] == '\n';
    if (!lineStart) continue;
    if (!(rest[p] == '4' || rest[p] == '5') || !IsDigit(rest[p + 1]) || !IsDigit(rest[p + 2])) continue;
    if (p + 3 < rest.size() && rest[p + 3] != ' ' && rest[p + 3] != '-' && rest[p + 3] != '\r') continue;
    const int reply = (rest[p] - '0') * 100 + (rest[p + 1] - '0') * 10 + (rest[p + 2] - '0');
    // One-line texts join reply lines with ", ", which a reply's own text may hold too: read on to the end.
    return ReasonForReply(reply, rest.substr(p), operation, context.command);
  }
  return "";
}

std::string WithReason(const std::string& line, const FailureContext& context) {
  const std::string words = ReasonOf(line, context);
  if (words.empty()) return line;
  //: An error line (%1) and its reason in words (%2).
  const std::string suffix = util::Fill(TS_NOOP("Messages", "%1 (%2)"), {"", words});
  // Makes a second call harmless: "InternetConnect: 530 No (login refused)" already ends in its
  // suffix and is returned unchanged. The size test comes first because the unsigned subtraction
  // would wrap on a shorter line.
  if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
    return line;
  return line + suffix;
}

}  // namespace ftp

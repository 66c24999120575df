#include "ftp/error_reasons.h"

#include <cerrno>
#include <cctype>

#include "platform/internet.h"

namespace ftp {
namespace {

namespace inet = platform::inet;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

std::string Console(const FailureContext& c) {
  return c.host.empty() ? std::string("the console") : HostAndPort(c.host, c.port);
}

bool WritesOnTheConsole(std::string_view operation) {
  return operation == "FtpPutFile" || operation == "FtpCreateDirectory";
}

std::string TimedOut(const FailureContext& c) { return "timed out: no answer from " + Console(c); }

}  // namespace

std::string HostAndPort(std::string_view host, int port) {
  std::string h(host);
  if (h.find(':') != std::string::npos && !(h.size() >= 2 && h.front() == '[' && h.back() == ']')) h = "[" + h + "]";
  if (port <= 0) return h;
  return h + ":" + std::to_string(port);
}

std::string ReasonForSystemError(int error, bool writing) {
  switch (error) {
    case 0:
      return "";
    case ENOSPC:
    case EDQUOT:
      return "no space left on the backup disk";
    case EROFS:
      return "the backup folder is read-only";
    case EACCES:
    case EPERM:
      return writing ? "the backup folder is read-only" : "no permission to read the file in the backup folder";
    case EFBIG:
      return "the file is too large for the backup disk";
    case EIO:
      return "the backup disk reported an error";
    case ENOENT:
      return writing ? "the backup folder is missing" : "the file is missing in the backup folder";
    case ENAMETOOLONG:
      return "the name is too long for the backup disk";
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
      return words.empty() ? "the backup folder cannot be written: is the disk full or read-only?" : words;
    }
    case inet::kErrFileRead: {
      std::string words = e == ENOENT ? std::string() : ReasonForSystemError(e, false);
      return words.empty() ? "the file in the backup folder could not be read" : words;
    }
    case inet::kErrFileNotFound:
      return "the file is missing in the backup folder";
    case inet::kErrCannotConnect:
      if (e == EHOSTUNREACH || e == ENETUNREACH || e == EHOSTDOWN)
        return "no route to " + Console(context) + ": is the console switched on and on this network?";
      if (e == ETIMEDOUT) return TimedOut(context);
      return "connection refused: is the console's FTP server running?";
    case inet::kErrTimeout:
      return TimedOut(context);
    case inet::kErrNameNotResolved:
      return context.host.empty() ? std::string("the console's address is not known")
                                  : "the address " + context.host + " is not known";
    case inet::kErrLoginFailure:
      return "login refused";
    case inet::kErrConnectionReset:
    case inet::kErrConnectionAborted:
      return "the console closed the connection";
    case inet::kErrSecureFailure:
      return "the secure connection failed";
    case inet::kErrInvalidArgument:
      if (operation == "InternetConnect") return "the port must be 1 to 65535";
      return "a line break or NUL character in the name";
    case inet::kErrBusy:
      return "another command on the connection is still running";
    case inet::kErrInvalidHandle:
      return "not connected";
    default:
      return "";
  }
}

std::string ReasonForReply(int replyCode, std::string_view replyText, std::string_view operation) {
  switch (replyCode) {
    case 530:
      return "login refused";
    case 421:
      if (ContainsFolded(replyText, "concurrent") || ContainsFolded(replyText, "too many"))
        return "the console takes no more connections";
      return "the console closed the connection";
    case 425:
      return "the console could not open a data connection";
    case 426:
      return "the console closed the connection";
    case 450:
      return "the file is busy on the console";
    case 451:
      if (ContainsFolded(replyText, "full")) return "no space left on the console";
      return "the console could not read or write the file";
    case 452:
    case 552:
      return "no space left on the console";
    case 550:
      if (WritesOnTheConsole(operation)) return "the console refused to write there";
      if (ContainsFolded(replyText, "denied") || ContainsFolded(replyText, "refused") ||
          ContainsFolded(replyText, "permission"))
        return "the console refused it";
      return "not found on the console";
    case 553:
      return "the console refused the name";
    case 500:
    case 502:
      return "the console does not support the command";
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
    return ReasonForReply(reply, rest.substr(p), operation);
  }
  return "";
}

std::string WithReason(const std::string& line, const FailureContext& context) {
  const std::string words = ReasonOf(line, context);
  if (words.empty()) return line;
  const std::string suffix = " (" + words + ")";
  if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
    return line;
  return line + suffix;
}

}  // namespace ftp

// clsFTP: addresses, HTTP requests and raw commands over the object's connection, text encodings, and
// starting a local program.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ftp/clsFTP.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "platform/shell.h"
#include "platform/windowlist.h"
#include "util/console_path.h"
#include "util/messages.h"
#include "util/text.h"

namespace inet = platform::inet;

namespace {

// The password of an anonymous FTP login: a placeholder address that reaches nobody.
constexpr const char* kAnonymousPassword = "tessaly@users.invalid";

constexpr std::uint32_t kFlagIgnoreRedirectToHttps = 0x4000;
constexpr std::uint32_t kRequestReloadNoCache = 0x80000100;
constexpr std::uint32_t kRequestReloadSecureNoCache = 0x80800100;
constexpr std::uint32_t kChunk = 1024;

// ShellAndWait looks for the window this many times, this long apart (the environment may shorten the
// rounds, which tests do).
constexpr int kWaitRounds = 21;
constexpr long kDefaultRoundMs = 500;
constexpr const char* kRoundEnv = "TESSALY_SHELL_WAIT_ROUND_MS";

long WaitRoundMs() {
  const char* text = std::getenv(kRoundEnv);
  if (text == nullptr || *text == '\0') return kDefaultRoundMs;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 60000) return kDefaultRoundMs;
  return value;
}

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// "Whole number" of the port part: digits only, within the 32-bit range.
bool ReadPort(const std::string& text, std::int32_t& port) {
  if (text.empty() || text.size() > 10) return false;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 0x7FFFFFFF) return false;
  port = static_cast<std::int32_t>(value);
  return true;
}

// The parameters of a command line as separate arguments: blanks separate them, double quotes group, and
// \" stands for a quote. No shell ever sees them.
std::vector<std::string> SplitParameters(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      current += '"';
      inArgument = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) args.push_back(current);
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) args.push_back(current);
  return args;
}

bool IsRunnableProgram(const std::string& filename) {
  const platform::fs::FileInfo info = platform::fs::Stat(filename);
  return info.exists && !info.isFolder && access(platform::fs::ToNative(filename).c_str(), X_OK) == 0;
}

}  // namespace

std::string clsFTP::ParseURL(const std::string& url) {
  Welcome.clear();
  const std::string lower = util::LowerAscii(url);
  std::size_t slash = std::string::npos;
  if (util::StartsWith(lower, "http://"))
    slash = url.find('/', 7);
  else if (util::StartsWith(lower, "https://"))
    slash = url.find('/', 8);
  else if (util::StartsWith(lower, "ftp://"))
    slash = url.find('/', 6);

  std::string path = "/";
  if (slash != std::string::npos) {
    SetServerAddress(url.substr(0, slash));
    path = url.substr(slash);
  } else {
    SetServerAddress(url);
  }

  const std::string scheme = util::LowerAscii(ServerAddress());
  if (util::StartsWith(scheme, "http://")) {
    SetServerAddress(ServerAddress().substr(7));
    Service = static_cast<std::int32_t>(inet::kServiceHttp);
    serverPort_ = 80;
    nFlag = kFlagIgnoreRedirectToHttps;
    user_.clear();
    password_.clear();
  } else if (util::StartsWith(scheme, "https://")) {
    SetServerAddress(ServerAddress().substr(8));
    Service = static_cast<std::int32_t>(inet::kServiceHttp);
    serverPort_ = 443;
    nFlag = inet::kFlagSecure;
    user_.clear();
    password_.clear();
  } else if (util::StartsWith(scheme, "ftp://")) {
    SetServerAddress(ServerAddress().substr(6));
    Service = static_cast<std::int32_t>(inet::kServiceFtp);
    serverPort_ = 21;
    nFlag = inet::kFlagPassive;
    user_ = "anonymous";
    password_ = kAnonymousPassword;
  }

  // The last "@" ends the login part, so a password may hold "@" itself.
  const std::size_t at = serverAddress_.rfind('@');
  if (at != std::string::npos) {
    user_ = serverAddress_.substr(0, at);
    serverAddress_ = serverAddress_.substr(at + 1);
    const std::size_t colon = user_.find(':');
    if (colon != std::string::npos) {
      password_ = user_.substr(colon + 1);
      user_ = user_.substr(0, colon);
    }
  }

  const std::size_t colon = serverAddress_.find(':');
  if (colon != std::string::npos) {
    std::int32_t port = 0;
    if (ReadPort(serverAddress_.substr(colon + 1), port)) serverPort_ = port;
    serverAddress_ = serverAddress_.substr(0, colon);
  }

  AutoConnectIfNecessary();
  return path;
}

std::string clsFTP::GetHttp(const std::string& url, const std::string& Method, const std::string& Referer,
                            bool Reload, const std::string& SaveAs) {
  const std::string path = ParseURL(url);
  if (Service == static_cast<std::int32_t>(inet::kServiceFtp)) return "";
  if (Service != static_cast<std::int32_t>(inet::kServiceHttp) || hConnection == 0) return "";

  const std::string verb = UpperAscii(Method);
  std::uint32_t flags = 0;
  if (serverPort_ == 443)
    flags = kRequestReloadSecureNoCache;
  else if (Reload)
    flags = kRequestReloadNoCache;

  const Handle request = inet::HttpOpenRequest(hConnection, verb, path, "HTTP/1.1", Referer, flags, 0);
  if (request == 0) return "";

  std::string result;
  if (inet::HttpSendRequest(request, "Content-Type: application/x-www-form-urlencoded", "")) {
    std::string body;
    bool complete = false;
    char buffer[kChunk];
    for (;;) {
      std::uint32_t read = 0;
      if (!inet::InternetReadFile(request, buffer, kChunk, &read)) break;
      if (read == 0) {
        complete = true;
        break;
      }
      body.append(buffer, read);
      platform::events::ProcessPending();
    }
    if (SaveAs.empty()) {
      result = body;
    } else if (complete) {
      // Replaced as a whole, so a body cut short never takes the place of the file that was there.
      platform::fs::WriteWholeFile(SaveAs, body);
    }
  }
  inet::InternetCloseHandle(request);
  return result;
}

std::string clsFTP::ExecuteCMD(const std::string& commandline, bool ExpectResponse) {
  if (commandline.find_first_not_of(' ') == std::string::npos) return "";
  // A line break would let the server read a second command that the caller never meant.
  if (util::HasLineBreakOrNul(commandline)) {
    inet::SetLastError(inet::kErrInvalidArgument);
    SetLastErrorMessage(
        TS_NOOP("Messages", "FtpCommand: the command holds a line break or NUL character; nothing was sent."));
    return "";
  }
  AutoConnectIfNecessary();
  if (hConnection == 0) return "";

  const std::string before = GetFTPError("", true);
  const bool expectData = util::StartsWith(commandline, "list") || ExpectResponse;

  Handle data = 0;
  inet::FtpCommand(hConnection, expectData, static_cast<std::uint32_t>(dwType), commandline, 0, &data);

  std::string result;
  if (expectData) {
    platform::events::ProcessPending();
    if (data == 0) return "";
    char buffer[kChunk];
    for (;;) {
      std::uint32_t read = 0;
      if (!inet::InternetReadFile(data, buffer, kChunk, &read) || read == 0) break;
      result.append(buffer, read);
    }
  } else {
    result = GetFTPError("", true);
  }

  // Where the library carries the earlier reply in front of this command's own, drop it; a reply that only
  // repeats the earlier one (NOOP twice) is this command's answer and stays.
  if (!before.empty() && result.size() > before.size() && util::StartsWith(result, before)) {
    result.erase(0, before.size());
    if (util::StartsWith(result, ", ")) result.erase(0, 2);
  }
  if (data != 0) inet::InternetCloseHandle(data);
  return result;
}

std::string clsFTP::URLEncode(const std::string& Data) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Data.size() * 3);
  for (char c : Data) {
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string clsFTP::UTF8_Encode(const std::u16string& sStr) {
  std::string out;
  out.reserve(sStr.size() * 3);
  for (char16_t unit : sStr) {
    const unsigned c = unit;
    if (c < 128) {
      out += static_cast<char>(c);
    } else if (c < 2048) {
      out += static_cast<char>(0xC0 + c / 64);
      out += static_cast<char>(0x80 + c % 64);
    } else {
      out += static_cast<char>(0xE0 + c / 4096);
      out += static_cast<char>(0x80 + (c / 64) % 64);
      out += static_cast<char>(0x80 + c % 64);
    }
  }
  return out;
}

std::u16string clsFTP::UTF8_Decode(const std::string& sStr) {
  std::u16string out;
  out.reserve(sStr.size());
  // Bytes missing at the end of a cut-off sequence count as 0, as the listing's decoder reads them.
  const auto byteAt = [&sStr](std::size_t i) -> unsigned {
    return i < sStr.size() ? static_cast<unsigned char>(sStr[i]) : 0u;
  };
  for (std::size_t i = 0; i < sStr.size();) {
    const unsigned b = byteAt(i);
    if (b < 128) {
      out += static_cast<char16_t>(b);
      i += 1;
    } else if (b & 0x20) {
      out += static_cast<char16_t>((b % 16) * 4096 + (byteAt(i + 1) % 64) * 64 + byteAt(i + 2) % 64);
      i += 3;
    } else {
      out += static_cast<char16_t>((b % 32) * 64 + byteAt(i + 1) % 64);
      i += 2;
    }
  }
  return out;
}

long long clsFTP::ShellEX(const std::string& filename, const std::string& Parameters, const std::string& Directory,
                          const std::string& Verb, std::int32_t /*Show*/, long long /*OwnerhWnd*/) {
  // The show mode and the owner window are the window manager's business here.
  if (!FileExists(filename)) return 0;
  const std::string verb = util::LowerAscii(Verb);
  if (!verb.empty() && verb != "open" && verb != "explore") return 0;  // no handler for other verbs
  if (verb != "explore" && IsRunnableProgram(filename))
    return platform::shell::Start(filename, SplitParameters(Parameters), Directory);
  // A document or folder goes to the desktop's handler, which names no process of ours.
  platform::shell::Open(filename);
  return 0;
}

long long clsFTP::ShellAndWait(const std::string& filename, const std::string& Parameters,
                               const std::string& Directory, const std::string& Verb, std::int32_t Show,
                               long long OwnerhWnd) {
  // The process handle is the process id on this system.
  const long long pid = ShellEX(filename, Parameters, Directory, Verb, Show, OwnerhWnd);
  if (pid == 0) return 0;
  const long roundMs = WaitRoundMs();
  for (int round = 0; round < kWaitRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(roundMs));
    platform::events::ProcessPending();
    const long long window = GetWinHandle(pid);
    platform::events::ProcessPending();
    if (window != 0) break;
  }
  return pid;
}

long long clsFTP::GetWinHandle(long long hInstance) {
  return platform::windowlist::FindTopLevelWindowOfProcess(hInstance);
}

void clsFTP::Wait(std::int32_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

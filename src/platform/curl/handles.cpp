// Handles, the thread's last error and reply text, options, sessions and closing.
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/curl/inet_internal.h"

namespace platform::inet {
namespace detail {
namespace {

// Keeps the process-wide table of open handles, the shared options and each thread's last result.
// Objects enter the table through Register with a parent handle, which makes sessions, connections
// and requests a tree that InternetCloseHandle takes down from any node. Lookups hand out shared
// pointers, so an object can outlive its table entry while a call still uses it. Calls report
// through Succeed, Fail or FailLocal, which write thread-local values that the same thread must
// read back before its next call. The table and the options each have their own mutex.
std::mutex tableMutex;
std::unordered_map<Handle, std::shared_ptr<Object>> table;
// Starts at 1 because 0 means failure to callers and no parent in the table.
Handle nextHandle = 1;

std::mutex optionsMutex;
Options options;

thread_local std::uint32_t lastError = 0;
thread_local std::string lastReply;
thread_local int lastSystemError = 0;

}  // namespace

Handle Register(const std::shared_ptr<Object>& object, Handle parent) {
  std::lock_guard lock(tableMutex);
  object->handle = nextHandle++;
  object->parent = parent;
  table.emplace(object->handle, object);
  return object->handle;
}

// Returns a shared pointer copied under the lock, so a close on another thread cannot destroy the
// object while the caller holds it.
std::shared_ptr<Object> Find(Handle handle) {
  std::lock_guard lock(tableMutex);
  auto it = table.find(handle);
  if (it == table.end()) return nullptr;
  return it->second;
}

// Clears the system error too, so a value from an earlier local failure does not linger beside a
// new result.
void SetResult(std::uint32_t error, std::string reply) {
  lastError = error;
  lastReply = std::move(reply);
  lastSystemError = 0;
}

bool FailLocal(std::uint32_t error, int systemError) {
  SetResult(error);
  // Must follow SetResult, which has just zeroed this value.
  lastSystemError = systemError;
  return false;
}

bool Fail(std::uint32_t error, std::string reply) {
  SetResult(error, std::move(reply));
  return false;
}

bool Succeed(std::string reply) {
  SetResult(0, std::move(reply));
  return true;
}

void EnsureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Connection::~Connection() {
  // The QUIT goes out on this connection's own handle with a short wait: libcurl's cleanup of a multi
  // handle would say it too, but then waits minutes for a console that stopped answering.
  if (easy && multi && controlOpen && service == kServiceFtp) {
    // A destructor that lets an exception out ends the program, so a failed goodbye is swallowed
    // and the cleanup below still runs.
    try {
      CloseControlConnection(*this);
    } catch (...) {
    }
  }
  if (multi) curl_multi_cleanup(multi);
  if (easy) curl_easy_cleanup(easy);
}

// Slashes survive, so a whole path can be passed, but a percent sign is escaped as well: "a b"
// gives "a%20b" and "%20" gives "%2520". Pass only paths that are not yet encoded.
std::string EncodePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() * 3);
  // Unsigned, so that bytes from 0x80 up index the hex table with 8 to 15 and not with a negative
  // number.
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// With cwd "/a/b", the path "../c" becomes "/a/b/../c", the ".." drops "b", and the result is
// "/a/c". A ".." at the root is ignored, and empty parts and trailing slashes vanish.
std::string ResolvePath(const std::string& cwd, const std::string& path) {
  std::string full = (!path.empty() && path[0] == '/') ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= full.size()) {
    std::size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace detail

using namespace detail;

void SetOptions(const Options& value) {
  std::lock_guard lock(optionsMutex);
  options = value;
}

Options GetOptions() {
  std::lock_guard lock(optionsMutex);
  return options;
}

std::uint32_t GetLastError() { return lastError; }
void SetLastError(std::uint32_t code) { lastError = code; }
std::string GetLastResponseInfo() { return lastReply; }
int GetLastSystemError() { return lastSystemError; }

Handle InternetOpen(const std::string& agent, std::uint32_t accessType, const std::string& proxy,
                    const std::string& bypass, std::uint32_t /*flags*/) {
  try {
    EnsureGlobalInit();
    if (util::HasLineBreakOrNul(agent) || util::HasLineBreakOrNul(proxy) || util::HasLineBreakOrNul(bypass)) {
      Fail(kErrInvalidArgument);
      return 0;
    }
    if (accessType == 3 && proxy.find_first_not_of(" \t") == std::string::npos) {
      Fail(kErrInvalidArgument);
      return 0;
    }
    auto session = std::make_shared<Session>();
    session->agent = agent.empty() ? "Tessaly/1.0" : agent;
    session->accessType = accessType == 3 ? 3 : 1;
    session->proxy = proxy;
    session->bypass = bypass;
    Handle handle = Register(session, 0);
    Succeed();
    return handle;
  } catch (...) {
    Fail(kErrInternalError);
    return 0;
  }
}

void InternetSetStatusCallback(Handle sessionHandle, StatusCallback callback) {
  auto session = FindAs<Session>(sessionHandle, Kind::Session);
  if (!session) {
    Fail(kErrInvalidHandle);
    return;
  }
  session->callback = std::move(callback);
  // Passes the current reply back in, so setting a callback resets the error but keeps the reply
  // text.
  SetResult(0, lastReply);
}

bool InternetCloseHandle(Handle handle) {
  std::vector<std::shared_ptr<Object>> doomed;  // released after the lock: connections say QUIT
  {
    std::lock_guard lock(tableMutex);
    if (table.find(handle) == table.end()) return Fail(kErrInvalidHandle);
    std::set<Handle> closing{handle};
    bool grew = true;
    // The table has no useful order, so one pass can meet a grandchild before its parent is
    // marked. With session 1, connection 2 and request 3, a pass that sees 3 before 2 misses it,
    // and the next pass picks it up.
    while (grew) {
      grew = false;
      for (const auto& [h, object] : table) {
        if (object->parent != 0 && closing.count(object->parent) && !closing.count(h)) {
          closing.insert(h);
          grew = true;
        }
      }
    }
    // Children first, so a connection goes before its session.
    for (auto it = closing.rbegin(); it != closing.rend(); ++it) {
      auto found = table.find(*it);
      // Calls that still hold this object check the flag to learn that its handle is gone.
      found->second->closed = true;
      doomed.push_back(std::move(found->second));
      table.erase(found);
    }
  }
  try {
    doomed.clear();
  } catch (...) {
  }
  // Set after the destructors have run, so the caller sees the result of the close itself.
  return Succeed();
}

}  // namespace platform::inet

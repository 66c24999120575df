// HTTP(S) requests over libcurl, and reading what a request or a raw command brought back.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/curl/inet_internal.h"

namespace platform::inet {
namespace detail {
namespace {

// Records HTTP requests, sends each through its connection's single libcurl easy handle, and hands
// the stored answer out piece by piece. Opening checks and keeps the parts of a request; sending
// then collects the body in the request's own bytes and marks it sent after success alone. Reading
// copies from that buffer and moves an offset along, so a request must be sent before it can be
// read, while a raw command's data is readable at once. Outcomes go to the thread's last error
// through Fail and Succeed.
constexpr std::size_t kBodyLimit = 256u * 1024 * 1024;
constexpr std::uint32_t kFlagNoAutoRedirect = 0x00200000;

// False means the file could not be opened, and text is then left as it was; an empty file gives
// true and an empty text.
bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// The request target as a URL path: bytes a URL cannot carry are percent-encoded, the rest (query,
// existing escapes) stays as the caller wrote it.
std::string EncodeTarget(const std::string& object) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = (object.empty() || object[0] != '/') ? "/" : "";
  for (unsigned char c : object) {
    // c is unsigned, so bytes from 0x80 up land in the second test: 0xC3 becomes "%C3". "%" is not
    // in the list, which keeps an existing "%20" from turning into "%2520".
    if (c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace
}  // namespace detail

using namespace detail;

Handle HttpOpenRequest(Handle connectionHandle, const std::string& verb, const std::string& object,
                       const std::string& version, const std::string& referrer, std::uint32_t flags,
                       std::intptr_t context) {
  try {
    auto connection = FindAs<Connection>(connectionHandle, Kind::Connection);
    if (!connection || connection->closed) {
      Fail(kErrInvalidHandle);
      return 0;
    }
    if (connection->service != kServiceHttp) {
      Fail(kErrIncorrectHandleState);
      return 0;
    }
    // Upper case matters beyond looks: HttpSendRequest compares the verb with "HEAD", "POST" and
    // "GET" exactly.
    std::string upper = verb.empty() ? "GET" : verb;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // These texts end up in the request line and header lines, where a line break would start a
    // new line and a space would split the verb.
    if (util::HasLineBreakOrNul(upper) || upper.find(' ') != std::string::npos || util::HasLineBreakOrNul(object) ||
        util::HasLineBreakOrNul(version) || util::HasLineBreakOrNul(referrer)) {
      Fail(kErrInvalidArgument);
      return 0;
    }
    auto request = std::make_shared<RequestObject>();
    // Shared ownership keeps the connection object alive as long as the request; its closed flag
    // tells whether it may still be used.
    request->connection = connection;
    request->verb = upper;
    request->object = object;
    request->version = version;
    request->referrer = referrer;
    request->flags = flags;
    request->context = context;
    Handle handle = Register(request, connectionHandle);
    Succeed();
    return handle;
  } catch (...) {
    Fail(kErrInternalError);
    return 0;
  }
}

bool HttpSendRequest(Handle requestHandle, const std::string& headers, const std::string& body) {
  try {
    auto request = FindAs<RequestObject>(requestHandle, Kind::Request);
    if (!request || request->closed) return Fail(kErrInvalidHandle);
    auto connection = request->connection;
    if (!connection || connection->closed) return Fail(kErrInvalidHandle);
    // Perform lets window events run while it waits, so a handler can call back in here on the
    // same connection. The easy handle serves one request at a time.
    if (connection->busy) return Fail(kErrBusy);
    if (headers.find('\0') != std::string::npos) return Fail(kErrInvalidArgument);

    connection->busy = true;
    // Clears busy on every way out, exceptions included. It is declared after the shared pointer
    // and so destroyed before it, while the connection still exists.
    struct Release {
      Connection& c;
      ~Release() { c.busy = false; }
    } release{*connection};

    CURL* easy = connection->easy;
    SetCommonOptions(*connection, false);
    bool secure = ((connection->flags | request->flags) & kFlagSecure) != 0;
    std::string url = BaseUrl(*connection, secure ? "https" : "http") + EncodeTarget(request->object);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_slist* list = nullptr;
    std::size_t start = 0;
    // Cuts at each CR or LF and skips empty pieces: in "A: 1\r\nB: 2" the first cut is at 4, the
    // empty piece at 5 is dropped, and the next header starts at 6.
    while (start < headers.size()) {
      std::size_t end = headers.find_first_of("\r\n", start);
      if (end == std::string::npos) end = headers.size();
      if (end > start) list = curl_slist_append(list, headers.substr(start, end - start).c_str());
      start = end + 1;
    }
    // libcurl keeps only the pointer, so the list may be freed no earlier than the end of Perform.
    if (list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    if (request->verb == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request->verb == "POST") {
      // The explicit size lets the body contain NUL bytes. The data is not copied either, so body
      // must stay unchanged until Perform returns.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    } else if (request->verb != "GET") {
      // This replaces just the verb text; the body options below are what make libcurl send data,
      // so an empty body sends none.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->verb.c_str());
      if (!body.empty()) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
      }
    }
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     request->version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    if (!request->referrer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, request->referrer.c_str());
    if (!(request->flags & kFlagNoAutoRedirect)) {
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    }
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    std::string caFile = GetOptions().caFile;
    std::string bundle;
    if (!caFile.empty()) {
      // The extra CA joins the system's trusted ones.
      char* defaultBundle = nullptr;
      curl_easy_getinfo(easy, CURLINFO_CAINFO, &defaultBundle);
      std::string system;
      if (defaultBundle) ReadText(defaultBundle, system);
      std::string extra;
      if (!ReadText(caFile, extra)) {
        // Returning here bypasses Perform, whose end normally resets the easy handle, so the list
        // and the options set so far must be cleared by hand.
        curl_slist_free_all(list);
        curl_easy_reset(easy);
        return Fail(kErrSecureFailure);
      }
      // The blob replaces the default CA file, hence both texts go in. The line break keeps the
      // last line of one from running into the first of the other.
      bundle = system + "\n" + extra;
      curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    // A request can be sent again: the earlier answer goes first, and sent stays false unless the
    // new attempt succeeds.
    request->bytes.clear();
    request->offset = 0;
    request->sent = false;
    Transfer transfer;
    transfer.toString = &request->bytes;
    transfer.stringLimit = kBodyLimit;
    transfer.context = request->context;
    // Closing the request handle during the transfer cancels it, just as closing the connection
    // does.
    transfer.alsoClosed = &request->closed;
    Outcome outcome = Perform(*connection, transfer);
    curl_slist_free_all(list);
    if (outcome.code != CURLE_OK || outcome.cancelled || request->closed) {
      request->bytes.clear();
      return Fail(MapError(outcome, false));
    }
    request->status = outcome.responseCode;
    request->sent = true;
    return Succeed();
  } catch (...) {
    return Fail(kErrInternalError);
  }
}

bool InternetReadFile(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* read) {
  if (read) *read = 0;
  auto object = Find(handle);
  if (!object || object->closed) return Fail(kErrInvalidHandle);
  // Only these two kinds derive from DataObject, so the static cast below depends on this check.
  if (object->kind != Kind::Data && object->kind != Kind::Request) return Fail(kErrIncorrectHandleState);
  auto data = std::static_pointer_cast<DataObject>(object);
  if (object->kind == Kind::Request && !std::static_pointer_cast<RequestObject>(object)->sent) {
    return Fail(kErrIncorrectHandleState);
  }
  if (!buffer && size > 0) return Fail(kErrInvalidArgument);
  // The offset never passes the end, so the subtraction cannot wrap. With 10 bytes and a size of
  // 4, calls give 4, 4, 2 and then 0; that last one still returns true and marks the end.
  std::size_t count = std::min<std::size_t>(size, data->bytes.size() - data->offset);
  if (count > 0) std::memcpy(buffer, data->bytes.data() + data->offset, count);
  data->offset += count;
  if (read) *read = static_cast<std::uint32_t>(count);
  return Succeed();
}

}  // namespace platform::inet

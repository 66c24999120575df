// modFTP: the record of the running transfer and the status callback that turns the client library's
// notifications into the window's status line and progress fraction.
#include <cstring>
#include <string>

#include "ftp/clsFTP.h"
#include "platform/events.h"
#include "util/messages.h"
#include "util/text.h"

namespace modFTP {

// The callback only adds to BytesSent and BytesReceived and never clears them, so the totals run
// on until other code resets them. While TransferKind is 0, notifications are ignored.
TransferProgressRecord TransferProgress;

namespace {

// Not owned here and may be null, so each use tests it first.
WindowCallbacks* window = nullptr;

// The length bounds the read, so the data need not end in a NUL; null or empty data gives an empty
// text.
std::string InfoText(const void* info, std::uint32_t length) {
  if (info == nullptr || length == 0) return {};
  return util::TrimNull(std::string(static_cast<const char*>(info), length));
}

// Fewer than four bytes count as 0, so a short notification leaves the byte totals unchanged.
// memcpy is used because the data may not be aligned for a 32-bit read.
std::uint32_t InfoValue(const void* info, std::uint32_t length) {
  std::uint32_t value = 0;
  if (info != nullptr && length >= sizeof value) std::memcpy(&value, info, sizeof value);
  return value;
}

void Status(const std::string& text) {
  if (window) window->UpdateStatus(text);
  platform::events::ProcessPending();
}

void ReportProgress(double done) {
  const TransferProgressRecord& t = TransferProgress;
  // A size of 0, or a count at or past the size, takes the 1.0 branch, which avoids a division by
  // zero and keeps the fraction from passing 1.
  const float file =
      static_cast<double>(t.TransferSize) > done ? static_cast<float>(done / static_cast<double>(t.TransferSize)) : 1.0f;
  if (window) {
    if (t.FileCount <= 1) {
      window->ShowProgress(file);
    } else {
      // Finished files count as whole shares and the current one as part of a share: FileIndex 1,
      // FileCount 4 and a file half done give 1/4 + 0.5/4 = 0.375.
      const float overall =
          t.FileIndex < t.FileCount
              ? static_cast<float>(static_cast<double>(t.FileIndex) / t.FileCount + static_cast<double>(file) / t.FileCount)
              : 1.0f;
      window->ShowProgress(overall);
      // The status line ends on the current file's own fraction when that file takes a while.
      if (t.TransferSize > 1048576) window->ShowProgress(file);
    }
  }
  platform::events::ProcessPending();
}

}  // namespace

void SetWindow(WindowCallbacks* w) { window = w; }
WindowCallbacks* Window() { return window; }

void InternetStatusCallback(platform::inet::Handle /*handle*/, std::intptr_t /*context*/, std::uint32_t status,
                            const void* info, std::uint32_t length) {
  if (TransferProgress.TransferKind == 0) return;
  namespace inet = platform::inet;
  switch (status) {
    case inet::kStatusResolvingName:
      Status(util::Fill(TS_NOOP("Messages", "Looking up the IP address for %1"), {InfoText(info, length)}));
      return;
    case inet::kStatusNameResolved:
      Status(util::Fill(TS_NOOP("Messages", "Name resolved %1"), {InfoText(info, length)}));
      return;
    case inet::kStatusConnectingToServer:
      Status(util::Fill(TS_NOOP("Messages", "Connecting to server\xE2\x80\xA6%1"), {InfoText(info, length)}));
      return;
    case inet::kStatusConnectedToServer:
      Status(util::Fill(TS_NOOP("Messages", "Connected to %1"), {InfoText(info, length)}));
      return;
    case inet::kStatusClosingConnection:
      Status(TS_NOOP("Messages", "Closing connection"));
      return;
    case inet::kStatusConnectionClosed:
      Status(TS_NOOP("Messages", "Connection closed"));
      return;
    case 80:  // detecting proxy
      Status(TS_NOOP("Messages", "Detecting proxy"));
      return;
    case 110:  // redirect
      Status(util::Fill(TS_NOOP("Messages", "HTTP request redirected to %1"), {InfoText(info, length)}));
      return;
    case inet::kStatusStateChange: {
      const std::uint32_t state = InfoValue(info, length);
      // Any other state gives an empty text, which is still sent and so replaces the previous
      // status.
      const char* text = state == 2    ? TS_NOOP("Messages", "Disconnected from network.")
                         : state == 16 ? TS_NOOP("Messages", "Disconnected by user request.")
                                       : "";
      if (window) window->UpdateStatus(text);
      platform::events::PumpEvents(400);
      return;
    }
    case inet::kStatusSendingRequest:
      // Bytes are added for any non-zero kind, but only kind 5 reports progress from sent bytes;
      // kind 3 reports from received bytes.
      TransferProgress.BytesSent += InfoValue(info, length);
      if (TransferProgress.TransferKind == 5) ReportProgress(TransferProgress.BytesSent);
      return;
    case inet::kStatusRequestSent:
      TransferProgress.BytesSent += InfoValue(info, length);
      return;
    case inet::kStatusResponseReceived:
      TransferProgress.BytesReceived += InfoValue(info, length);
      if (TransferProgress.TransferKind == 3) ReportProgress(TransferProgress.BytesReceived);
      return;
    default:
      return;
  }
}

}  // namespace modFTP

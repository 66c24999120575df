#pragma once
// The state of formMain that the window's components share: the FTP client, the backup folder, the stop
// flag, the command line, the status-line words, and the listing and sync work lists.
#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "ftp/clsFTP.h"
#include "tessaly_version.h"
#include "util/datetime.h"
#include "util/keyed_list.h"
#include "util/messages.h"

namespace app {

// One entry of the last console listing, as the file pane shows it.
struct ListingResult {
  std::string path;  // as listed; folders end with "/"
  std::string size;  // decimal text
  std::string date;  // "yyyy-mm-dd hh:mm:ss"
  // The same values before they became text, for the pane's formatting.
  std::int64_t bytes = 0;
  util::DateTime when;
};

struct WindowState {
  std::unique_ptr<clsFTP> Ftp;
  std::string BackupFolder;  // program notation ("Z:\home\me\Sync" or with a trailing backslash)
  bool StopRequested = false;
  std::string CommandLine;
  std::string ProgressPrefix;
  std::string ProgressSuffix;

  util::PathKeyedList<ListingResult> ListingResults;  // keyed by the listed path, exactly
  std::string ModeNote;  // said at the next sync: the stored sync mode could not be read
  bool WritesNothing = false;  // an unattended preview: not even the settings are written back at the close
  std::string PathNote;  // said at every sync: where a backup folder stored as a relative path was taken
  std::string SkippedNote;
  std::string CopyName;  // the console path a copy by hand moves now, for the progress panel  // the last entry a command by hand left out, for the status line at its end
};

// What the window is doing; one routine (formMain::SetMode) shows it.
enum class WindowMode {
  Idle,
  Syncing,       // a sync, or a check of the backup: the log, btnSync cancels, the progress panel
  Previewing,    // a preview lists both sides: the log, btnSync cancels
  Transferring,  // a copy by hand in the file pane: the progress panel; the controls stay as they are
};

// Captions of the sync-mode menu, by index; messages, since the log names the mode too.
inline constexpr const char* kSyncModeCaptions[4] = {
    TS_NOOP("Messages", "Sync PS3 -> PC -> PS3"),
    TS_NOOP("Messages", "Sync PC -> PS3 -> PC"),
    TS_NOOP("Messages", "Sync PS3 -> PC"),
    TS_NOOP("Messages", "Sync PC -> PS3"),
};

// The sync button's captions.
inline constexpr const char* kSyncIdleCaption = QT_TRANSLATE_NOOP("SyncButton", "Sync >");
inline constexpr const char* kSyncRunningCaption = QT_TRANSLATE_NOOP("SyncButton", "Cancel");
inline constexpr const char* kSyncCancellingCaption = QT_TRANSLATE_NOOP("SyncButton", "Cancelling...");

// The captions above in the user's language.
inline QString ModeCaption(const char* caption) { return QCoreApplication::translate("Messages", caption); }
inline QString SyncButtonCaption(const char* caption) { return QCoreApplication::translate("SyncButton", caption); }

// The program's version numbers (from the project's version); the label drops a revision of 0.
inline constexpr int kVersionMajor = tessaly::kVersionMajor;
inline constexpr int kVersionMinor = tessaly::kVersionMinor;
inline constexpr int kVersionRevision = tessaly::kVersionPatch;

}  // namespace app

#pragma once
// Copying from the file pane: the download of the selection (a file, several files, a folder item or the
// tree's folder) into the local mirror, the upload of the selection to the matching console folder, and the
// list's double-click, which opens a folder or transfers a file.
#include <cstdint>
#include <string>

#include "browser/replace_facts.h"

namespace app {
struct ListingResult;
}

namespace browser {

class BrowserHost;
class DownloadVersions;
class FileList;
class HandCopies;
class ProgressBar;
class WaitCursor;

class Transfers {
 public:
  Transfers(BrowserHost& host, FileList& files, ProgressBar& progress);

  void lstFiles_DblClick();
  void DownloadSelection(bool AskFirst);
  void UploadSelection(bool AskFirst);

  // The overwrite question's texts (the single-file form).
  static std::string SameFileQuestion(bool sameSize);

 private:
  void FinishDownload(const std::string& lastDestination, const std::string& listedConsoleFolder);
  void FinishUpload(const std::string& lastTarget, const std::string& consoleFolder);
  // A console folder with everything below it into its mirror (numbered: the progress counts its files).
  // mode is the overwrite mode of the command (0 ask, -1 replace all, 1 skip all, kCancelled after Cancel);
  // false when the user cancelled.
  bool DownloadTree(const std::string& folder, int& mode, bool numbered, WaitCursor& wait);
  // The multi-file question for an existing target; true to copy. Cancel leaves mode kCancelled.
  bool AskToReplace(const std::string& name, int& mode, WaitCursor& wait, const char* title,
                    const std::string& shownFolder, const std::string& facts);
  // The console copy's size and time as the last listing has them; knownSize (when not -1) is the size the
  // console gave.
  CopyFacts ConsoleCopy(const std::string& remotefile, std::int64_t knownSize = -1) const;
  // The last listing's record of a console path (size and time as listed), nullptr when not listed.
  const app::ListingResult* Listed(const std::string& remotefile) const;
  // True when the local file's size or time (to the minute) is not the console's as listed.
  bool DiffersFromConsole(const std::string& LocalFile, const std::string& remotefile) const;

  static constexpr int kCancelled = 2;
  // A console name that cannot become a local name is left out and named in the status line.
  bool RefuseUnsafe(const std::string& consolePath);
  // Runs one copy; a failure is kept to be shown once the command has finished (the finish clears the
  // status line, which would otherwise leave no trace of it).
  void Get(const std::string& remotefile, const std::string& LocalFile);
  void Put(const std::string& LocalFile, const std::string& remotefile);
  // The local file is the console's copy already (its size and exact time): it is not fetched again.
  bool UpToDate(const std::string& remotefile, const std::string& LocalFile);
  void ShowNote();

  BrowserHost& host_;
  FileList& files_;
  ProgressBar& progress_;
  std::string note_;  // what went wrong in the running command, for the status line at its end
  DownloadVersions* versions_ = nullptr;  // keeps what the running download replaces
  HandCopies* copies_ = nullptr;          // the running download's exact times and records
};

}  // namespace browser

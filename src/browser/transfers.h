#pragma once
// Copying from the file pane: the download of the selection (a file, several files, a folder item or the
// tree's folder) into the local mirror, the upload of the selection to the matching console folder, and the
// list's double-click, which opens a folder or transfers a file.
#include <string>

namespace browser {

class BrowserHost;
class FileList;
class ProgressBar;

class Transfers {
 public:
  Transfers(BrowserHost& host, FileList& files, ProgressBar& progress);

  void lstFiles_DblClick();
  void DownloadSelection(bool AskFirst);
  void UploadSelection(bool AskFirst);

  // The overwrite question's texts (the single-file form).
  static std::string SameFileQuestion(bool sameSize);

 private:
  void FinishDownload(const std::string& lastDestination);
  void FinishUpload(const std::string& lastTarget);
  // A console name that cannot become a local name is left out and named in the status line.
  bool RefuseUnsafe(const std::string& consolePath);
  // Runs one copy; a failure is kept to be shown once the command has finished (the finish clears the
  // status line, which would otherwise leave no trace of it).
  void Get(const std::string& remotefile, const std::string& LocalFile);
  void Put(const std::string& LocalFile, const std::string& remotefile);
  void ShowNote();

  BrowserHost& host_;
  FileList& files_;
  ProgressBar& progress_;
  std::string note_;  // what went wrong in the running command, for the status line at its end
};

}  // namespace browser

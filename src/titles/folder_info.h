#pragma once
// What a console folder holds, in words a person knows: the title of a game, save or PSX folder from its
// PARAM.SFO, and its ICON0.PNG. Read from the backup's copy when it has one; otherwise fetched once from the
// console and kept in the backup's state database with the size and time the console listed, so that a later
// look lists the folder and fetches only what changed since.
#include <cstdint>
#include <string>
#include <vector>

class clsFTP;

namespace tsync {
class StateDb;
}

namespace titles {

// PARAM.SFO files are a few kilobytes and ICON0.PNG files some tens; anything far larger is not one.
inline constexpr std::int64_t kMaxSfoBytes = 64 * 1024;
inline constexpr std::int64_t kMaxIconBytes = 1024 * 1024;

struct SfoTitle {
  bool readable = false;  // a PARAM.SFO with a title
  std::string title;      // UTF-8, one line
  std::string subTitle;
  std::string category;  // "DG", "SD", ...
};

// The title fields of a PARAM.SFO file (program notation or native path).
SfoTitle ReadSfoTitle(const std::string& path);
// A field's text as one clean line: control characters become blanks, runs of blanks one, at most 128
// characters, trimmed. UTF-8 in, UTF-8 out.
std::string OneLine(const std::u16string& text);

// "BLUS30443 · Demon's Souls", "BLUS30443-SAVE00 · Demon's Souls — Slot 2", or the code alone (also when
// the code holds the title already, as PSX folders' names often do).
std::string Label(const std::string& code, const SfoTitle& title);

// Console folders whose subfolders carry a PARAM.SFO: "/dev_hdd0/game/", "/dev_hdd0/PSXISOS/" and each
// user's "/dev_hdd0/home/<user>/savedata/".
bool HoldsTitleFolders(const std::string& consoleFolder);
// A folder ("/dev_hdd0/game/BLUS30443/") directly inside one of those.
bool IsTitleFolder(const std::string& consoleFolder);

// A file of a console folder as its listing showed it.
struct ListedFile {
  std::string name;
  std::int64_t size = 0;
  std::int64_t listed = 0;  // the listed time, civil seconds
};

// The console as the titles see it.
class ConsoleFiles {
 public:
  virtual ~ConsoleFiles() = default;
  // The files (not the folders) of one console folder; false when it cannot be listed.
  virtual bool List(const std::string& folder, std::vector<ListedFile>& files) = 0;
  // Fetches a console file of the listed size into localFile (program notation); false unless it came whole.
  virtual bool Fetch(const std::string& path, std::int64_t size, const std::string& localFile) = 0;
};

// The window's FTP client as the console: its connection, no progress shown, and whatever the client's
// error texts say about a failed step left behind (a title that cannot be read is no failure of the command
// that asked for it).
class FtpConsoleFiles : public ConsoleFiles {
 public:
  explicit FtpConsoleFiles(clsFTP& ftp) : ftp_(ftp) {}
  bool List(const std::string& folder, std::vector<ListedFile>& files) override;
  bool Fetch(const std::string& path, std::int64_t size, const std::string& localFile) override;

 private:
  clsFTP& ftp_;
};

struct FolderInfo {
  enum class From { Nothing, Backup, Cache, Console };
  std::string folder;  // console folder path, trailing "/"
  SfoTitle title;
  std::string icon;       // ICON0.PNG bytes, "" for none
  std::string iconStamp;  // changes whenever the icon's bytes may have changed
  From from = From::Nothing;
};

// The code of a console folder: its own name ("/dev_hdd0/game/BLUS30443/" -> "BLUS30443").
std::string CodeOf(const std::string& consoleFolder);

class FolderInfoSource {
 public:
  // backupFolder in program notation; db may be null (nothing cached, nothing remembered).
  FolderInfoSource(std::string backupFolder, tsync::StateDb* db);
  ~FolderInfoSource();
  FolderInfoSource(const FolderInfoSource&) = delete;
  FolderInfoSource& operator=(const FolderInfoSource&) = delete;

  // The backup's copy when it holds a readable PARAM.SFO for the folder; else, with a console, the cached
  // facts checked against a fresh listing of the folder (fetching only files whose listed size or time
  // changed); without one, the cache as it stands.
  FolderInfo Resolve(const std::string& consoleFolder, ConsoleFiles* console);

  struct Counts {
    int fromBackup = 0;
    int fromCache = 0;   // a cached title used as it stands (no console, or listed unchanged)
    int listed = 0;      // console folders listed
    int fetched = 0;     // console files fetched
    int failed = 0;      // listings or fetches that failed
  };
  const Counts& counts() const { return counts_; }

 private:
  bool FromBackup(const std::string& consoleFolder, FolderInfo& info);
  std::string Scratch();

  std::string backup_;
  tsync::StateDb* db_;
  std::string scratch_;  // a private temporary folder for fetched files (program notation)
  Counts counts_;
};

}  // namespace titles

#pragma once
// Copies a sync (or a download by hand) replaces are kept in <backup>/.tessaly/versions/<YYYY-MM-DD HHMMSS>/
// followed by the console path, one folder per run, on the backup's own file system (so keeping a copy is a
// link or a rename, never a second write of the data). Versions older than the kept days go at the end of a
// sync, but each path's newest version stays.
#include <cstdint>
#include <string>

namespace tsync {

class StateDb;

class Versions {
 public:
  // backupFolder in program notation; stamp = the run's folder name ("2026-12-24 174250"), "" for now.
  Versions(std::string backupFolder, StateDb* db, std::string stamp = "");

  // The folder of the run's versions (program notation, no trailing separator).
  std::string RunFolder() const;
  // A free place in the run's folder for a copy of the console path.
  std::string PlaceFor(const std::string& consolePath) const;

  // Keeps the backup's current file of consolePath as a version while it stays in place: a second name
  // (hard link), so that the rename of the new copy over it is all that remains to do. "" on failure. A copy
  // of the same bytes kept already is not kept twice: its place comes back, with *already set.
  std::string KeepLocal(const std::string& consolePath, const std::string& localFile, const std::string& reason,
                        bool* already = nullptr);
  // As KeepLocal, with a copy of the data where the backup's file system has no second names (FAT, exFAT).
  // On failure *error gets the system's error number of the step that failed.
  std::string KeepLocalOrCopy(const std::string& consolePath, const std::string& localFile, const std::string& reason,
                              int* error = nullptr, bool* already = nullptr);
  // A kept copy of consolePath with the same bytes as `file` (`size` bytes): its place, else "". Compared by
  // content hash: *hash when known (else read from the file, and given back, when a kept copy of that size
  // is there); a kept copy's hash not known yet is read once and noted.
  std::string SameAsKept(const std::string& consolePath, const std::string& file, std::int64_t size,
                         std::string* hash);
  // The bytes of every copy the versions folder holds.
  static std::int64_t HeldBytes(const std::string& backupFolder);
  // Notes a copy already placed at `storedAs` (e.g. the console's copy fetched there).
  void Note(const std::string& consolePath, const std::string& storedAs, const std::string& reason, std::int64_t size,
            const std::string& hash = "");

  // Takes back a version kept moments ago that turned out not to be needed (the copy it made room for never
  // came): its file and its row go.
  void Forget(const std::string& consolePath, const std::string& storedAs);

  // Puts the kept copy `storedAs` back at localFile. The copy there now is kept as a version first (reason
  // "restore", unless the same bytes are kept already); the version itself stays. "" when done, else what went wrong (localFile is then unchanged).
  std::string Restore(const std::string& consolePath, const std::string& storedAs, const std::string& localFile);

  // Removes versions older than `days` days by today's clock; each path's newest stays, newest by the order
  // the copies were kept in, whatever the clock said then. The number of files removed.
  int Prune(int days) const;

  static std::string Stamp(std::int64_t epochSeconds);
  // A run folder's name ("2026-12-24 174250") read back as seconds since the epoch; -1 for any other name.
  static std::int64_t StampTime(const std::string& name);
  static std::string FolderOf(const std::string& backupFolder);  // <backup>\.tessaly\versions

 private:
  std::string backup_;
  StateDb* db_;
  std::string stamp_;
};

}  // namespace tsync

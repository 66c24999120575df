#pragma once
// The rules of every walk through the console's folders (the listing engine's recursive listing, the sync's
// walk): which names of a folder's listing are taken, which subfolders are entered, and how deep. A walk that
// follows these never re-enters a folder, never leaves the folder it started in, and ends on a server that
// shows a link to a folder above as an endless chain of new folders. Console paths as in console_path.h.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace util {

// How many levels below the folder it starts in a walk enters at most. A loop through a link is caught at
// its first repetition (FolderRule::SameAsAbove); this bounds what is left, far beyond any console tree.
inline constexpr int kMaxFolderDepth = 64;

enum class EntryRule {
  Take,
  Dot,          // "." or "..": the folder itself or the one above, left out without a word
  HoldsSlash,   // "x/..", "./", "../a": a name that would re-enter the folder or leave it
  ListedTwice,  // the folder's listing named it before: the first one counts
};

enum class FolderRule {
  Enter,
  Outside,        // not below the folder its walk started in
  ListedAlready,  // the walk has this folder already
  TooDeep,        // more than kMaxFolderDepth levels below the folder its walk started in
  SameAsAbove,    // it lists exactly as a folder it lies in: that folder again (a link); not entered
};

// The reason said for an entry or a folder a rule leaves out; "" for Take, Dot and Enter.
const char* ReasonFor(EntryRule rule);
const char* ReasonFor(FolderRule rule);

// The names of one folder's listing, checked in listing order.
class ListingNames {
 public:
  EntryRule Check(std::string_view name);

 private:
  std::unordered_set<std::string> taken_;
};

// A folder's listing reduced to 64 bits: parts added in order; equal listings give equal fingerprints.
class ListingFingerprint {
 public:
  ListingFingerprint& Add(std::string_view bytes);
  ListingFingerprint& Add(std::int64_t number);
  std::uint64_t Value() const { return hash_; }

 private:
  std::uint64_t hash_ = 1469598103934665603ULL;
};

// The folders of one walk as a tree: the folders it starts in, and every subfolder it entered with the
// folder it was found in. Folder paths end in "/".
class FolderWalk {
 public:
  using Id = std::size_t;
  static constexpr Id kNone = static_cast<Id>(-1);

  // A folder the walk starts in (depth 0). ListedAlready when the walk has it already; id is set on Enter.
  FolderRule Start(const std::string& folder, Id& id);
  // A subfolder found in the listing of `parent`: Enter (id is set), Outside, ListedAlready or TooDeep.
  FolderRule Found(Id parent, const std::string& folder, Id& id);
  // The listing of an entered folder: SameAsAbove when a folder it lies in listed the same, else Enter
  // (its subfolders may be looked at).
  FolderRule Listed(Id id, std::uint64_t fingerprint);

  const std::string& Path(Id id) const { return folders_[id].path; }
  int Depth(Id id) const { return folders_[id].depth; }
  void Clear();

 private:
  struct Folder {
    std::string path;
    int depth = 0;
    Id parent = kNone;
    Id top = kNone;  // the folder the walk started in, above this one
    bool listed = false;
    std::uint64_t fingerprint = 0;
  };
  Id Add(const std::string& folder, int depth, Id parent);

  std::vector<Folder> folders_;
  std::unordered_set<std::string> known_;
};

}  // namespace util

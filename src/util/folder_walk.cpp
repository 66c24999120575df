/*
 * Decides which names and folders a walk over console listings may take. A caller begins with
 * Start, passes each subfolder to Found and reports each listing's fingerprint to Listed before
 * going deeper. FolderWalk keeps the entered folders in a vector whose indexes are the ids, linked
 * to their parents, next to a set of the paths seen.
 */
#include "util/folder_walk.h"

#include "util/messages.h"
#include "util/text.h"

namespace util {

const char* ReasonFor(EntryRule rule) {
  switch (rule) {
    case EntryRule::HoldsSlash: return TS_NOOP("Messages", "the name holds \"/\"");
    case EntryRule::ListedTwice: return TS_NOOP("Messages", "listed twice");
    case EntryRule::Take:
    case EntryRule::Dot: break;
  }
  return "";
}

const char* ReasonFor(FolderRule rule) {
  switch (rule) {
    case FolderRule::Outside: return TS_NOOP("Messages", "outside the listed folder");
    case FolderRule::ListedAlready: return TS_NOOP("Messages", "listed already");
    case FolderRule::TooDeep: return TS_NOOP("Messages", "folders nested too deep");
    case FolderRule::SameAsAbove: return TS_NOOP("Messages", "it lists the same as a folder it lies in; not entered");
    case FolderRule::Enter: break;
  }
  return "";
}

EntryRule ListingNames::Check(std::string_view name) {
  if (name == "." || name == "..") return EntryRule::Dot;
  if (name.find('/') != std::string_view::npos) return EntryRule::HoldsSlash;
  if (!taken_.emplace(name).second) return EntryRule::ListedTwice;
  return EntryRule::Take;
}

ListingFingerprint& ListingFingerprint::Add(std::string_view bytes) {
  // The FNV-1a step: xor the byte, then multiply, so the order of bytes matters.
  for (unsigned char c : bytes) hash_ = (hash_ ^ c) * 1099511628211ULL;
  return Add(static_cast<std::int64_t>(bytes.size()));  // the length ends the part: "ab"+"c" is not "a"+"bc"
}

ListingFingerprint& ListingFingerprint::Add(std::int64_t number) {
  auto bits = static_cast<std::uint64_t>(number);
  // Feeds eight bytes, lowest first, so the value does not depend on the machine's byte order.
  for (int i = 0; i < 8; ++i, bits >>= 8) hash_ = (hash_ ^ (bits & 0xFF)) * 1099511628211ULL;
  return *this;
}

FolderWalk::Id FolderWalk::Add(const std::string& folder, int depth, Id parent) {
  const Id id = folders_.size();
  // A start folder is its own top and others copy their parent's, so Found reaches the start
  // folder in one step.
  folders_.push_back(Folder{folder, depth, parent, parent == kNone ? id : folders_[parent].top, false, 0});
  return id;
}

FolderRule FolderWalk::Start(const std::string& folder, Id& id) {
  if (!known_.insert(folder).second) return FolderRule::ListedAlready;
  id = Add(folder, 0, kNone);
  return FolderRule::Enter;
}

FolderRule FolderWalk::Found(Id parent, const std::string& folder, Id& id) {
  // This reference points into folders_, so it must not be used after Add, which may move the
  // elements.
  const std::string& top = folders_[folders_[parent].top].path;
  // The size test also refuses the start folder itself, which passes the prefix test.
  if (!StartsWith(folder, top) || folder.size() <= top.size()) return FolderRule::Outside;
  // The path is remembered before the depth check, so a folder refused as TooDeep comes back as
  // ListedAlready if found again.
  if (!known_.insert(folder).second) return FolderRule::ListedAlready;
  const int depth = folders_[parent].depth + 1;
  if (depth > kMaxFolderDepth) return FolderRule::TooDeep;
  id = Add(folder, depth, parent);
  return FolderRule::Enter;
}

FolderRule FolderWalk::Listed(Id id, std::uint64_t fingerprint) {
  folders_[id].listed = true;
  folders_[id].fingerprint = fingerprint;
  // Compares with the folders above only, so siblings with equal listings are both entered. If
  // "/a/link/" lists the same as "/a/", the climb meets the equal fingerprint at "/a/" and stops
  // there.
  for (Id up = folders_[id].parent; up != kNone; up = folders_[up].parent)
    if (folders_[up].listed && folders_[up].fingerprint == fingerprint) return FolderRule::SameAsAbove;
  return FolderRule::Enter;
}

// Ids count from 0 again afterwards, so ids handed out earlier must be dropped.
void FolderWalk::Clear() {
  folders_.clear();
  known_.clear();
}

}  // namespace util

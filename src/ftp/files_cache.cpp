/*
 * Records live in numbered slots, and three structures refer to those numbers: the hash table of
 * keys, the folder chains and the live counts used for positions. Adding appends a slot, then
 * links, indexes and counts it; a lookup resolves a key or position to a slot number first.
 * Removal only marks the slot dead, until dead slots outnumber live ones and compaction renumbers
 * the rest. A record pointer handed out earlier survives an add, but not a removal that compacts.
 */
#include "ftp/files_cache.h"

const std::string FilesCache::kEmpty;

const std::string& FilesCache::KeyOf(std::uint32_t slot) const {
  switch (slots_[slot].keyKind) {
    case KeyKind::Path:
      return slots_[slot].rec.path;
    case KeyKind::Own:
      return ownKeys_.at(slot);
    case KeyKind::None:
      break;
  }
  return kEmpty;
}

// Probes linearly from the hash, wrapping with a mask because the table size is a power of two. An
// empty cell ends the search; one is always left, as at most 5/8 of the cells are used.
std::uint32_t FilesCache::FindSlot(std::string_view key) const {
  if (key.empty() || table_.empty()) return kNone;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = util::ExactHash{}(key) & mask;; i = (i + 1) & mask) {
    std::uint32_t s = table_[i];
    if (s == kNone) return kNone;
    if (s != kTomb && util::ExactEqual{}(KeyOf(s), key)) return s;
  }
}

void FilesCache::IndexInsert(std::uint32_t slot, std::size_t hash) {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (table_[i] == kNone || table_[i] == kTomb) {
      // A reused tombstone is already counted in tableUsed_, so only a fresh cell raises it.
      if (table_[i] == kNone) ++tableUsed_;
      table_[i] = slot;
      return;
    }
  }
}

void FilesCache::IndexErase(std::uint32_t slot) {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = util::ExactHash{}(KeyOf(slot)) & mask;; i = (i + 1) & mask) {
    if (table_[i] == kNone) return;
    if (table_[i] == slot) {
      // Marking the cell empty instead would end the probe too early for keys that were placed
      // beyond it.
      table_[i] = kTomb;
      return;
    }
  }
}

// Rehashes into a table at most 5/8 full (tombstones dropped).
void FilesCache::GrowIndex() {
  std::size_t keyed = 0;
  for (std::uint32_t s = 0; s < slots_.size(); ++s)
    if (slots_[s].alive && slots_[s].keyKind != KeyKind::None) ++keyed;
  std::size_t capacity = 16;
  while (capacity * 5 < (keyed + 1) * 8) capacity *= 2;
  table_.assign(capacity, kNone);
  tableUsed_ = 0;
  for (std::uint32_t s = 0; s < slots_.size(); ++s)
    if (slots_[s].alive && slots_[s].keyKind != KeyKind::None) IndexInsert(s, util::ExactHash{}(KeyOf(s)));
}

void FilesCache::Link(std::uint32_t slot) {
  std::string_view parent = ParentOf(slots_[slot].rec.path);
  auto it = folders_.find(parent);
  if (it == folders_.end()) it = folders_.emplace(std::string(parent), Chain{}).first;
  Chain& chain = it->second;
  if (chain.tail == kNone)
    chain.head = slot;
  else
    slots_[chain.tail].next = slot;
  chain.tail = slot;
}

bool FilesCache::Add(CacheRecord value, std::string_view key) {
  std::size_t hash = 0;
  if (!key.empty()) {
    if (FindSlot(key) != kNone) return false;
    hash = util::ExactHash{}(key);
  }
  // The two highest numbers mark empty and deleted table cells, so no slot may have them.
  if (slots_.size() >= kTomb) return false;
  const auto slot = static_cast<std::uint32_t>(slots_.size());
  KeyKind kind = KeyKind::None;
  if (!key.empty()) {
    kind = key == value.path ? KeyKind::Path : KeyKind::Own;
    if (kind == KeyKind::Own) ownKeys_.emplace(slot, std::string(key));
  }
  slots_.push_back(Slot{std::move(value), kNone, kind, true});
  ++live_;
  Link(slot);
  if (kind != KeyKind::None) {
    // With 16 cells the tenth used one still fits (80 > 80 is false) and the eleventh (88 > 80)
    // rebuilds. The first keyed add creates the table here.
    if ((tableUsed_ + 1) * 8 > table_.size() * 5) GrowIndex();  // counts the new slot already
    else IndexInsert(slot, hash);
  }
  // Tree nodes count from 1 and each step adds the lowest set bit: slot 4 raises nodes 5, 6, 8,
  // 16. A slot beyond the capacity leaves the rebuild to the next positional read.
  if (ranksValid_) {
    if (slot + 1 < ranks_.size())
      for (std::size_t j = slot + 1; j < ranks_.size(); j += j & (~j + 1)) ++ranks_[j];
    else
      ranksValid_ = false;
  }
  return true;
}

const CacheRecord* FilesCache::Find(std::string_view key) const {
  std::uint32_t s = FindSlot(key);
  return s == kNone ? nullptr : &slots_[s].rec;
}

CacheRecord* FilesCache::Find(std::string_view key) {
  std::uint32_t s = FindSlot(key);
  return s == kNone ? nullptr : &slots_[s].rec;
}

void FilesCache::Kill(std::uint32_t slot) {
  Slot& s = slots_[slot];
  // Must run while the key is still there, because IndexErase hashes it to find the cell.
  if (s.keyKind != KeyKind::None) IndexErase(slot);
  if (s.keyKind == KeyKind::Own) ownKeys_.erase(slot);
  if (ranksValid_)
    for (std::size_t j = slot + 1; j < ranks_.size(); j += j & (~j + 1)) --ranks_[j];
  s.alive = false;
  s.keyKind = KeyKind::None;
  // The path stays until compaction: the folder chain still runs through this slot.
  s.rec.size = 0;
  --live_;
  ++holes_;
  // With 16 live records the 17th hole compacts. The slots are replaced then, so s must not be
  // used afterwards.
  if (holes_ > live_ && holes_ > 16) Compact();
}

bool FilesCache::Remove(std::string_view key) {
  std::uint32_t s = FindSlot(key);
  if (s == kNone) return false;
  Kill(s);
  return true;
}

void FilesCache::Compact() {
  Slots kept;
  std::unordered_map<std::uint32_t, std::string> keys;
  for (std::uint32_t s = 0; s < slots_.size(); ++s) {
    if (!slots_[s].alive) continue;
    if (slots_[s].keyKind == KeyKind::Own) keys.emplace(static_cast<std::uint32_t>(kept.size()), ownKeys_.at(s));
    kept.push_back(std::move(slots_[s]));
    // The old link is a slot number from before the renumbering; Link sets it anew.
    kept.back().next = kNone;
  }
  slots_ = std::move(kept);
  ownKeys_ = std::move(keys);
  holes_ = 0;
  ranksValid_ = false;
  ranks_.clear();
  folders_.clear();
  // Ascending slots keep each chain in list order.
  for (std::uint32_t s = 0; s < slots_.size(); ++s) Link(s);
  GrowIndex();
}

void FilesCache::Clear() {
  slots_.clear();
  ownKeys_.clear();
  table_.clear();
  table_.shrink_to_fit();
  tableUsed_ = 0;
  folders_.clear();
  ranks_.clear();
  ranksValid_ = false;
  live_ = holes_ = 0;
}

// Fenwick tree of live counts over a capacity that doubles, so appends stay cheap while holes exist.
void FilesCache::BuildRanks() const {
  std::size_t capacity = 16;
  while (capacity < slots_.size() * 2) capacity *= 2;
  ranks_.assign(capacity + 1, 0);
  // One pass is enough: a node's sum is complete when the loop reaches it, and its parent has a
  // higher index.
  for (std::size_t j = 1; j < ranks_.size(); ++j) {
    if (j <= slots_.size() && slots_[j - 1].alive) ranks_[j] += 1;
    std::size_t parent = j + (j & (~j + 1));
    if (parent < ranks_.size()) ranks_[parent] += ranks_[j];
  }
  ranksValid_ = true;
}

std::uint32_t FilesCache::SlotOf(std::size_t position) const {
  if (position < 1 || position > live_) return kNone;
  if (holes_ == 0) return static_cast<std::uint32_t>(position - 1);
  if (!ranksValid_) BuildRanks();
  // Descends to the largest prefix holding fewer than position live slots; its length is the
  // wanted slot number. With slots live, dead, live, live and position 2, only the step of 2 is
  // taken (1 < 2), giving slot 2.
  std::size_t pos = 0;
  std::size_t remaining = position;
  std::size_t step = 1;
  while (step * 2 < ranks_.size()) step *= 2;
  for (; step > 0; step /= 2) {
    std::size_t next = pos + step;
    if (next < ranks_.size() && ranks_[next] < remaining) {
      pos = next;
      remaining -= ranks_[next];
    }
  }
  return static_cast<std::uint32_t>(pos);
}

const CacheRecord* FilesCache::At(std::size_t position) const {
  std::uint32_t s = SlotOf(position);
  return s == kNone ? nullptr : &slots_[s].rec;
}

CacheRecord* FilesCache::At(std::size_t position) {
  std::uint32_t s = SlotOf(position);
  return s == kNone ? nullptr : &slots_[s].rec;
}

// A live record without a key yields a pointer to the empty string; null means the position is out
// of range.
const std::string* FilesCache::KeyAt(std::size_t position) const {
  std::uint32_t s = SlotOf(position);
  return s == kNone ? nullptr : &KeyOf(s);
}

bool FilesCache::RemoveAt(std::size_t position) {
  std::uint32_t s = SlotOf(position);
  if (s == kNone) return false;
  Kill(s);
  return true;
}

std::vector<CacheRecord> FilesCache::Values() const {
  std::vector<CacheRecord> out;
  out.reserve(live_);
  ForEach([&](const CacheRecord& r, const std::string&) { out.push_back(r); });
  return out;
}

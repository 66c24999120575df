#pragma once
// The allfiles cache: the keyed-list operations (ordered, 1-based positions, exact keys as for every list of
// console paths, adding a present key fails) over cache records, plus an index of the records by parent folder so that the replay of
// one folder visits only that folder's records, in list order. Kept compact because a recursive listing puts
// every entry of a console tree here: a record's key is stored once (as its path when the two are equal), the
// key index is an open-addressing table of 32-bit slot numbers, and each folder is one chain of slots.
//
// A record's path decides its folder in the index: change a path by Remove and Add, not through Find().
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/datetime.h"
#include "util/keyed_list.h"

// A cache record of allfiles: (full path, size, modification date, folder flag).
struct CacheRecord {
  std::string path;
  std::int64_t size = 0;
  util::DateTime date;
  bool isFolder = false;
};

class FilesCache {
 public:
  std::size_t Count() const { return live_; }
  bool Empty() const { return live_ == 0; }

  bool Add(CacheRecord value, std::string_view key = {});
  bool Contains(std::string_view key) const { return FindSlot(key) != kNone; }
  const CacheRecord* Find(std::string_view key) const;
  CacheRecord* Find(std::string_view key);
  bool Remove(std::string_view key);

  // 1-based position among the live records.
  const CacheRecord* At(std::size_t position) const;
  CacheRecord* At(std::size_t position);
  const std::string* KeyAt(std::size_t position) const;
  bool RemoveAt(std::size_t position);

  void Clear();

  // In-order walk: f(record, key); the key is "" for a record added without one.
  template <typename F>
  void ForEach(F&& f) const {
    for (std::uint32_t s = 0; s < slots_.size(); ++s)
      if (slots_[s].alive) f(slots_[s].rec, KeyOf(s));
  }
  template <typename F>
  void ForEachUntil(F&& f) const {
    for (std::uint32_t s = 0; s < slots_.size(); ++s)
      if (slots_[s].alive && !f(slots_[s].rec, KeyOf(s))) return;
  }
  std::vector<CacheRecord> Values() const;

  // The records directly inside `folder` (a path ending in "/"; compared exactly), in list order:
  // f(record) returns false to stop. Visits only that folder's records.
  template <typename F>
  void ForEachChild(std::string_view folder, F&& f) const {
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    for (std::uint32_t s = it->second.head; s != kNone; s = slots_[s].next) {
      const Slot& slot = slots_[s];
      if (!slot.alive || ParentOf(slot.rec.path) != folder) continue;
      if (!f(slot.rec)) return;
    }
  }

  // The folder part of a path: up to and including its last "/", "" without one.
  static std::string_view ParentOf(std::string_view path) {
    std::size_t p = path.rfind('/');
    return p == std::string_view::npos ? std::string_view{} : path.substr(0, p + 1);
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  enum class KeyKind : std::uint8_t { None, Path, Own };

  struct Slot {
    CacheRecord rec;
    std::uint32_t next = kNone;  // next slot of the same folder
    KeyKind keyKind = KeyKind::None;
    bool alive = true;
  };
  // Slots in fixed blocks: growing never copies the records or holds two copies at once.
  class Slots {
   public:
    static constexpr std::size_t kBlock = 1024;
    std::size_t size() const { return size_; }
    Slot& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const Slot& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    Slot& back() { return (*this)[size_ - 1]; }
    void push_back(Slot&& slot) {
      if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Slot[]>(kBlock));
      (*this)[size_++] = std::move(slot);
    }
    void clear() {
      blocks_.clear();
      blocks_.shrink_to_fit();
      size_ = 0;
    }

   private:
    std::vector<std::unique_ptr<Slot[]>> blocks_;
    std::size_t size_ = 0;
  };
  struct Chain {
    std::uint32_t head = kNone;
    std::uint32_t tail = kNone;
  };
  struct ExactHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct ExactEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };

  const std::string& KeyOf(std::uint32_t slot) const;
  std::uint32_t FindSlot(std::string_view key) const;
  void IndexInsert(std::uint32_t slot, std::size_t hash);
  void IndexErase(std::uint32_t slot);
  void GrowIndex();
  void Link(std::uint32_t slot);
  void Kill(std::uint32_t slot);
  void Compact();
  std::uint32_t SlotOf(std::size_t position) const;
  void BuildRanks() const;

  Slots slots_;
  // Keys that differ from their record's path, by slot (rare).
  std::unordered_map<std::uint32_t, std::string> ownKeys_;
  // Open addressing over slot numbers: kNone empty, kTomb deleted.
  std::vector<std::uint32_t> table_;
  std::size_t tableUsed_ = 0;  // live + tombstones
  std::unordered_map<std::string, Chain, ExactHash, ExactEqual> folders_;
  // Live counts for positional reads while holes exist (Fenwick tree), rebuilt on demand.
  mutable std::vector<std::uint32_t> ranks_;
  mutable bool ranksValid_ = false;
  static constexpr std::uint32_t kTomb = 0xFFFFFFFEu;
  std::size_t live_ = 0;
  std::size_t holes_ = 0;
  static const std::string kEmpty;
};

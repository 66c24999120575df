#pragma once
// An ordered list of items, each optionally under a text key. Keys compare without regard to (ASCII) letter
// case, or exactly for lists keyed by file names (KeyCase::Exact: Linux names that differ only in letter case
// are different files); positions are 1-based. Adding under a present key fails and keeps the old item; removing or reading a
// missing key fails. Key operations are O(1) on average; removal leaves a hole that positional reads skip in
// O(log n) and that is compacted away once holes outnumber items.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace util {

// Not noexcept on purpose: libstdc++ then keeps each node's hash code, so walking a bucket compares codes
// instead of hashing every key it passes (no larger node: the code fits the allocation's slack).
struct CaseFoldHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    std::size_t h = 1469598103934665603ULL;
    for (char c : s) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u - 'A' + 'a');
      h = (h ^ u) * 1099511628211ULL;
    }
    return h;
  }
};

struct CaseFoldEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  }
};

// Exact keys, hashed the same way (not noexcept either, for the same reason).
struct ExactHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct ExactEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

enum class KeyCase { Fold, Exact };

template <typename T, KeyCase Case = KeyCase::Fold>
class KeyedList {
 public:
  struct Slot {
    T value;
    std::string key;  // empty: no key
    bool alive = true;
  };

  std::size_t Count() const { return live_; }
  bool Empty() const { return live_ == 0; }

  // Appends; false (and nothing added) when the key is present.
  bool Add(T value, std::string_view key = {}) {
    if (!key.empty()) {
      if (index_.find(key) != index_.end()) return false;
      index_.emplace(std::string(key), slots_.size());
    }
    slots_.push_back(Slot{std::move(value), std::string(key), true});
    ++live_;
    if (holes_ > 0) FenwickAdd(slots_.size() - 1, 1);
    return true;
  }

  bool Contains(std::string_view key) const { return index_.find(key) != index_.end(); }

  const T* Find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &slots_[it->second].value;
  }
  T* Find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &slots_[it->second].value;
  }

  bool Remove(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    std::size_t slot = it->second;
    index_.erase(it);
    Kill(slot);
    return true;
  }

  // 1-based position.
  const T* At(std::size_t position) const {
    std::size_t slot = SlotOf(position);
    return slot == npos ? nullptr : &slots_[slot].value;
  }
  T* At(std::size_t position) {
    std::size_t slot = SlotOf(position);
    return slot == npos ? nullptr : &slots_[slot].value;
  }
  const std::string* KeyAt(std::size_t position) const {
    std::size_t slot = SlotOf(position);
    return slot == npos ? nullptr : &slots_[slot].key;
  }

  bool RemoveAt(std::size_t position) {
    std::size_t slot = SlotOf(position);
    if (slot == npos) return false;
    if (!slots_[slot].key.empty()) index_.erase(slots_[slot].key);
    Kill(slot);
    return true;
  }

  void Clear() {
    slots_.clear();
    index_.clear();
    fenwick_.clear();
    live_ = holes_ = 0;
  }

  // In-order walk over the live items: f(value, key).
  template <typename F>
  void ForEach(F&& f) const {
    for (const Slot& s : slots_)
      if (s.alive) f(s.value, s.key);
  }
  // In-order walk that may stop early: f returns false to stop.
  template <typename F>
  void ForEachUntil(F&& f) const {
    for (const Slot& s : slots_)
      if (s.alive && !f(s.value, s.key)) return;
  }

  std::vector<T> Values() const {
    std::vector<T> out;
    out.reserve(live_);
    ForEach([&](const T& v, const std::string&) { out.push_back(v); });
    return out;
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  void Kill(std::size_t slot) {
    if (holes_ == 0) BuildFenwick();
    slots_[slot].alive = false;
    slots_[slot].value = T{};
    --live_;
    ++holes_;
    FenwickAdd(slot, -1);
    if (holes_ > live_ && holes_ > 16) Compact();
  }

  void Compact() {
    std::vector<Slot> kept;
    kept.reserve(live_);
    for (Slot& s : slots_)
      if (s.alive) kept.push_back(std::move(s));
    slots_ = std::move(kept);
    index_.clear();
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (!slots_[i].key.empty()) index_.emplace(slots_[i].key, i);
    holes_ = 0;
    fenwick_.clear();
  }

  // The tree covers a capacity that doubles, so appends while holes exist stay O(log n).
  void BuildFenwick() {
    std::size_t capacity = 16;
    while (capacity < slots_.size() * 2) capacity *= 2;
    fenwick_.assign(capacity + 1, 0);
    for (std::size_t j = 1; j < fenwick_.size(); ++j) {
      if (j <= slots_.size() && slots_[j - 1].alive) fenwick_[j] += 1;
      std::size_t parent = j + (j & (~j + 1));
      if (parent < fenwick_.size()) fenwick_[parent] += fenwick_[j];
    }
  }

  void FenwickAdd(std::size_t slot, long delta) {
    if (slot + 1 >= fenwick_.size()) {
      BuildFenwick();  // counts every live slot, the new one included
      return;
    }
    for (std::size_t j = slot + 1; j < fenwick_.size(); j += j & (~j + 1)) fenwick_[j] += delta;
  }

  std::size_t SlotOf(std::size_t position) const {
    if (position < 1 || position > live_) return npos;
    if (holes_ == 0) return position - 1;
    // Fenwick descent: the smallest slot whose prefix count reaches position.
    std::size_t pos = 0;
    long remaining = static_cast<long>(position);
    std::size_t step = 1;
    while (step * 2 < fenwick_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      std::size_t next = pos + step;
      if (next < fenwick_.size() && fenwick_[next] < remaining) {
        pos = next;
        remaining -= fenwick_[next];
      }
    }
    return pos;  // 0-based slot = (1-based Fenwick index pos+1) - 1
  }

  std::vector<Slot> slots_;
  using Hash = std::conditional_t<Case == KeyCase::Exact, ExactHash, CaseFoldHash>;
  using Equal = std::conditional_t<Case == KeyCase::Exact, ExactEqual, CaseFoldEqual>;
  std::unordered_map<std::string, std::size_t, Hash, Equal> index_;
  std::vector<long> fenwick_;  // live counts, only while holes exist
  std::size_t live_ = 0;
  std::size_t holes_ = 0;
};

// A keyed list whose keys are file or folder paths.
template <typename T>
using PathKeyedList = KeyedList<T, KeyCase::Exact>;

}  // namespace util

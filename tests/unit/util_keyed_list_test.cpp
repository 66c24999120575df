// The keyed list: case-insensitive keys (exact ones for lists of paths), 1-based positions, failing adds and removes, and positional reads
// after many removals checked against a plain vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "util/keyed_list.h"

namespace {

using util::KeyedList;

TEST(KeyedList, KeysIgnoreLetterCase) {
  KeyedList<int> list;
  // The key goes in under one spelling and is then read, added again and removed under others, so
  // each of these calls has to fold case in the same way.
  ASSERT_TRUE(list.Add(1, "/dev_hdd0/Game/"));
  EXPECT_TRUE(list.Contains("/DEV_HDD0/game/"));
  ASSERT_NE(list.Find("/dev_HDD0/GAME/"), nullptr);
  EXPECT_EQ(*list.Find("/dev_HDD0/GAME/"), 1);
  EXPECT_FALSE(list.Add(2, "/DEV_HDD0/GAME/"));
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_TRUE(list.Remove("/dev_hdd0/game/"));
  EXPECT_FALSE(list.Contains("/dev_hdd0/Game/"));
  // Only ASCII letters fold; other bytes compare exactly.
  ASSERT_TRUE(list.Add(3, "\xC3\xA9"));
  // C3 A9 and C3 89 are small and capital E with an acute accent in UTF-8. They differ in a byte
  // outside ASCII, so they stay two keys.
  EXPECT_FALSE(list.Contains("\xC3\x89"));
}

// Lists of file names: "Case.txt" and "case.txt" are two keys, removing one leaves the other.
TEST(KeyedList, PathKeysCompareExactly) {
  util::PathKeyedList<int> list;
  ASSERT_TRUE(list.Add(1, "/dev_hdd0/Case.txt"));
  ASSERT_TRUE(list.Add(2, "/dev_hdd0/case.txt"));
  EXPECT_FALSE(list.Add(3, "/dev_hdd0/case.txt"));
  EXPECT_FALSE(list.Contains("/dev_hdd0/CASE.txt"));
  EXPECT_EQ(*list.Find("/dev_hdd0/Case.txt"), 1);
  EXPECT_EQ(*list.Find("/dev_hdd0/case.txt"), 2);
  EXPECT_TRUE(list.Remove("/dev_hdd0/case.txt"));
  EXPECT_EQ(*list.Find("/dev_hdd0/Case.txt"), 1);
  EXPECT_EQ(list.Count(), 1u);
  // The forty new keys go in behind the one item left, Case.txt. Once the even ones are removed,
  // position 2 is k1, whose value is 1.
  for (int i = 0; i < 40; ++i) list.Add(i, "/k" + std::to_string(i));
  for (int i = 0; i < 40; i += 2) list.Remove("/k" + std::to_string(i));  // positional reads over holes
  EXPECT_EQ(*list.At(2), 1);
  EXPECT_EQ(*list.Find("/k39"), 39);
  EXPECT_FALSE(list.Contains("/K39"));
}

TEST(KeyedList, PositionsAreOneBased) {
  KeyedList<std::string> list;
  list.Add("a", "k1");
  list.Add("b");  // no key
  list.Add("c", "k3");
  // Position 0 and the position past the end both give a null pointer, so a caller has to test the
  // pointer before reading through it.
  EXPECT_EQ(list.At(0), nullptr);
  EXPECT_EQ(*list.At(1), "a");
  EXPECT_EQ(*list.At(2), "b");
  EXPECT_EQ(*list.At(3), "c");
  EXPECT_EQ(list.At(4), nullptr);
  EXPECT_EQ(*list.KeyAt(1), "k1");
  // An item added without a key still takes up a position, and its key reads back as an empty
  // string.
  EXPECT_EQ(*list.KeyAt(2), "");
}

TEST(KeyedList, AddingUnderPresentKeyFailsAndKeepsTheOldItem) {
  KeyedList<std::string> list;
  ASSERT_TRUE(list.Add("old", "Key"));
  EXPECT_FALSE(list.Add("new", "KEY"));
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(*list.Find("key"), "old");
  EXPECT_EQ(*list.At(1), "old");
  // Items without a key never clash.
  EXPECT_TRUE(list.Add("x"));
  EXPECT_TRUE(list.Add("y"));
  EXPECT_EQ(list.Count(), 3u);
}

TEST(KeyedList, RemovingOrReadingMissingFails) {
  KeyedList<int> list;
  EXPECT_FALSE(list.Remove("none"));
  EXPECT_EQ(list.Find("none"), nullptr);
  EXPECT_FALSE(list.RemoveAt(1));
  list.Add(5, "a");
  EXPECT_FALSE(list.Remove("b"));
  EXPECT_FALSE(list.RemoveAt(2));
  EXPECT_TRUE(list.Remove("A"));
  EXPECT_FALSE(list.Remove("a"));
  EXPECT_TRUE(list.Empty());
  // The key is free again after its removal.
  EXPECT_TRUE(list.Add(6, "a"));
  // The new item is at position 1, so the removed one no longer counts as a place.
  EXPECT_EQ(*list.At(1), 6);
}

TEST(KeyedList, ClearEmptiesEverything) {
  KeyedList<int> list;
  for (int i = 0; i < 50; ++i) list.Add(i, "k" + std::to_string(i));
  // Removing k0, k2 and so on up to k38 first means that Clear meets a list with removals behind
  // it, not just a freshly filled one.
  for (int i = 0; i < 20; ++i) list.Remove("k" + std::to_string(i * 2));
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.At(1), nullptr);
  EXPECT_FALSE(list.Contains("k1"));
  // k1 was still in the list before Clear, so this add succeeds only if the keys were dropped
  // along with the items.
  EXPECT_TRUE(list.Add(1, "k1"));
  EXPECT_EQ(*list.At(1), 1);
}

// Random adds (with and without keys, duplicates included), removals by key and by position, and reads, all
// mirrored in a vector; after every step the list must agree with the vector position for position.
TEST(KeyedList, AgreesWithReferenceModelUnderRandomOperations) {
  struct Item {
    int value;
    std::string key;
  };
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  for (unsigned seed : {1u, 2u, 3u}) {
    // Fixed seeds give the same operations on each run, so a failing step number can be reached
    // again.
    std::mt19937 rng(seed);
    KeyedList<int> list;
    std::vector<Item> model;
    int next = 0;
    for (int step = 0; step < 6000; ++step) {
      // Of ten draws, five add, two remove by key, two remove by position and one looks a key up,
      // so the list tends to grow while it is being changed.
      unsigned op = rng() % 10;
      if (op < 5) {
        std::string key;
        // One add in four has no key. The others share 900 numbers in either letter case, so
        // duplicates such as K12 and k12 turn up often.
        if (rng() % 4 != 0) {
          key = "K" + std::to_string(rng() % 900);
          if (rng() % 2) key = lower(key);
        }
        bool present = false;
        for (const Item& it : model)
          if (!key.empty() && lower(it.key) == lower(key)) present = true;
        ASSERT_EQ(list.Add(next, key), !present) << step;
        if (!present) model.push_back({next, key});
        // The number moves on even after a refused add, so a value is never used twice and an item
        // kept by mistake would show.
        ++next;
      } else if (op < 7) {
        std::string key = "k" + std::to_string(rng() % 900);
        auto it = std::find_if(model.begin(), model.end(),
                               [&](const Item& m) { return !m.key.empty() && lower(m.key) == key; });
        ASSERT_EQ(list.Remove(key), it != model.end()) << step;
        if (it != model.end()) model.erase(it);
      } else if (op < 9) {
        // Draws from 1 to size + 2, which includes two positions past the end and keeps the
        // modulus above zero when the model is empty.
        std::size_t pos = 1 + rng() % (model.size() + 2);
        bool inRange = pos <= model.size();
        ASSERT_EQ(list.RemoveAt(pos), inRange) << step;
        if (inRange) model.erase(model.begin() + static_cast<long>(pos - 1));
      } else {
        std::string key = "K" + std::to_string(rng() % 900);
        auto it = std::find_if(model.begin(), model.end(),
                               [&](const Item& m) { return !m.key.empty() && lower(m.key) == lower(key); });
        const int* found = list.Find(key);
        ASSERT_EQ(found != nullptr, it != model.end()) << step;
        if (found) {
          ASSERT_EQ(*found, it->value);
        }
      }
      ASSERT_EQ(list.Count(), model.size());
      // The count is compared on each step. The full walk costs time in proportion to the list, so
      // it runs on every 97th step and on the last 99.
      if (step % 97 == 0 || step > 5900) {
        for (std::size_t i = 0; i < model.size(); ++i) {
          ASSERT_NE(list.At(i + 1), nullptr) << step << " at " << i + 1;
          ASSERT_EQ(*list.At(i + 1), model[i].value) << step << " at " << i + 1;
          // Compared without folding: the list must give back a key in the spelling it was added
          // with.
          ASSERT_EQ(*list.KeyAt(i + 1), model[i].key);
        }
        ASSERT_EQ(list.At(model.size() + 1), nullptr);
        std::vector<int> values = list.Values();
        ASSERT_EQ(values.size(), model.size());
        for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(values[i], model[i].value);
      }
    }
  }
}

TEST(KeyedList, PositionalReadsAfterRemovingEveryOtherOfManyKeys) {
  KeyedList<int> list;
  const int n = 100000;
  for (int i = 0; i < n; ++i) ASSERT_TRUE(list.Add(i, "/dev_hdd0/f" + std::to_string(i)));
  for (int i = 0; i < n; i += 2) ASSERT_TRUE(list.Remove("/DEV_HDD0/F" + std::to_string(i)));
  ASSERT_EQ(list.Count(), static_cast<std::size_t>(n / 2));
  // The odd values are left, so position p holds 2p - 1: position 998 holds 1995. Steps of 997
  // sample the list from end to end.
  for (std::size_t pos = 1; pos <= list.Count(); pos += 997) EXPECT_EQ(*list.At(pos), static_cast<int>(pos * 2 - 1));
  EXPECT_EQ(*list.At(list.Count()), n - 1);
  int walked = 0, last = -1;
  // Starting from -1, below the smallest value, the strict rise shows that the walk keeps the
  // order of adding and visits no item twice.
  list.ForEach([&](const int& v, const std::string&) {
    EXPECT_GT(v, last);
    last = v;
    ++walked;
  });
  EXPECT_EQ(walked, n / 2);
  // Appends after the removals keep their places.
  ASSERT_TRUE(list.Add(-1, "tail"));
  EXPECT_EQ(*list.At(list.Count()), -1);
}

}  // namespace

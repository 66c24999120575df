// The keyed list at 100,000 keys (add, lookup, remove, positional reads after removals) and the wildcard
// matcher on the patterns the program uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/keyed_list.h"
#include "util/wildcard.h"

namespace {

// Times util::KeyedList on 100,000 path-like keys and util::WildcardMatch on a small table of
// texts and patterns. The list benchmarks share one key set, built on first use, and most start
// from a list that Filled makes of it. Probes, positions and removal order are prepared outside
// the timed sections, the random ones from fixed seeds, so repeated runs do the same work.
// DoNotOptimize keeps the compiler from dropping results nobody reads.
constexpr int kKeys = 100000;

// The folder number repeats every 900 keys, but the SAVE number keeps each key distinct: i = 901
// gives BLES01001-SAVE901.
std::vector<std::string> Keys(int n) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    keys.push_back("/dev_hdd0/home/00000001/savedata/BLES0" + std::to_string(1000 + i % 900) + "-SAVE" +
                   std::to_string(i) + "/DATA.BIN");
  return keys;
}

// Built on the first call and kept until exit. Timed code should fetch it before its loop, or the
// first iteration pays for building the keys.
const std::vector<std::string>& SharedKeys() {
  static const std::vector<std::string> keys = Keys(kKeys);
  return keys;
}

util::KeyedList<long> Filled() {
  util::KeyedList<long> list;
  long v = 0;
  for (const auto& k : SharedKeys()) list.Add(v++, k);
  return list;
}

void BM_KeyedListAdd(benchmark::State& state) {
  const auto& keys = SharedKeys();
  for (auto _ : state) {
    // Created inside the loop, so each iteration grows a list from empty and its destruction is
    // timed too; the hash map baseline does the same.
    util::KeyedList<long> list;
    long v = 0;
    for (const auto& k : keys) list.Add(v++, k);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_KeyedListAdd)->Unit(benchmark::kMillisecond);

// For scale: a plain case-sensitive hash map with the same keys.
void BM_BaselineUnorderedMapAdd(benchmark::State& state) {
  const auto& keys = SharedKeys();
  for (auto _ : state) {
    std::unordered_map<std::string, long> map;
    long v = 0;
    for (const auto& k : keys) map.emplace(k, v++);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_BaselineUnorderedMapAdd)->Unit(benchmark::kMillisecond);

void BM_KeyedListLookup(benchmark::State& state) {
  auto list = Filled();
  std::vector<std::string> probes;
  std::mt19937 rng(1);
  for (int i = 0; i < 4096; ++i) {
    std::string k = SharedKeys()[rng() % kKeys];
    // Raises about half of the lower-case letters, so a probe hardly ever equals its stored key
    // byte for byte.
    for (char& c : k)
      if (c >= 'a' && c <= 'z' && rng() % 2) c = static_cast<char>(c - 'a' + 'A');  // other letter case
    probes.push_back(k);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // 4096 is a power of two, so the mask wraps the index without a division: 4095 stays 4095 and
    // 4096 becomes 0.
    benchmark::DoNotOptimize(list.Find(probes[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyedListLookup);

void BM_KeyedListLookupMissing(benchmark::State& state) {
  auto list = Filled();
  std::size_t i = 0;
  // No stored key begins with /dev_hdd0/game/, so every probe misses.
  const std::string base = "/dev_hdd0/game/NPUB30000/USRDIR/missing";
  std::vector<std::string> probes;
  for (int n = 0; n < 4096; ++n) probes.push_back(base + std::to_string(n));
  for (auto _ : state) benchmark::DoNotOptimize(list.Find(probes[i++ & 4095]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyedListLookupMissing);

// Removing every key of a full list, in random order.
void BM_KeyedListRemoveAll(benchmark::State& state) {
  std::vector<std::string> order = SharedKeys();
  std::shuffle(order.begin(), order.end(), std::mt19937(2));
  for (auto _ : state) {
    // Removal empties the list, so each iteration needs a full one; the pause keeps refilling it
    // out of the result.
    state.PauseTiming();
    auto list = Filled();
    state.ResumeTiming();
    for (const auto& k : order) list.Remove(k);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_KeyedListRemoveAll)->Unit(benchmark::kMillisecond);

// Positional reads while holes exist: a third of the keys removed (fewer holes than items, so no compaction).
void BM_KeyedListAtAfterRemovals(benchmark::State& state) {
  auto list = Filled();
  // Removes indexes 0, 3, up to 99,999: 33,334 keys go and 66,666 stay.
  for (int i = 0; i < kKeys; i += 3) list.Remove(SharedKeys()[static_cast<std::size_t>(i)]);
  const std::size_t n = list.Count();
  std::mt19937 rng(3);
  std::vector<std::size_t> positions;
  // At counts from 1, so the remainder 0..n-1 is shifted to 1..n.
  for (int i = 0; i < 4096; ++i) positions.push_back(1 + rng() % n);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(list.At(positions[i++ & 4095]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyedListAtAfterRemovals);

// The sync's walk: read positions 1..Count in order after removals.
void BM_KeyedListOrderedWalkAfterRemovals(benchmark::State& state) {
  auto list = Filled();
  for (int i = 0; i < kKeys; i += 3) list.Remove(SharedKeys()[static_cast<std::size_t>(i)]);
  for (auto _ : state) {
    long sum = 0;
    for (std::size_t p = 1; p <= list.Count(); ++p) sum += *list.At(p);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(list.Count()));
}
BENCHMARK(BM_KeyedListOrderedWalkAfterRemovals)->Unit(benchmark::kMillisecond);

// One matcher case; name becomes the label shown beside the result.
struct WildCase {
  const char* name;
  std::string text;
  std::string pattern;
};

const std::vector<WildCase>& WildCases() {
  static const std::vector<WildCase> cases = {
      {"suffix", "/dev_hdd0/game/BLES01234/USRDIR/EBOOT.BIN", "*.BIN"},
      {"letters", "/dev_hdd0/home/00000001/savedata/", "*[A-Za-z]*"},
      {"title_id", "BLES01234", "[A-Z][A-Z][A-Z][A-Z]#####"},
      {"two_stars_miss", std::string(200, 'a') + "b", "*a*c"},
      {"long_literal", std::string(1000, 'x') + ".PKG", "*.PKG"},
      {"negated", "PARAM.SFO", "[!A-O]ARAM.SF?"},
  };
  return cases;
}

void BM_Wildcard(benchmark::State& state) {
  // The benchmark argument is a plain index into the table, with no range check here.
  const WildCase& c = WildCases()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(c.name);
  for (auto _ : state) benchmark::DoNotOptimize(util::WildcardMatch(c.text, c.pattern));
  state.SetItemsProcessed(state.iterations());
}
// Both ends are included, so 0 to 5 covers the six cases; a case added to the table needs a higher
// upper end to run.
BENCHMARK(BM_Wildcard)->DenseRange(0, 5);

}  // namespace

BENCHMARK_MAIN();

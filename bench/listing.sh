#!/bin/bash
# Runs the listing benchmark (Release build with TESSALY_BENCH=ON) and prints the figures and the ratios to
# the targets: uncached within 1.5x of the ftplib floor, replay at least 1,000,000 entries/s, under 300 heap
# bytes per entry beyond the names.
#   bench/listing.sh [BUILD_DIR]      default: build-bench
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-bench}"
if [ ! -x "$build/bench/listing_bench" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_BENCH=ON -DTESSALY_TESTS=OFF >/dev/null
  cmake --build "$build" --target listing_bench >/dev/null
fi
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$build/bench/listing_bench" --benchmark_min_time=3 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$json" --benchmark_out_format=json
/usr/bin/python3 - "$json" <<'PY'
import json, sys
# Medians of the repetitions.
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
floor = runs["BM_Ftplib"]["entries_per_s"]
uncached = runs["BM_Uncached"]
replay = runs["BM_Replay"]["entries_per_s"]
print()
print("entries                 %d" % uncached["entries"])
print("ftplib floor            %10.0f entries/s" % floor)
print("uncached rdir           %10.0f entries/s   %.2fx the floor's time (target <= 1.5x)"
      % (uncached["entries_per_s"], floor / uncached["entries_per_s"]))
print("cached replay           %10.0f entries/s   (target >= 1,000,000)" % replay)
print("heap peak               %10.1f B/entry, %.1f beyond one copy of the path texts (target < 300)"
      % (uncached["heap_B_per_entry"], uncached["heap_B_per_entry_beyond_names"]))
print("  held at the end:      ftpfiles %.0f, ftpsizes %.0f, allfiles %.0f, allpaths %.0f B/entry"
      % (uncached["ftpfiles_B_per_entry"], uncached["ftpsizes_B_per_entry"], uncached["allfiles_B_per_entry"],
         uncached["allpaths_B_per_entry"]))
print("peak RSS growth         %10.1f B/entry (the process's first listing)" % uncached["maxrss_growth_B_per_entry"])
PY

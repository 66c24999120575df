#!/usr/bin/env bash
# Builds the transfer benchmark (Release) and prints our speed next to the independent clients:
#   one 256 MiB file: throughput ratio against the curl command-line tool (target >= 0.9)
#   2,000 files of 4 KiB in 20 folders: per-file time ratio against Python ftplib (target <= 1.5)
# Usage: bench/transfers.sh [build-dir]   (default build/bench-transfers)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/bench-transfers}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_TESTS=OFF -DTESSALY_BENCH=ON >/dev/null
cmake --build "$build" --target transfer_bench >/dev/null
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$build/bench/transfer_bench" --benchmark_format=console --benchmark_out="$json" --benchmark_out_format=json
/usr/bin/python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ratio(ours, theirs, key):
    a, b = runs[ours].get(key), runs[theirs].get(key)
    return "%.2f" % (a / b) if a and b else "n/a"
print()
print("256 MiB download, throughput vs curl CLI: %sx (>= 0.9)" %
      ratio("LargeDownload_Tessaly", "LargeDownload_CurlCli", "bytes_per_second"))
print("256 MiB upload,   throughput vs curl CLI: %sx (>= 0.9)" %
      ratio("LargeUpload_Tessaly", "LargeUpload_CurlCli", "bytes_per_second"))
print("mget 2,000 x 4 KiB, per-file time vs ftplib: %sx (<= 1.5)" %
      ratio("ManyDownload_Tessaly", "ManyDownload_Ftplib", "per_file_ms"))
print("mput 2,000 x 4 KiB, per-file time vs ftplib STOR: %sx (<= 1.5)" %
      ratio("ManyUpload_Tessaly", "ManyUpload_Ftplib", "per_file_ms"))
print("mput 2,000 x 4 KiB, per-file time vs ftplib with the same commands: %sx" %
      ratio("ManyUpload_Tessaly", "ManyUpload_FtplibSameCommands", "per_file_ms"))
PY

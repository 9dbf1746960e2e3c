#!/bin/sh
# Measures the XML property-list reader and writer against the peer programs
# (libplist, pugixml's bare parse) on the same file, in turns, pinned to one CPU.
#
#   sh bench/run-plist-bench.sh
#
# Settings (environment): BUILD (Release build folder, default build-bench),
# PEERS (folder of libplist-floor.c and pugixml-floor.cpp, default ../shared/bench
# beside the repository), BENCH_PLIST (input; default: made by gen-prefs.py,
# 50 sets x 2000 services, seed 1), ROUNDS (default 2), CPU (default 1),
# OUT (results folder, default /tmp/plist-bench).
# Needs libplist-dev and libbenchmark-dev; installs them when missing.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
BUILD=${BUILD:-$ROOT/build-bench}
PEERS=${PEERS:-$(dirname "$ROOT")/shared/bench}
ROUNDS=${ROUNDS:-2}
CPU=${CPU:-1}
OUT=${OUT:-/tmp/plist-bench}
PIN="taskset -c $CPU"
mkdir -p "$OUT"

missing=""
for package in libplist-dev libbenchmark-dev libpugixml-dev; do
    dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" = 0 ]; then apt-get install -y $missing; else sudo apt-get install -y $missing; fi
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNETPREFS_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target plist_bench
gcc -O2 -o "$OUT/libplist-floor" "$PEERS/libplist-floor.c" -lplist-2.0
g++ -O2 -o "$OUT/pugixml-floor" "$PEERS/pugixml-floor.cpp" -lpugixml

INPUT=${BENCH_PLIST:-/tmp/prefs-large.plist}
[ -s "$INPUT" ] || python3 "$HERE/gen-prefs.py" --sets 50 --services 2000 --seed 1 -o "$INPUT"

round=1
while [ "$round" -le "$ROUNDS" ]; do
    BENCH_PLIST="$INPUT" $PIN "$BUILD/bench/plist_bench" \
        --benchmark_out="$OUT/plist_bench-$round.json" --benchmark_out_format=json >/dev/null
    $PIN "$OUT/libplist-floor" "$INPUT" 9 > "$OUT/libplist-$round.txt"
    $PIN "$OUT/pugixml-floor" "$INPUT" 9 > "$OUT/pugixml-$round.txt"
    round=$((round + 1))
done

# Each figure: the fastest sample (the least disturbed by other work on the
# machine) and the median of the samples, over all rounds.
python3 - "$OUT" "$ROUNDS" <<'SUMMARY'
import json, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
fastest, medians, counters = {}, {}, {}
for r in range(1, rounds + 1):
    for b in json.load(open(f"{out}/plist_bench-{r}.json"))["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"].split("/")[0]
        fastest.setdefault(name, []).append(b["real_time"])
        medians.setdefault(name, []).append(b["real_time"])
        for key in ("file_MB", "tree_MB", "tree_per_file_byte", "parse_peak_rss_MB"):
            if key in b:
                counters[key] = b[key]
    for peer in ("libplist", "pugixml"):
        for line in open(f"{out}/{peer}-{r}.txt"):
            label, fields = line.split()[0], dict(f.split("=") for f in line.split()[1:])
            fastest.setdefault(label, []).append(float(fields["min_ms"]))
            medians.setdefault(label, []).append(float(fields["med_ms"]))
low = {k: min(v) for k, v in fastest.items()}
mid = {k: statistics.median(v) for k, v in medians.items()}
print(f"{'':32s} {'fastest':>9s} {'median':>9s}  (ms)")
for k in sorted(low):
    print(f"{k:32s} {low[k]:9.1f} {mid[k]:9.1f}")
for k, v in counters.items():
    print(f"{k:32s} {v:9.2f}")
print()
def ratio(text, a, b, target):
    print(f"{text:32s} {low[a] / low[b]:5.2f} fastest {mid[a] / mid[b]:5.2f} median  (target {target})")
ratio("parse: libplist / ours", "libplist-from_xml", "BM_Parse", ">= 1.5")
ratio("parse: ours / pugixml in place", "BM_Parse", "pugixml-load_buffer_inplace", "<= 2")
# the same parse inside our process, where it reuses warm heap pages
ratio("parse: ours / pugixml, warm heap", "BM_Parse", "BM_PugixmlInplaceFloor", "for comparison")
ratio("write: libplist / ours", "libplist-to_xml", "BM_Write", ">= 1")
ratio("free / parse (ours)", "BM_Free", "BM_Parse", "<= 1")
print(f"{'tree bytes per file byte':32s} {counters['tree_per_file_byte']:5.2f}  (target <= 6)")
SUMMARY

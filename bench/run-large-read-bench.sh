#!/bin/sh
# modem-traffic on the large preferences file as a whole process, with
# transparent huge pages as the machine has them and turned off for the
# process (bench/thp-off.c), beside libplist's parse of the same file; each
# run's wall time, peak resident memory and minor page faults, in turns.
#
#   sh bench/run-large-read-bench.sh
#
# Settings (environment): BUILD (Release build folder, default build-bench),
# BENCH_PLIST (input; default: made by gen-prefs.py, 50 sets x 2000 services,
# seed 1), ROUNDS (default 15), CPU (default 1), OUT (work folder, default
# /tmp/large-read-bench). Needs libplist-dev; installs it when missing.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
BUILD=${BUILD:-$ROOT/build-bench}
ROUNDS=${ROUNDS:-15}
CPU=${CPU:-1}
OUT=${OUT:-/tmp/large-read-bench}
mkdir -p "$OUT"

if ! dpkg -s libplist-dev >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ]; then apt-get install -y libplist-dev; else sudo apt-get install -y libplist-dev; fi
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j2 --target modem-traffic
cc -O2 -Wall -Wextra -Werror -o "$OUT/thp-off" "$HERE/thp-off.c"
cc -O2 -Wall -Wextra -Werror -o "$OUT/libplist-parse" "$HERE/libplist-parse.c" -lplist-2.0

INPUT=${BENCH_PLIST:-$OUT/prefs-large.plist}
[ -s "$INPUT" ] || python3 "$HERE/gen-prefs.py" --sets 50 --services 2000 --seed 1 -o "$INPUT"
# the tool reads its preferences under a root of its own
mkdir -p "$OUT/root/etc/netprefs"
cp "$INPUT" "$OUT/root/etc/netprefs/preferences.plist"

python3 - "$OUT" "$BUILD/modem-traffic" "$INPUT" "$ROUNDS" "$CPU" <<'MEASURE'
import os, statistics, sys, time
out, tool, plist, rounds, cpu = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
size = os.path.getsize(plist)
page = os.sysconf("SC_PAGE_SIZE")
env = dict(os.environ, NETPREFS_ROOT=f"{out}/root")
cases = {
    "modem-traffic, huge pages as set": [tool],
    "modem-traffic, huge pages off": [f"{out}/thp-off", tool],
    "libplist-parse": [f"{out}/libplist-parse", plist],
}

def run(argv):
    read, write = os.pipe()
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[(os.POSIX_SPAWN_DUP2, write, 1)])
    os.close(write)
    output = b""
    while chunk := os.read(read, 65536):
        output += chunk
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(read)
    if status != 0:
        sys.exit(f"{argv}: exit status {status}")
    return wall * 1e3, usage.ru_maxrss * 1024, usage.ru_minflt, output.decode()

# pinned, as the children are: the CPU they inherit
if cpu >= 0:
    os.sched_setaffinity(0, {cpu})
samples = {name: [] for name in cases}
loads = [open("/proc/loadavg").read().split()[:3]]
for r in range(rounds):
    names = list(cases)
    names = names[r % len(names):] + names[:r % len(names)]  # each takes every turn
    for name in names:
        samples[name].append(run(cases[name]))
loads.append(open("/proc/loadavg").read().split()[:3])

def mb(n): return n / 1e6
print(f"file {mb(size):.1f} MB; {rounds} runs each, in turns; load average before {' '.join(loads[0])}, after {' '.join(loads[1])}")
print(f"{'':36s} {'fastest':>8s} {'median':>8s} {'peak RSS':>9s} {'x file':>6s} {'minor faults':>12s} {'x page':>9s} {'x file':>6s}")
figures = {}
for name, runs in samples.items():
    walls = [s[0] for s in runs]
    rss = statistics.median(s[1] for s in runs)
    faults = statistics.median(s[2] for s in runs)
    figures[name] = (min(walls), statistics.median(walls))
    print(f"{name:36s} {min(walls):8.1f} {statistics.median(walls):8.1f} {mb(rss):7.1f}MB {rss / size:6.2f} "
          f"{faults:12.0f} {mb(faults * page):7.1f}MB {faults * page / size:6.2f}")
parses = [float(s[3].split()[0]) for s in samples["libplist-parse"]]
figures["libplist plist_from_xml"] = (min(parses), statistics.median(parses))
print(f"{'libplist plist_from_xml, in process':36s} {min(parses):8.1f} {statistics.median(parses):8.1f}")
print()
def ratio(text, a, b, target):
    (fa, ma), (fb, mb_) = figures[a], figures[b]
    print(f"{text:52s} {fa / fb:5.2f} fastest {ma / mb_:5.2f} median  (target {target})")
ratio("huge pages off / as set (modem-traffic)", "modem-traffic, huge pages off", "modem-traffic, huge pages as set", "<= 1.3")
ratio("modem-traffic, huge pages off / libplist's parse", "modem-traffic, huge pages off", "libplist plist_from_xml", "<= 0.6")
ratio("modem-traffic, huge pages as set / libplist's parse", "modem-traffic, huge pages as set", "libplist plist_from_xml", "")
MEASURE

#!/usr/bin/env bash
# Paired benchmark runs of this tree against an earlier commit: both builds'
# binaries run one after the other, pinned to one processor, several rounds
# in one sitting, and each benchmark's median, range and new/old ratio are
# printed with the load average before and after. On a machine shared with
# other work the absolute figures move; the ratio from one sitting holds.
#
#   tools/bench-pair.sh [-r ROUNDS] [-c CPU] [-t MIN_TIME] BASE_COMMIT BUILD_DIR BENCH:FILTER[:COUNTER] ...
#
# BASE_COMMIT is checked out in a temporary git worktree beside .deps, its
# benchmarks built there (ccache makes the unchanged files cheap), and the
# worktree removed at the end. BUILD_DIR holds this tree's build. Each
# BENCH:FILTER names a benchmark under bench/ and a --benchmark_filter; a
# COUNTER reports that user counter (per_real_sample, channels_per_core ...)
# instead of items per second. Example:
#
#   tools/bench-pair.sh e760d50 build stream_processor_bench:scalar/ airspy_stream_bench:Stream:per_real_sample
set -euo pipefail

rounds=5
cpu=14
minTime=0.3
while getopts "r:c:t:" opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    c) cpu=$OPTARG ;;
    t) minTime=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
base=${1:?usage: tools/bench-pair.sh [-r ROUNDS] [-c CPU] [-t MIN_TIME] BASE_COMMIT BUILD_DIR BENCH:FILTER[:COUNTER] ...}
newBuild=$(cd "${2:?build directory}" && pwd)
shift 2

root=$(cd "$(dirname "$0")/.." && pwd)
old=$(mktemp -d)
results=$(mktemp)
cleanup() {
  git -C "$root" worktree remove --force "$old/tree" >/dev/null 2>&1 || true
  rm -rf "$old" "$results"
}
trap cleanup EXIT

git -C "$root" worktree add --detach "$old/tree" "$base" >/dev/null
cp -a "$root/.deps" "$old/tree/"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
benches=()
for spec in "$@"; do benches+=("${spec%%:*}"); done
(
  export CCACHE_BASEDIR="$old/tree" CCACHE_NOHASHDIR=1
  cmake -S "$old/tree" -B "$old/tree/build" -G Ninja "${launcher[@]}" >/dev/null
  cmake --build "$old/tree/build" -j 4 --target "${benches[@]}" >/dev/null
)

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for spec in "$@"; do
  IFS=: read -r bench filter counter <<<"$spec"
  for ((r = 0; r < rounds; r++)); do
    for side in old new; do
      bin="$newBuild/bench/$bench"
      [ "$side" = old ] && bin="$old/tree/build/bench/$bench"
      csv=$(mktemp)
      taskset -c "$cpu" "$bin" --benchmark_filter="$filter" --benchmark_min_time="$minTime" \
        --benchmark_out="$csv" --benchmark_out_format=csv >/dev/null 2>&1
      python3 - "$csv" "$side" "${counter:-items_per_second}" >>"$results" <<'PY'
import csv, sys
rows = open(sys.argv[1]).read().splitlines()
start = next(k for k, line in enumerate(rows) if line.startswith("name,"))
for row in csv.DictReader(rows[start:]):
    value = row.get(sys.argv[3]) or ""
    if value:
        print(sys.argv[2], row["name"], sys.argv[3], value)
PY
      rm -f "$csv"
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$results" <<'PY'
import collections, statistics, sys
runs = collections.OrderedDict()
for line in open(sys.argv[1]):
    side, name, counter, value = line.split()
    runs.setdefault((name, counter), {"old": [], "new": []})[side].append(float(value))
def show(v):
    m = statistics.median(v)
    scale, unit = next(((s, u) for s, u in ((1e9, "G"), (1e6, "M"), (1e3, "k"), (1, ""), (1e-3, "m"), (1e-6, "u"))
                        if abs(m) >= s), (1e-9, "n"))
    return f"{m / scale:.4g}{unit} [{min(v) / scale:.4g}-{max(v) / scale:.4g}]"
for (name, counter), v in runs.items():
    if v["old"] and v["new"]:
        ratio = statistics.median(v["new"]) / statistics.median(v["old"])
        print(f"{name}  {counter}  old {show(v['old'])}  new {show(v['new'])}  new/old {ratio:.2f}")
    elif v["new"]:
        print(f"{name}  {counter}  new {show(v['new'])}  (not in the old tree)")
PY

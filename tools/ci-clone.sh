#!/usr/bin/env bash
# Runs the CI gate as a fresh checkout would: clones the committed HEAD of
# this tree into a temporary folder and runs .ci/run there (or the command
# after --), optionally on a few cores while busy loops or a compile load the
# rest. Prints ctest's closing lines and the wall time, keeps the whole log,
# and removes the clone and the load on its way out.
#
#   tools/ci-clone.sh [--cores N] [--load spin|build] [--reuse-deps] [--log FILE] [-- COMMAND...]
#
#   --cores N     the gate runs on cores 0..N-1 (taskset; nproc, and so the
#                 Makefile's JOBS, follows the affinity)
#   --load spin   one busy loop on each of the other cores
#   --load build  a compile of another clone, over and over, on the other cores
#   --reuse-deps  copy this tree's .deps/ into the clone instead of letting it
#                 fetch CivetWeb and PFFFT itself
#   --log FILE    where the log stays (default: a file beside the clone's folder)
#
# Exit status: the gate's.
set -uo pipefail

usage() { sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2; }

cores=""
load=""
reuse=0
log=""
while [ $# -gt 0 ]; do
  case $1 in
    --cores) cores=${2:?--cores needs a number}; shift 2 ;;
    --load) load=${2:?--load needs spin or build}; shift 2 ;;
    --reuse-deps) reuse=1; shift ;;
    --log) log=${2:?--log needs a file}; shift 2 ;;
    --) shift; break ;;
    -h|--help) usage ;;
    *) echo "ci-clone: unknown option $1" >&2; usage ;;
  esac
done
command=("$@")
[ ${#command[@]} -gt 0 ] || command=(.ci/run)

case $load in
  ""|spin|build) ;;
  *) echo "ci-clone: --load is spin or build, not $load" >&2; exit 2 ;;
esac
total=$(nproc --all)
if [ -n "$cores" ]; then
  if ! [ "$cores" -ge 1 ] 2>/dev/null || [ "$cores" -gt "$total" ]; then
    echo "ci-clone: --cores must be 1..$total, not $cores" >&2
    exit 2
  fi
elif [ -n "$load" ]; then
  echo "ci-clone: --load needs --cores (the load runs on the cores the gate does not)" >&2
  exit 2
fi

root=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel) || exit 2
head=$(git -C "$root" rev-parse HEAD) || exit 2
work=$(mktemp -d "${TMPDIR:-/tmp}/ci-clone.XXXXXX") || exit 2
[ -n "$log" ] || log="$work.log"
load_group=""

cleanup() {
  if [ -n "$load_group" ]; then
    kill -TERM -- "-$load_group" 2>/dev/null
    wait "$load_group" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

clone() {  # clone DIR [deps]: HEAD of this tree, checked out detached, with this tree's .deps/ if asked
  git clone --quiet --no-checkout "$root" "$1" && git -C "$1" checkout --quiet --detach "$head" || return 1
  if [ "${2:-}" = deps ] && [ -d "$root/.deps" ]; then cp -a "$root/.deps" "$1/.deps"; fi
}

if ! clone "$work/tree" "$([ "$reuse" = 1 ] && echo deps)"; then
  echo "ci-clone: could not clone $root at $head" >&2
  exit 2
fi

# The other cores, as a list for taskset.
others=""
if [ -n "$cores" ] && [ "$cores" -lt "$total" ]; then others="$cores-$((total - 1))"; fi

start_load() {
  [ -n "$load" ] || return 0
  if [ -z "$others" ]; then
    echo "ci-clone: no cores left for the load"
    return 0
  fi
  if [ "$load" = build ]; then
    if ! clone "$work/load" deps || [ ! -d "$work/load/.deps" ]; then
      echo "ci-clone: the build load needs this tree's .deps/ (run make deps here); spinning instead"
      load=spin
    fi
  fi
  local n=$((total - cores))
  if [ "$load" = spin ]; then
    # shellcheck disable=SC2016
    setsid taskset -c "$others" bash -c 'for ((k = 0; k < $1; k++)); do (while :; do :; done) & done; wait' \
      spin "$n" </dev/null >/dev/null 2>&1 &
  else
    # Compiled without ccache, so that every pass compiles.
    setsid taskset -c "$others" bash -c 'cd "$1" && while :; do
        rm -rf build-load
        cmake -S . -B build-load -G Ninja >/dev/null 2>&1 &&
          CCACHE_DISABLE=1 cmake --build build-load -j "$2" >/dev/null 2>&1
        sleep 1
      done' load "$work/load" "$n" </dev/null >/dev/null 2>&1 &
  fi
  load_group=$!
  echo "ci-clone: load ($load) on cores $others"
}

pin=()
[ -z "$cores" ] || pin=(taskset -c "0-$((cores - 1))")
echo "ci-clone: $head in $work/tree: ${command[*]}${cores:+ on cores 0-$((cores - 1))} (log $log)"
start_load
began=$(date +%s)
(cd "$work/tree" && "${pin[@]}" "${command[@]}") >"$log" 2>&1
status=$?
ended=$(date +%s)

# ctest's closing lines: the count, the failures, the total time.
sed -n '/tests passed, .* failed out of/,$p' "$log" | grep -v '^Errors while running CTest' | sed 's/^/  /'
grep -q 'tests passed, .* failed out of' "$log" || tail -n 20 "$log" | sed 's/^/  /'
seconds=$((ended - began))
echo "ci-clone: exit status $status, wall time $((seconds / 60)) min $((seconds % 60)) s"
exit "$status"

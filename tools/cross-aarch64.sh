#!/usr/bin/env bash
# Builds every source of src/ for 64-bit ARM Linux with Debian's cross
# compiler and the arm64 dependency headers and libraries (multiarch), then
# runs the sample pipeline's, the codec's and the platform's tests for
# aarch64 under qemu's user-mode emulation, in shards side by side.
#
# Nearly all of its time is the compilation: with ccache, objects are keyed
# on paths relative to the tree, so a fresh clone (as CI makes) reuses them.
#
#   tools/cross-aarch64.sh BUILD_DIR [JOBS]
#
# Exits 77 (a skip for CTest) with the reason when the cross compiler or the
# arm64 packages are not installed; tools/deps.sh installs them. Without qemu
# it still builds everything and says that the tests did not run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: tools/cross-aarch64.sh BUILD_DIR [JOBS]}
jobs=${2:-4}

skip() {
  echo "SKIPPED: $*"
  exit 77
}

command -v aarch64-linux-gnu-g++ >/dev/null ||
  skip "no aarch64-linux-gnu-g++ (Debian package g++-aarch64-linux-gnu; tools/deps.sh installs it)"
for pc in libusb-1.0 openssl avahi-client qrcodegencpp; do
  PKG_CONFIG_LIBDIR=/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig pkg-config --exists "$pc" ||
    skip "no arm64 development files for $pc (tools/deps.sh installs them after 'dpkg --add-architecture arm64')"
done

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths inside the tree hashed relative to it: a fresh checkout elsewhere
  # (a CI clone) reuses the objects of earlier ones.
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  "${launcher[@]}" >/dev/null

qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static || true)
suites=(test_core_platform test_core_platform_web_shm test_core_dsp test_codec)
if [ -z "$qemu" ]; then
  cmake --build "$build" -j "$jobs" --target vs_sources
  echo "cross-aarch64: every source of src/ compiled and the program linked for aarch64"
  echo "cross-aarch64: no qemu-aarch64 (Debian package qemu-user): the aarch64 tests did not run"
  exit 0
fi
# One build for the sources and the test programs keeps every job busy to the end.
cmake --build "$build" -j "$jobs" --target vs_sources "${suites[@]}"
echo "cross-aarch64: every source of src/ compiled and the program linked for aarch64"

# Death tests start the test program again with execve, which needs the
# kernel to know the ARM binaries (binfmt_misc); qemu alone cannot do that.
exclude="KernelChoice.EnvironmentIsReadOnceAtFirstUse:KernelChoice.ConcurrentFirstUseAgrees"
cd "$root"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Each suite runs in shards, up to JOBS emulators at once: emulation is slow,
# and one test program alone keeps one processor busy.
shards=$jobs
runs=()
for suite in "${suites[@]}"; do
  for ((k = 0; k < shards; k++)); do
    run="$logs/$suite.$k"
    runs+=("$run")
    (
      GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$k VS_REFERENCE_PYTHON=/usr/bin/python3 \
        "$qemu" "$build/tests/$suite" --gtest_filter="-$exclude" >"$run.out" 2>&1 && code=0 || code=$?
      echo "$code" >"$run.rc"
    ) &
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  done
done
wait
failed=0
for run in "${runs[@]}"; do
  if [ "$(cat "$run.rc")" != 0 ]; then
    echo "cross-aarch64: ${run##*/} (suite.shard) failed under $qemu:"
    cat "$run.out"
    failed=1
  fi
done
for suite in "${suites[@]}"; do
  cat "$logs/$suite".*.out | awk -v suite="$suite" -v qemu="$qemu" -v shards="$shards" '
    /^\[ *PASSED *\] [0-9]+ test/ { passed += $4 }
    /^\[ *SKIPPED *\] [0-9]+ test/ { skipped += $4 }
    END { printf "cross-aarch64: %s under %s: %d passed, %d skipped (%d shards)\n", suite, qemu, passed, skipped, shards }'
done
exit "$failed"

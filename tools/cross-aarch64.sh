#!/usr/bin/env bash
# Builds every source of src/ for 64-bit ARM Linux with Debian's cross
# compiler and the arm64 dependency headers and libraries (multiarch), then
# runs the sample pipeline's, the codec's and the platform's tests for
# aarch64 under qemu's user-mode emulation.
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
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target vs_sources
echo "cross-aarch64: every source of src/ compiled and the program linked for aarch64"

qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static || true)
if [ -z "$qemu" ]; then
  echo "cross-aarch64: no qemu-aarch64 (Debian package qemu-user): the aarch64 tests did not run"
  exit 0
fi

suites=(test_core_platform test_core_platform_web_shm test_core_dsp test_codec)
cmake --build "$build" -j "$jobs" --target "${suites[@]}"
# Death tests start the test program again with execve, which needs the
# kernel to know the ARM binaries (binfmt_misc); qemu alone cannot do that.
exclude="KernelChoice.EnvironmentIsReadOnceAtFirstUse:KernelChoice.ConcurrentFirstUseAgrees"
cd "$root"
failed=0
for suite in "${suites[@]}"; do
  echo "cross-aarch64: $suite under $qemu"
  if out=$(VS_REFERENCE_PYTHON=/usr/bin/python3 "$qemu" "$build/tests/$suite" --gtest_filter="-$exclude" 2>&1); then
    grep -E '^\[ *(PASSED|SKIPPED) *\] [0-9]' <<<"$out" || true
  else
    echo "$out"
    failed=1
  fi
done
exit "$failed"

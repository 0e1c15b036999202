#!/usr/bin/env bash
# Fails when a library of src/ includes a header of a library above it or
# beside it that it must not know: the layers only point down.
#
#   tools/check-layers.sh [SOURCE_DIR]
set -uo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src" || exit 2

# directory | include prefixes it must not use
rules=(
  "core|service/ client/ server/ codec/ sdrdsp/"
  "core/platform|core/api/ core/ipc/ core/dsp/ core/device/"
  "core/api|core/ipc/ core/dsp/ core/device/"
  "core/ipc|core/dsp/ core/device/"
  "core/dsp|core/api/ core/ipc/ core/device/"
  "core/device|core/ipc/"
  "service|client/ server/ codec/ sdrdsp/"
  "client|service/ server/ core/device/ core/dsp/ codec/ sdrdsp/"
  "codec|core/api/ core/ipc/ core/dsp/ core/device/ service/ client/ server/ sdrdsp/"
  "sdrdsp|core/ service/ client/ server/ codec/"
  "server|core/dsp/"
)

failed=0
for rule in "${rules[@]}"; do
  dir=${rule%%|*}
  for prefix in ${rule#*|}; do
    if hits=$(grep -rn --include='*.h' --include='*.cpp' "#include \"$prefix" "$dir"); then
      echo "src/$dir must not include $prefix:"
      sed 's/^/  src\//' <<<"$hits"
      failed=1
    fi
  done
done
[ "$failed" = 0 ] && echo "layers: every include points down"
exit "$failed"

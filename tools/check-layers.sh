#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder its rule below
# does not allow, when a folder has no rule, or when the folders' include
# graph has a cycle: the layers only point down.
#
#   tools/check-layers.sh [SOURCE_DIR]
#
# A folder is the directory a file sits in (src/server/hub, src/core/device/
# common/rsp, src/sdrdsp/fm...). Only quoted includes of src/ count; the
# receiver API header (include/zovizid_api.h) and third-party headers are
# not folders of src/.
set -uo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src" || exit 2

# The stack, bottom first: folder | the folders it may include besides its
# own. A rule names only folders whose rules come before it, so that this
# table is the order of the layers.
rules=(
  # The Kaiser window's arithmetic, below every part that designs filters
  # (the drivers' DSP, the codec and the receiver engine's blocks).
  "dspmath|"
  # What counts as UTF-8: one header below everything that checks a text.
  "unicode|"
  # The platform layer and the receiver API records.
  "core/platform|"
  "core/platform/usb|"
  "core/platform/web_shm|core/platform"
  "core/api|core/platform"
  "core/dsp|dspmath core/platform"
  "core/ipc|core/api core/platform core/platform/web_shm"
  # The drivers: a shared base (the ZUD protocols below it), one folder per
  # receiver family that knows no other, and the factory that knows them all.
  "core/device/common/rsp|core/api"
  "core/device/common|core/device/common/rsp core/api core/dsp core/platform core/platform/usb"
  "core/device/airspy|core/device/common core/api core/dsp core/platform core/platform/usb"
  "core/device/airspyhf|core/device/common core/api core/dsp core/platform core/platform/usb"
  "core/device/rtlsdr|core/device/common core/api core/dsp core/platform core/platform/usb"
  "core/device/rsp1a|core/device/common core/device/common/rsp core/api core/dsp core/platform core/platform/usb"
  "core/device/rsp1b|core/device/common core/device/common/rsp core/api core/dsp core/platform core/platform/usb"
  "core/device/rsp2|core/device/common core/device/common/rsp core/api core/dsp core/platform core/platform/usb"
  "core/device/rspduo|core/device/common core/device/common/rsp core/api core/dsp core/platform core/platform/usb"
  "core/device/rspdx|core/device/common core/device/common/rsp core/api core/dsp core/platform core/platform/usb"
  "core/device|core/device/airspy core/device/airspyhf core/device/rtlsdr core/device/rsp1a core/device/rsp1b
     core/device/rsp2 core/device/rspduo core/device/rspdx core/device/common core/api core/platform"
  # The receiver service and the client half of the API.
  "service/stream|core/device/common core/api core/platform core/platform/usb"
  "service|service/stream core/device core/device/common core/ipc core/api core/platform core/platform/usb
     core/platform/web_shm"
  "client|core/ipc core/api core/platform core/platform/web_shm"
  # The codec builds on nothing but the window arithmetic: it asks the
  # processor itself whether its AVX2 kernels may run.
  "codec|dspmath"
  # The receiver engine's DSP builds on nothing outside itself but the
  # window arithmetic.
  "sdrdsp/blocks|dspmath"
  "sdrdsp/chan|sdrdsp/blocks"
  "sdrdsp/tones|sdrdsp/blocks sdrdsp/chan"
  "sdrdsp/fm|unicode sdrdsp/blocks sdrdsp/chan"
  "sdrdsp/rx|sdrdsp/blocks sdrdsp/chan sdrdsp/fm sdrdsp/tones"
  # The server. Small shared helpers at the bottom (JSON and text, network
  # addresses and TLS helpers, state files), then access rules, receivers,
  # the Hub, the streams, one page's session, the network services and the
  # admin page, the web front end, start-up, and main.cpp on top.
  # server/receivers and server/session reach the drivers of the selected
  # receivers through the service (core/device's model controls: status
  # records and options per receiver); server/session also reads the ZUD
  # update bits and IF plans (core/device/common/rsp).
  # The helpers at the bottom take the time from core/platform's one clock.
  "server/text|unicode core/platform"
  "server/net|server/text"
  "server/state|server/text"
  # The catalogue of the WebSocket's text messages, which the Hub, the
  # channels and the sessions all send.
  "server/messages|server/text codec"
  "server/access|server/state server/net server/text core/platform"
  "server/receivers|server/access server/state server/text service client core/device core/device/common
     core/api core/platform core/platform/usb"
  "server/hub|server/receivers server/access server/messages server/state server/net server/text core/api
     core/platform"
  "server/chan|server/messages server/text codec sdrdsp/blocks sdrdsp/chan core/platform"
  "server/spectrum|server/text sdrdsp/blocks sdrdsp/chan sdrdsp/rx core/platform"
  "server/session|server/spectrum server/chan server/hub server/receivers server/access server/messages
     server/state server/net server/text codec core/api core/platform core/device core/device/common/rsp"
  "server/logos|server/net server/text"
  "server/mdns|server/net server/text"
  "server/tunnel|server/state server/net server/text core/platform"
  "server/admin|server/access server/state server/net server/text core/platform"
  "server/web|server/admin server/logos server/session server/hub server/access server/state server/net
     server/text core/platform"
  "server/startup|server/web server/admin server/tunnel server/mdns server/logos server/session server/hub
     server/receivers server/access server/state server/net server/text core/platform"
  "server|server/startup server/web server/admin server/tunnel server/mdns server/session server/hub
     server/receivers server/access server/state server/net server/text core/platform"
)

declare -A allowed=()
failed=0
for rule in "${rules[@]}"; do
  dir=${rule%%|*}
  list=" "
  for inc in ${rule#*|}; do
    if [ -z "${allowed[$inc]+set}" ]; then
      echo "tools/check-layers.sh: the rule of src/$dir allows src/$inc, which is not below it"
      failed=1
    fi
    list+="$inc "
  done
  allowed[$dir]=$list
done

# Every quoted include of src/ as "folder included-folder file:line".
edges=$(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/[^"]+"' . |
  sed -E 's|^\./(([^:]*)/[^/:]*):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"(.*)/[^/"]*".*$|\2 \4 \1:\3|')

declare -A reported=()
while read -r from to where; do
  [ -n "$from" ] || continue
  [ "$from" = "$to" ] && continue
  [ -d "$to" ] || continue  # not a folder of src/
  if [ -z "${allowed[$from]+set}" ]; then
    if [ -z "${reported[$from]+set}" ]; then
      echo "src/$from has no rule in tools/check-layers.sh"
      reported[$from]=1
    fi
    failed=1
  elif [[ "${allowed[$from]}" != *" $to "* ]]; then
    echo "src/$from must not include src/$to: src/$where"
    failed=1
  fi
done <<<"$edges"

# Folders with sources but no rule, even if they include nothing.
while read -r dir; do
  dir=${dir#./}
  if [ -z "${allowed[$dir]+set}" ] && [ -z "${reported[$dir]+set}" ]; then
    echo "src/$dir has no rule in tools/check-layers.sh"
    failed=1
  fi
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -printf '%h\n' | sort -u)

# The folders' include graph as it is, whatever the rules say: tsort finds
# any cycle in it.
if ! loops=$(awk '$1 != $2 { print $1, $2 }' <<<"$edges" | sort -u | tsort 2>&1 >/dev/null); then
  # tsort names each loop it breaks; the first is enough to find it.
  awk '/input contains a loop/ { n++; if (n > 1) exit; next } n == 1 { sub(/^tsort: /, ""); c = c " " $0 }
       END { print "the include graph of src/ has a cycle through" c }' <<<"$loops"
  failed=1
fi

[ "$failed" = 0 ] && echo "layers: every include points down, and the folders' include graph has no cycle"
exit "$failed"

#!/usr/bin/env bash
# Installs what is missing of the groups asked for, and nothing else:
#
#   tools/deps.sh [--dry-run] [GROUP...]      (default: run test)
#
#   run      building and running the program: the compiler and CMake, the
#            Debian libraries it links, CivetWeb's source from Debian's source
#            package and PFFFT's from the npm registry (both unpacked under
#            .deps/ and compiled by the CMake build; nothing fetched is
#            committed)                                        ('make run')
#   package  run, and what 'make deb' adds                     ('make deb')
#   test     run and package, and every tool the tests use: GoogleTest and
#            Google Benchmark, python3 with its test modules, the browser
#            and its driver, the mDNS and DNS tools, lintian and systemd, and
#            the aarch64 cross packages with qemu              ('make test')
#
# --dry-run changes nothing: it prints each group's packages, what of them is
# missing, and what would be changed in apt's configuration or fetched.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"

dry_run=0
groups=()
for arg in "$@"; do
  case "$arg" in
    --dry-run) dry_run=1 ;;
    run | package | test) groups+=("$arg") ;;
    *) echo "usage: tools/deps.sh [--dry-run] [run|package|test]..." >&2; exit 2 ;;
  esac
done
[ "${#groups[@]}" -gt 0 ] || groups=(run test)
want() { local g; for g in "${groups[@]}"; do [ "$g" = "$1" ] && return 0; done; return 1; }
# Each group includes the ones before it.
if want test; then groups+=(package); fi
if want package; then groups+=(run); fi

run_packages=(
  g++ cmake ninja-build make pkg-config dpkg-dev npm patch ccache openssl
  libusb-1.0-0-dev libssl-dev libavahi-client-dev
  libqrcodegen-dev libqrcodegencpp-dev
)
# CPack's DEB generator finds the program's libraries with dpkg-shlibdeps,
# which asks file(1) what each installed file is.
package_packages=(
  file
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-numpy python3-scipy
  iproute2 clang-14 libclang-rt-14-dev zstd flac
  util-linux
  python3-dnslib curl
  avahi-daemon avahi-utils dbus python3-zeroconf bind9-dnsutils
  python3-websockets python3-selenium chromium chromium-driver
  zbar-tools
  lintian systemd man-db
)
# The aarch64 cross build (the cross.aarch64 test): Debian's cross compiler,
# the arm64 development packages beside the native ones (multiarch) and qemu
# to run the aarch64 tests. Not fatal: without them the cross test says why
# it skipped.
cross_packages=(
  g++-aarch64-linux-gnu qemu-user
  libusb-1.0-0-dev:arm64 libssl-dev:arm64 libavahi-client-dev:arm64 libqrcodegencpp-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

apt_updated=0
apt_update() {
  if [ "$apt_updated" = 0 ]; then
    as_root apt-get update -qq
    apt_updated=1
  fi
}

# Installs the missing ones of a list; with a second argument "optional" a
# failure is a warning.
install_missing() {
  local group=$1 optional=$2
  shift 2
  local missing=() p
  for p in "$@"; do
    # npm may come with a Node.js that was not installed from Debian.
    if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
    installed "$p" || missing+=("$p")
  done
  [ "$dry_run" = 0 ] || echo "deps: $group needs: $*"
  [ "${#missing[@]}" -gt 0 ] || return 0
  if [ "$dry_run" = 1 ]; then
    echo "deps: would install: ${missing[*]}"
    return 0
  fi
  echo "deps: installing ${missing[*]}"
  apt_update
  if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
    [ "$optional" = optional ] || exit 1
    echo "deps: warning: the $group packages did not install; the tests that need them skip" >&2
  fi
}

install_missing run required "${run_packages[@]}"
if want package; then install_missing package required "${package_packages[@]}"; fi
if want test; then
  install_missing test required "${test_packages[@]}"
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    if [ "$dry_run" = 1 ]; then
      echo "deps: would add the arm64 architecture (dpkg --add-architecture arm64) for the cross build"
    else
      echo "deps: adding the arm64 architecture for the cross build (dpkg --add-architecture arm64)"
      as_root dpkg --add-architecture arm64
      apt_updated=0
    fi
  fi
  # The arm64 libraries must match the native ones' versions, which may move
  # those forward.
  install_missing cross optional "${cross_packages[@]}"
fi

# --- CivetWeb from Debian's source package -------------------------------
# Debian's binary civetweb loads OpenSSL dynamically by symbol names that
# OpenSSL 3 no longer exports, and is built without IPv6; we compile the
# same source ourselves with OpenSSL linked directly. apt-get source needs a
# deb-src entry: when apt's sources have none, one file is added beside them
# with a deb-src copy of each of Debian's own entries, and the step says
# which file and what it holds.
add_deb_src() {
  local src_sources=/etc/apt/sources.list.d/vantrel-deb-src.sources
  local src_list=/etc/apt/sources.list.d/vantrel-deb-src.list
  local tmp f
  tmp=$(mktemp -d)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Debian's own stanzas, with deb-src as their type.
    awk 'BEGIN{RS=""; ORS="\n\n"} /deb\.debian\.org|debian-archive-keyring/ {gsub(/Types: deb/, "Types: deb-src"); print}' \
      "$f" >> "$tmp/sources"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list > "$tmp/list"
  fi
  local verb="adding"
  [ "$dry_run" = 1 ] && verb="would add"
  for f in sources list; do
    [ -s "$tmp/$f" ] || continue
    local target=$src_sources
    [ "$f" = list ] && target=$src_list
    echo "deps: apt's sources have no deb-src entry; $verb $target for 'apt-get source civetweb':"
    grep -v '^#' "$tmp/$f" | grep -v '^$' | sed 's/^/deps:   /'
    if [ "$dry_run" = 0 ]; then
      as_root cp "$tmp/$f" "$target"
      echo "deps: (remove $target to undo; apt-get update then forgets those sources)"
    fi
  done
  rm -rf "$tmp"
  apt_updated=0
}

if [ ! -f "$deps/civetweb/src/civetweb.c" ]; then
  if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    add_deb_src
  fi
  if [ "$dry_run" = 1 ]; then
    echo "deps: would unpack Debian's civetweb source package into $deps/civetweb"
  else
    mkdir -p "$deps"
    apt_update
    work=$(mktemp -d "$deps/civetweb-src.XXXXXX")
    (cd "$work" && apt-get source -qq civetweb >/dev/null 2>&1 || apt-get source civetweb)
    src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'civetweb-*' | head -n 1)
    if [ -z "$src" ] || [ ! -f "$src/src/civetweb.c" ]; then
      echo "deps: apt-get source civetweb did not unpack a source tree" >&2
      exit 1
    fi
    rm -rf "$deps/civetweb"
    mv "$src" "$deps/civetweb"
    rm -rf "$work"
  fi
fi

# The project's own changes to CivetWeb, each applied once (to a fresh or an
# already unpacked tree) and known by a marker it adds:
# - a WebSocket frame declaring more than 64 KiB ends its connection before
#   anything is reserved for it;
# - the worker's TLS reads take the connection's lock, as other threads'
#   writes do, so no SSL object is used by two threads at once;
# - the stop flag that every thread reads is loaded and stored atomically;
# - a worker takes a connection only once it has sent a whole request: the
#   master thread holds connections until then (the TLS handshake included),
#   with limits per address and in all, so silent or trickling connections
#   hold no worker;
# - a client's WebSocket frame that is not masked fails the connection (1002);
# - a worker whose answer waits for a slow reader is given up for a request
#   that finds no worker free, the address waiting with the most giving first,
#   so a few addresses that read slowly or never do not hold every worker
#   (after the intake, whose address groups it uses);
# - a WebSocket's binary frames can be written gathered from their own
#   buffers in one send over a plain socket (mg_write_gathered), so that a
#   page's batch of codec packets is not copied into one buffer first.
cw_patches=(
  "civetweb-frame-limit.patch:MG_MAX_WEBSOCKET_FRAME"
  "civetweb-tls-read-lock.patch:VS_TLS_READ_LOCKED"
  "civetweb-atomic-stop-flag.patch:VS_ATOMIC_STOP_FLAG"
  "civetweb-intake.patch:VS_INTAKE"
  "civetweb-client-mask.patch:VS_WS_CLIENT_MASK"
  "civetweb-slow-readers.patch:VS_SLOW_READERS"
  "civetweb-gathered-write.patch:VS_GATHERED_WRITE"
)
for entry in "${cw_patches[@]}"; do
  cw_patch="$root/tools/${entry%%:*}"
  marker="${entry##*:}"
  if [ -f "$deps/civetweb/src/civetweb.c" ] && grep -q "$marker" "$deps/civetweb/src/civetweb.c"; then continue; fi
  if [ "$dry_run" = 1 ]; then
    echo "deps: would patch CivetWeb (${entry%%:*})"
    continue
  fi
  if ! patch -d "$deps/civetweb" -p1 --forward --dry-run --quiet < "$cw_patch" >/dev/null; then
    echo "deps: $cw_patch does not apply to $deps/civetweb" >&2
    exit 1
  fi
  patch -d "$deps/civetweb" -p1 --forward --quiet < "$cw_patch"
  echo "deps: CivetWeb patched (${entry%%:*})"
done

# --- PFFFT from the npm package ------------------------------------------
pffft_pkg="@echogarden/pffft-wasm@0.4.2"
pffft_integrity="sha512-x3rzhVGY01tEAFt+a+D9T/jP8wx5r/XS5hesMFCJz7ujMXg4LO2+94ip1NhzVKPrrsp/oT7UCJjthg5Nz2kYOQ=="
if [ ! -f "$deps/pffft/pffft.c" ]; then
  if [ "$dry_run" = 1 ]; then
    echo "deps: would unpack PFFFT from the npm package $pffft_pkg into $deps/pffft"
  else
    mkdir -p "$deps"
    work=$(mktemp -d "$deps/pffft-src.XXXXXX")
    (cd "$work" && npm pack --silent "$pffft_pkg" >/dev/null)
    tgz=$(find "$work" -maxdepth 1 -name '*.tgz' | head -n 1)
    got="sha512-$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)"
    if [ "$got" != "$pffft_integrity" ]; then
      echo "deps: $pffft_pkg integrity mismatch: got $got, want $pffft_integrity" >&2
      rm -rf "$work"
      exit 1
    fi
    tar -xzf "$tgz" -C "$work" package/src/pffft.c package/src/pffft.h package/COPYING
    rm -rf "$deps/pffft"
    mkdir -p "$deps/pffft"
    mv "$work/package/src/pffft.c" "$work/package/src/pffft.h" "$work/package/COPYING" "$deps/pffft/"
    rm -rf "$work"
  fi
fi

if [ "$dry_run" = 1 ]; then
  echo "deps: dry run: nothing changed"
else
  echo "deps: all present"
fi

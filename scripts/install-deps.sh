#!/usr/bin/env bash
# Installs, as root on Debian 12, every package the build, the tests and the
# Windows cross-build need. Skips what is already there, so a second run is quick.
set -euo pipefail

# dpkg-dev, file, lintian and man-db: the Debian packages (cpack's
# dependency list, their checks); libimage-exiftool-perl reads the version
# resource of paysync.dll back, unzip opens the Windows kit; strace counts
# the benchmarks' round trips to the server; debootstrap makes the Debian 13
# root with Firebird 4 (scripts/fb4root.sh).
native=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev valgrind strace
        clang libclang-rt-14-dev locales
        firebird3.0-server firebird3.0-utils libfbclient2 firebird-dev
        dpkg-dev file lintian man-db debootstrap)
win_recommends=(wine wine32:i386 g++-mingw-w64-i686 fp-compiler libimage-exiftool-perl unzip)
win_plain=(wine32-tools:i386 libfbclient2:i386 gcc-multilib)

missing() {
    local p out=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || out+=("$p")
    done
    echo "${out[@]}"
}

# --check: exit 0 when everything is installed, 1 otherwise (needs no root).
if [ "${1:-}" = --check ]; then
    [ -z "$(missing "${native[@]}" "${win_recommends[@]}" "${win_plain[@]}")" ] &&
        dpkg --print-foreign-architectures | grep -qx i386
    exit
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: run as root (apt-get is needed)" >&2
    exit 1
fi

dpkg --print-foreign-architectures | grep -qx i386 || { dpkg --add-architecture i386; need_update=1; }

want_recommends=$(missing "${native[@]}" "${win_recommends[@]}")
want_plain=$(missing "${win_plain[@]}")
if [ -z "$want_recommends" ] && [ -z "$want_plain" ]; then
    echo "install-deps: everything is installed"
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
[ -z "$want_recommends" ] || apt-get install -y -q $want_recommends
# shellcheck disable=SC2086
[ -z "$want_plain" ] || apt-get install -y -q --no-install-recommends $want_plain

# The packaged server is not used by the tests: they start private instances.
# Stop the one the package may have started so it does not hold port 3050 or
# the shared lock directory.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet firebird3.0 2>/dev/null; then
    systemctl stop firebird3.0 || true
fi
echo "install-deps: done"

#!/usr/bin/env bash
# A Debian 13 root with the Firebird 4 server, tools and client, for running
# the tests against Firebird 4 on a Debian 12 machine. Made once with
# debootstrap from the machine's configured Debian mirror and kept: a second
# "make" finds it ready and does nothing. Programs run in it share the
# machine's network (a server there listens on 127.0.0.1 beside the
# machine's own) and see the machine's /tmp, $TMPDIR and this source tree
# at the same paths, bound in a mount namespace of their own that ends with
# them.
#
#   fb4root.sh make        make the root when it is not ready; print its path
#   fb4root.sh path        print its path (exit 1 when it is not ready)
#   fb4root.sh exec CMD..  run CMD in the root as the same process (its pid
#                          is the caller's: a server run so is stopped by it)
#
# The root is $PAYSYNC_FB4_ROOT, else /var/cache/paysync/fb4root. Making it
# needs root and debootstrap (scripts/install-deps.sh installs it).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
root=${PAYSYNC_FB4_ROOT:-/var/cache/paysync/fb4root}
suite=trixie
# libre2-11 is named since debootstrap does not resolve the virtual package
# (libre2-11-absl20240722) the server and tools depend on.
packages=firebird4.0-server,firebird4.0-utils,libfbclient2,libre2-11

die() { echo "fb4root: $*" >&2; exit 1; }

# Ready: made whole, with the packages named here (a root made for another
# list is made again).
ready() { [ "$(cat "$root/.paysync-ready" 2>/dev/null)" = "$suite $packages" ]; }

# The first Debian archive of the machine's APT sources (deb822 or one-line
# form) that is not the security archive.
mirror() {
    local uri
    uri=$(
        {
            awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }' /etc/apt/sources.list.d/*.sources 2>/dev/null
            awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' \
                /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
        } | grep -v -- '-security' | head -n 1
    ) || true
    [ -n "$uri" ] || die "no Debian mirror in /etc/apt/sources.list*"
    echo "$uri"
}

make_root() {
    if ready; then
        echo "$root"
        return 0
    fi
    [ "$(id -u)" -eq 0 ] || die "making the root needs root"
    command -v debootstrap > /dev/null || die "debootstrap is missing (scripts/install-deps.sh installs it)"
    local url start=$SECONDS
    url=$(mirror)
    # What a broken earlier attempt left is made again from nothing.
    rm -rf "$root"
    mkdir -p "$root"
    echo "fb4root: making $root from $url ($suite)" >&2
    if ! debootstrap --variant=minbase --include="$packages" "$suite" "$root" "$url" > "$root.log" 2>&1; then
        tail -n 30 "$root.log" >&2
        die "debootstrap failed (log: $root.log)"
    fi
    # The packaged server is not used: the tests start their own.
    local bin=$root/usr/lib/firebird/4.0/bin
    [ -x "$bin/firebird" ] && [ -x "$bin/isql-fb" ] || die "the Firebird 4 server or isql is missing in $root"
    echo "fb4root: made in $((SECONDS - start)) s" >&2
    echo "$suite $packages" > "$root/.paysync-ready"
    echo "$root"
}

# Runs "$@" in the root in this process: a private mount namespace, the
# machine's /tmp, $TMPDIR, /proc, /dev and this source tree bound in, then
# chroot.
exec_in_root() {
    ready || die "$root is not made (fb4root.sh make)"
    [ $# -ge 1 ] || die "exec needs a command"
    # shellcheck disable=SC2016
    exec unshare --mount --propagation private bash -c '
        set -e
        root=$1 here=$2 dir=$3 tmp=$4
        shift 4
        mount --rbind /dev "$root/dev"
        mount --rbind /proc "$root/proc"
        mount --bind /tmp "$root/tmp"
        for bound in "$here" "$tmp"; do
            case $bound/ in /tmp/*) continue ;; esac
            mkdir -p "$root$bound"
            mount --bind "$bound" "$root$bound"
        done
        exec chroot "$root" /bin/sh -c '\''cd "$0" 2> /dev/null || cd /; exec "$@"'\'' "$dir" "$@"' \
        fb4root "$root" "$here" "$PWD" "$(cd "${TMPDIR:-/tmp}" 2> /dev/null && pwd || echo /tmp)" "$@"
}

[ $# -ge 1 ] || die "usage: fb4root.sh make | path | exec CMD..."
command=$1
shift
case $command in
    make) make_root ;;
    path) ready && echo "$root" ;;
    exec) exec_in_root "$@" ;;
    *) die "unknown command $command" ;;
esac

#!/usr/bin/env bash
# Builds the Debian packages as the deb preset does (prefix /usr, a release
# build without tests, dpkg-buildflags' hardening) in a folder of its own,
# and checks them: the files of each package (dpkg-deb -c), their control
# fields, the library's symbols file against its exports, the hardening of
# the binaries, paysync.pc, lintian --pedantic with no error or warning,
# and the command of the unpacked packages running on the library unpacked
# beside it.
#
#   DebianPackages.sh SOURCE VERSION
set -euo pipefail
src=$1 version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/paysync-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
export FIREBIRD_LOCK=$work/lock
mkdir -p "$FIREBIRD_LOCK"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
run() { "$@" > "$work/step.log" 2>&1 || { cat "$work/step.log"; echo "FAILED: $*"; exit 1; }; }

run cmake --preset deb -S "$src" -B "$work/build"
run cmake --build "$work/build" -j4
(cd "$work/build" && run cpack -G DEB -B "$work/packages")

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
deb() { echo "$work/packages/$1_${version}_$arch.deb"; }

# package | its files and links (directories left out)
declare -A contents=(
    [libpaysync0]="$lib/libpaysync.so.0 -> libpaysync.so.$version
$lib/libpaysync.so.$version
usr/share/doc/libpaysync0/changelog.gz
usr/share/doc/libpaysync0/copyright"
    [libpaysync-dev]="usr/include/paysync.h
$lib/cmake/paysync/paysyncConfig.cmake
$lib/cmake/paysync/paysyncConfigVersion.cmake
$lib/cmake/paysync/paysyncTargets-relwithdebinfo.cmake
$lib/cmake/paysync/paysyncTargets.cmake
$lib/libpaysync.so -> libpaysync.so.0
$lib/pkgconfig/paysync.pc
usr/share/doc/libpaysync-dev/changelog.gz
usr/share/doc/libpaysync-dev/copyright
usr/share/paysync/paysync.pas"
    [paysync]="usr/bin/paysync
usr/share/doc/paysync/changelog.gz
usr/share/doc/paysync/copyright
usr/share/man/man1/paysync.1.gz"
)
# package | section | what Depends must hold (one per line, in any order)
declare -A sections=([libpaysync0]=libs [libpaysync-dev]=libdevel [paysync]=utils)
declare -A depends=(
    [libpaysync0]="libfbclient2
libc6"
    [libpaysync-dev]="libpaysync0 (= $version)"
    [paysync]="libpaysync0 (= $version)
libfbclient2
libc6"
)

for package in libpaysync0 libpaysync-dev paysync; do
    file=$(deb "$package")
    [ -f "$file" ] || { fail "no package $file"; continue; }
    listed=$(dpkg-deb -c "$file" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print}' | sort)
    want=$(sort <<< "${contents[$package]}")
    [ "$listed" = "$want" ] || fail "$package holds:"$'\n'"$listed"$'\n'"want:"$'\n'"$want"
    [ "$(dpkg-deb -f "$file" Package)" = "$package" ] || fail "$package: Package field $(dpkg-deb -f "$file" Package)"
    [ "$(dpkg-deb -f "$file" Version)" = "$version" ] || fail "$package: Version $(dpkg-deb -f "$file" Version)"
    [ "$(dpkg-deb -f "$file" Section)" = "${sections[$package]}" ] || fail "$package: Section $(dpkg-deb -f "$file" Section)"
    have=$(dpkg-deb -f "$file" Depends | tr ',' '\n' | sed 's/^ *//')
    while read -r dependency; do
        grep -qF -- "$dependency" <<< "$have" || fail "$package: Depends lacks '$dependency': $have"
    done <<< "${depends[$package]}"
    # Only the library has control files besides control and md5sums: its
    # shlibs, its symbols and the ldconfig trigger, the one way ldconfig is
    # run (no maintainer scripts: nothing keeps it in state rc once removed).
    control=$(dpkg-deb -I "$file" | awk '$2 == "bytes," && $4 == "lines" {print ($5 == "*" ? $6 : $5)}' | sort | tr '\n' ' ')
    case $package in
    libpaysync0) want_control="control md5sums shlibs symbols triggers " ;;
    *) want_control="control md5sums " ;;
    esac
    [ "$control" = "$want_control" ] || fail "$package: control files $control, want $want_control"
done
dpkg-deb -I "$(deb libpaysync0)" shlibs | grep -qx "libpaysync 0 libpaysync0 (>= $version)" ||
    fail "shlibs: $(dpkg-deb -I "$(deb libpaysync0)" shlibs)"
[ "$(dpkg-deb -f "$(deb libpaysync0)" Multi-Arch)" = "same" ] ||
    fail "libpaysync0: Multi-Arch '$(dpkg-deb -f "$(deb libpaysync0)" Multi-Arch)', want same"
for package in libpaysync-dev paysync; do
    field=$(dpkg-deb -f "$(deb "$package")" Multi-Arch)
    [ -z "$field" ] || [ "$field" = no ] || fail "$package: Multi-Arch $field"
done
# Each package names what it holds: the command's names its commands.
description=$(dpkg-deb -f "$(deb paysync)" Description)
for command in init check tax decree show audit demo; do
    grep -qw "$command" <<< "$description" || fail "paysync's description lacks $command"
done
zcat "$work/build/debian/changelog.gz" | head -1 | grep -q "^paysync ($version) " ||
    fail "packaging/debian/changelog has no entry for $version at its top"

# Installed into a dpkg root of their own and removed again, the packages
# leave nothing: no state "rc" (a postrm or a configuration file would keep
# one), no file.
root=$work/dpkg-root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless "$@"; }
run dpkg_root -i "$(deb libpaysync0)" "$(deb libpaysync-dev)" "$(deb paysync)"
installed=$(dpkg-query --root="$root" -W -f '${Package} ${db:Status-Abbrev}\n' | sort | tr '\n' '|')
[ "$installed" = "libpaysync-dev ii |libpaysync0 ii |paysync ii |" ] || fail "installed: $installed"
run dpkg_root -r paysync libpaysync-dev libpaysync0
left=$(dpkg-query --root="$root" -W -f '${Package} ${db:Status-Abbrev}\n' 2>/dev/null || true)
[ -z "$left" ] || fail "after removal dpkg still lists: $left"
files=$(find "$root" -path "$root/var" -prune -o -type f -print)
[ -z "$files" ] || fail "after removal files are left: $files"

lintian --pedantic "$work"/packages/*.deb > "$work/lintian.log" 2>&1 || true
if grep -q '^[EW]:' "$work/lintian.log"; then
    fail "lintian --pedantic errors and warnings:"$'\n'"$(grep '^[EW]:' "$work/lintian.log")"
fi

# The packages unpacked into one tree: the command there loads the library
# of that tree and records a payment.
for package in libpaysync0 libpaysync-dev paysync; do
    dpkg-deb -x "$(deb "$package")" "$work/root"
done

# The symbols file lists exactly what the library exports (dpkg-gensymbols
# fails at any symbol added or lost).
mkdir -p "$work/symbols/DEBIAN"
dpkg-deb -e "$(deb libpaysync0)" "$work/symbols/DEBIAN"
mkdir -p "$work/symbols/$lib" && cp -a "$work/root/$lib"/libpaysync.so.* "$work/symbols/$lib/"
dpkg-gensymbols -q -c4 -plibpaysync0 -v"$version" -P"$work/symbols" -e"$work/symbols/$lib/libpaysync.so.$version" \
    -I"$work/symbols/DEBIAN/symbols" -O"$work/symbols.out" > "$work/gensymbols.log" 2>&1 ||
    fail "the symbols file is not the library's exports:"$'\n'"$(cat "$work/gensymbols.log")"

# Hardened as dpkg-buildflags builds: BIND_NOW and RELRO, the stack
# protector and fortified calls in the library and the command.
for binary in "$work/root/$lib/libpaysync.so.$version" "$work/root/usr/bin/paysync"; do
    name=${binary##*/}
    dynamic=$(readelf -d "$binary") segments=$(readelf -lW "$binary") symbols=$(readelf -sW --dyn-syms "$binary")
    grep -q 'FLAGS.*BIND_NOW\|FLAGS_1.*NOW' <<< "$dynamic" || fail "$name is not linked with -z now"
    grep -q GNU_RELRO <<< "$segments" || fail "$name has no RELRO segment"
    grep -q '__stack_chk_fail' <<< "$symbols" || fail "$name has no stack protector"
    grep -q '__[a-z0-9_]*_chk@' <<< "$symbols" || fail "$name calls no fortified function"
done

# pkg-config of /usr: a literal prefix, so that its system folders are
# left out of the flags it gives.
grep -qx 'prefix=/usr' "$work/root/$lib/pkgconfig/paysync.pc" ||
    fail "paysync.pc: $(grep '^prefix=' "$work/root/$lib/pkgconfig/paysync.pc")"
cli=$work/root/usr/bin/paysync
[ "$("$cli" --version)" = "paysync $version" ] || fail "paysync --version: $("$cli" --version)"
db=$work/dms.fdb
run "$cli" init "$db" --sample
LD_DEBUG=files "$cli" tax "$db" --toid 102 --fnum 0000500 --paid-sum 64.00 > "$work/tax.log" 2>&1 ||
    { cat "$work/tax.log"; fail "the unpacked paysync tax"; }
grep -q "file=$work/root/$lib/libpaysync.so.0 .*dynamically loaded" "$work/tax.log" ||
    fail "the unpacked paysync did not load its own library: $(grep 'file=.*libpaysync' "$work/tax.log")"
stored=$(printf 'SET LIST ON;\nSELECT ti_fnum, ti_paidsum FROM TaxInfo WHERE ti_toid = 102;\n' |
    isql-fb -q -user SYSDBA "$db" | sed -e '/^$/d' -e 's/[[:space:]]\+/ /g' | tr '\n' '|')
[ "$stored" = "TI_FNUM 0000500|TI_PAIDSUM 64.00|" ] || fail "tax row 102 read back: $stored"
man -l "$work/root/usr/share/man/man1/paysync.1.gz" 2>&1 > /dev/null | grep . && fail "man reports the page's faults"

[ "$failures" -eq 0 ] || exit 1
echo "Debian packages libpaysync0, libpaysync-dev and paysync $version: contents, fields, symbols, hardening and lintian --pedantic as expected"

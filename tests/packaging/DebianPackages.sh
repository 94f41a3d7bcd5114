#!/usr/bin/env bash
# Builds the Debian packages as the deb preset does (prefix /usr, a release
# build without tests) in a folder of its own, and checks them: the files of
# each package (dpkg-deb -c), their control fields, lintian with no error,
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
    # Only the library has maintainer files: its shlibs and the ldconfig
    # trigger (and CPack's ldconfig scripts).
    control=$(dpkg-deb -I "$file" | awk '$2 == "bytes," && $4 == "lines" {print ($5 == "*" ? $6 : $5)}' | sort | tr '\n' ' ')
    case $package in
    libpaysync0) want_control="control md5sums postinst postrm shlibs triggers " ;;
    *) want_control="control md5sums " ;;
    esac
    [ "$control" = "$want_control" ] || fail "$package: control files $control, want $want_control"
done
dpkg-deb -I "$(deb libpaysync0)" shlibs | grep -qx "libpaysync 0 libpaysync0 (>= $version)" ||
    fail "shlibs: $(dpkg-deb -I "$(deb libpaysync0)" shlibs)"
zcat "$work/build/debian/changelog.gz" | head -1 | grep -q "^paysync ($version) " ||
    fail "packaging/debian/changelog has no entry for $version at its top"

lintian --fail-on error "$work"/packages/*.deb > "$work/lintian.log" 2>&1 || true
if grep -q '^E:' "$work/lintian.log"; then
    fail "lintian errors:"$'\n'"$(grep '^E:' "$work/lintian.log")"
fi

# The packages unpacked into one tree: the command there loads the library
# of that tree and records a payment.
for package in libpaysync0 libpaysync-dev paysync; do
    dpkg-deb -x "$(deb "$package")" "$work/root"
done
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
echo "Debian packages libpaysync0, libpaysync-dev and paysync $version: contents, fields and lintian as expected"

#!/usr/bin/env bash
# Builds the consumer project of tests/consumer one way and runs it on an
# embedded database: its C host pays tax row 101, its C++ host the penal
# decree of document 2001; isql-fb, a second client, reads the rows back.
#
#   Consumer.sh find_package|pkg-config BUILD SOURCE VERSION [CMAKE-ARGS...]
#       against `cmake --install BUILD` into a folder of its own; also
#       checks the installed tree, the installed command, and that
#       find_package refuses another major version
#   Consumer.sh subproject BUILD SOURCE VERSION [CMAKE-ARGS...]
#       with SOURCE added as the consumer's folder `paysync`: only the
#       library is built, in that folder's binary folder; the command when
#       switched on lands there too
# CMAKE-ARGS go to each configuration of the consumer (compilers, flags).
set -euo pipefail
mode=$1 build=$2 src=$3 version=$4
shift 4
cli=$build/paysync

work=$(mktemp -d "${TMPDIR:-/tmp}/paysync-consumer-XXXXXX")
trap 'rm -rf "$work"' EXIT
export FIREBIRD_LOCK=$work/lock
mkdir -p "$FIREBIRD_LOCK"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
run() { "$@" > "$work/step.log" 2>&1 || { cat "$work/step.log"; echo "FAILED: $*"; exit 1; }; }

consumer=$src/tests/consumer
configure=(cmake -S "$consumer" -B "$work/build" -DCMAKE_BUILD_TYPE=Debug "-DPAYSYNC_CONSUMER_MODE=$mode" "$@")
case $mode in
find_package|pkg-config)
    root=$work/root
    run cmake --install "$build" --prefix "$root"
    libdir=$(dirname "$(find "$root" -name libpaysync.so.0 -print -quit)")
    lib=${libdir#"$root"/}
    # The installed tree: the library with its SONAME links, the header,
    # the import unit, the CMake package, paysync.pc, the command and its
    # manual page.
    for file in "$lib/libpaysync.so.$version" include/paysync.h share/paysync/paysync.pas \
                "$lib/cmake/paysync/paysyncConfig.cmake" "$lib/cmake/paysync/paysyncConfigVersion.cmake" \
                "$lib/cmake/paysync/paysyncTargets.cmake" "$lib/pkgconfig/paysync.pc" bin/paysync \
                share/man/man1/paysync.1.gz; do
        [ -f "$root/$file" ] || fail "not installed: $file"
    done
    [ "$(readlink "$libdir/libpaysync.so.0")" = "libpaysync.so.$version" ] || fail "libpaysync.so.0 -> $(readlink "$libdir/libpaysync.so.0")"
    [ "$(readlink "$libdir/libpaysync.so")" = libpaysync.so.0 ] || fail "libpaysync.so -> $(readlink "$libdir/libpaysync.so")"
    soname=$(objdump -p "$libdir/libpaysync.so.$version" | awk '$1 == "SONAME" {print $2}')
    [ "$soname" = libpaysync.so.0 ] || fail "SONAME $soname"
    zcat "$root/share/man/man1/paysync.1.gz" | grep -q "^\.TH PAYSYNC 1 .*\"paysync $version\"" ||
        fail "the manual page does not name version $version"
    if [ "$mode" = find_package ]; then
        configure+=("-DCMAKE_PREFIX_PATH=$root")
        # Another major version is refused by the package's version file.
        next=$(( ${version%%.*} + 1 )).0
        if cmake -S "$consumer" -B "$work/refused" -DPAYSYNC_CONSUMER_MODE=find_package "$@" \
                 "-DCMAKE_PREFIX_PATH=$root" "-DPAYSYNC_CONSUMER_WANTS=$next" > "$work/refused.log" 2>&1; then
            fail "find_package(paysync $next) accepted version $version"
        fi
        grep -q "paysyncConfig.cmake, version: $version" "$work/refused.log" ||
            { cat "$work/refused.log"; fail "find_package(paysync $next) did not say which version it found"; }
    else
        export PKG_CONFIG_PATH=$libdir/pkgconfig
        [ "$(pkg-config --modversion paysync)" = "$version" ] || fail "pkg-config --modversion: $(pkg-config --modversion paysync)"
    fi
    cli=$root/bin/paysync
    ;;
subproject)
    mkdir "$work/consumer"
    cp "$consumer"/* "$work/consumer/"
    ln -s "$src" "$work/consumer/paysync"
    configure[2]=$work/consumer
    ;;
*)
    echo "Consumer.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac

run "${configure[@]}"
run cmake --build "$work/build" -j4

if [ "$mode" = subproject ]; then
    # Everything paysync builds stays in its own binary folder, and of it
    # only the library is built.
    top=$(cd "$work/build" && ls -A | sort | tr '\n' ' ')
    [ "$top" = "CMakeCache.txt CMakeFiles Makefile cmake_install.cmake consumer_c consumer_cpp paysync " ] ||
        fail "the consumer's build folder holds: $top"
    for folder in cli tests bench fuzz schema; do
        [ ! -e "$work/build/paysync/$folder" ] || fail "built as a subproject: paysync/$folder"
    done
    [ -f "$work/build/paysync/library/libpaysync.so.0" ] || fail "no library in paysync/library"
    # The command on request: in paysync's binary folder, beside nothing
    # of the consumer's.
    run cmake "$work/build" -DPAYSYNC_BUILD_CLI=ON
    run cmake --build "$work/build" -j4 --target paysync_cli
    cli=$work/build/paysync/paysync
    [ -x "$cli" ] && [ -f "$cli" ] || fail "no command at paysync/paysync"
    top=$(cd "$work/build" && ls -A | sort | tr '\n' ' ')
    [ "$top" = "CMakeCache.txt CMakeFiles Makefile cmake_install.cmake consumer_c consumer_cpp paysync " ] ||
        fail "with the command, the consumer's build folder holds: $top"
fi

[ "$("$cli" --version)" = "paysync $version" ] || fail "$cli --version: $("$cli" --version)"
db=$work/dms.fdb
run "$cli" init "$db" --sample
run "$work/build/consumer_c" "$db" "$version"
run "$work/build/consumer_cpp" "$db"

rows=$(printf 'SET LIST ON;\nSET TIME ON;\nSELECT ti_fnum, ti_fid, ti_fdate, ti_paidsum, ti_DDS, ti_FallSum FROM TaxInfo WHERE ti_toid = 101;\nSELECT doc_fnum FROM Documents WHERE doc_id = 2001;\nSELECT pdec_paysum, pdec_paydate FROM punitivedecree WHERE pdec_id = 2001;\n' |
    isql-fb -q -user SYSDBA "$db" | sed -e '/^$/d' -e 's/[[:space:]]\+/ /g' | tr '\n' '|')
want='TI_FNUM 0000412|TI_FID 7|TI_FDATE 19-DEC-2025 12:00:00.0000|TI_PAIDSUM 120.00|TI_DDS 20.00|TI_FALLSUM 120.00|DOC_FNUM 0000415/19.12.25|PDEC_PAYSUM 50.00|PDEC_PAYDATE 19-DEC-2025 00:00:00.0000|'
[ "$rows" = "$want" ] || fail "rows read back:"$'\n'"$rows"$'\n'"want:"$'\n'"$want"

if [ "$mode" != subproject ]; then
    # The installed command loads the library of its own installation.
    LD_DEBUG=files "$cli" check "$db" > "$work/check.log" 2>&1 || { cat "$work/check.log"; fail "installed paysync check"; }
    grep -q "file=$libdir/libpaysync.so.0 .*dynamically loaded" "$work/check.log" ||
        fail "the installed paysync did not load $libdir/libpaysync.so.0: $(grep 'file=.*libpaysync' "$work/check.log")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "consumer ($mode): built, paid tax row 101 and penal decree 2001, rows read back"

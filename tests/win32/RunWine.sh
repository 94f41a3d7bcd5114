#!/usr/bin/env bash
# Runs the cash-desk test host under Wine against a private Firebird server:
# once with the stand-in run-time packages and once without, each time on a
# fresh database whose stored rows isql-fb checks afterwards; once where no
# client library can be loaded; and once with the server stopped under a
# started library.
#
#   RunWine.sh BIN_DIR GDS32_DIR SOURCE_DIR
#
# BIN_DIR holds paysync.dll, the stand-ins and CashDesk.exe; GDS32_DIR the
# Winelib client bridge (gds32.dll.so) and its placeholder PE (gds32.dll).
# Everything runs in a folder of its own (fresh WINEPREFIX, WINEARCH=win32),
# removed at the end unless PAYSYNC_KEEP_WINE_RUN is set.
set -euo pipefail

bin=$(cd "$1" && pwd)
gds32=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/paysync-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLPATH=$gds32
# No installer dialogs for components the host does not use.
export WINEDLLOVERRIDES="mscoree,mshtml="

cleanup() {
    local rc=$?
    bash "$source_dir/scripts/fbserver.sh" stop "$work/fb" > /dev/null 2>&1 || true
    # Only the wineserver of our own prefix.
    [ -d "$WINEPREFIX" ] && wineserver -k > /dev/null 2>&1 || true
    if [ -z "${PAYSYNC_KEEP_WINE_RUN:-}" ]; then rm -rf "$work"; else echo "kept $work"; fi
    exit $rc
}
trap cleanup EXIT

fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
failures=0

bash "$source_dir/scripts/fbserver.sh" start "$work/fb" > /dev/null
port=$(cat "$work/fb/port")
password=$(cat "$work/fb/sysdba.password")

# The application folder, as the cash desk has it: the host, the library, the
# host's memory manager and packages, and the client library's placeholder.
mkdir -p "$work/app"
cp "$bin"/*.exe "$bin"/*.dll "$bin"/*.bpl "$work/app/"
cp "$gds32/gds32.dll" "$work/app/"

wineboot -i > "$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }

# The password through the environment, not on a command line.
isql() { ISC_USER=SYSDBA ISC_PASSWORD=$password isql-fb -q "$@"; }

create_database() {
    local db=$1
    # The server's WIN1251 module is not reachable from a private root, so
    # the test databases keep their bytes uninterpreted (NONE); the data here
    # is plain ASCII.
    {
        echo "SET SQL DIALECT 1;"
        echo "CREATE DATABASE '127.0.0.1/$port:$db' USER 'SYSDBA' PASSWORD '$password';"
        cat "$source_dir/schema/paysync.sql" "$source_dir/schema/sample.sql"
        echo "COMMIT;"
    } > "$work/create.sql"
    isql -bail -i "$work/create.sql" > "$work/create.log" 2>&1 || { cat "$work/create.log"; exit 1; }
}

# The value of a one-column, one-row query named V, written "[...]" so that
# blanks and NULLs show.
query() {
    local db=$1 sql=$2
    printf 'SET LIST ON;\n%s\n' "$sql" | isql "127.0.0.1/$port:$db" | sed -e '/^$/d' -e 's/^V  *//'
}

expect() {
    local what=$1 got=$2 want=$3
    [ "$got" = "$want" ] || fail "$what: got '$got', want '$want'"
}

check_database() {
    local db=$1 mode=$2
    # The tax payment: every argument in its column, the flags marked paid,
    # the cancellation switch (garbage above a zero low byte) not taken.
    expect "$mode: tax 101" "$(query "$db" "select '[' || ti_fnum || '|' || ti_fid || '|' || ti_fdate || '|' ||
        ti_paidsum || '|' || ti_DDS || '|' || ti_lihvi || '|' || ti_FallSum || '|' || ti_flags || '|' ||
        coalesce(ti_coment, '<null>') || ']' as V from TaxInfo where ti_toid = 101;")" \
        "[0012345|4711|06-JUL-2009 12:00:00.0000|120.00|20.00|1.50|121.50|1000|<null>]"
    # The roll-up of document 1001: the two receipts, in the server's order,
    # and the sum of the distinct full amounts.
    local totals
    totals=$(query "$db" "select '[' || doc_fnum || '|' || Doc_Price || ']' as V from Documents where doc_id = 1001;")
    case "$totals" in
        "[0012345;0000381|185.50]" | "[0000381;0012345|185.50]") ;;
        *) fail "$mode: document 1001 totals: got '$totals'" ;;
    esac
    # The cancellation: flags 1010, the fiscal columns as they were, and the
    # comment between the two Windows-1251 marks "!!! Анулирана : " and
    # " - Острикс Каса" (shown in hex).
    expect "$mode: tax 103 cancelled" "$(query "$db" "select '[' || ti_fnum || '|' || ti_paidsum || '|' || ti_flags ||
        ']' as V from TaxInfo where ti_toid = 103;")" "[0000381|64.00|1010]"
    expect "$mode: tax 103 comment" "$(query "$db" "select cast(ti_coment as varchar(250) character set octets) as V
        from TaxInfo where ti_toid = 103;")" \
        "21212120C0EDF3EBE8F0E0EDE0203A2070616964206174206465736B2032202D20CEF1F2F0E8EAF120CAE0F1E0"
    # The decree payment: line, sum, date, and the document's receipt.
    expect "$mode: decree 2001" "$(query "$db" "select '[' || cast(pdec_payinfo as varchar(200)) || '|' || pdec_paysum || '|' ||
        pdec_paydate || ']' as V from punitivedecree where pdec_id = 2001;")" \
        "[           778/19.12.25   12.50
|12.50|19-DEC-2025]"
    expect "$mode: document 2001" "$(query "$db" "select '[' || doc_fnum || ']' as V from Documents where doc_id = 2001;")" \
        "[778/19.12.25]"
    # The calls made without a manager touched nothing.
    expect "$mode: tax 102 untouched" "$(query "$db" "select '[' || coalesce(ti_fnum, '<null>') || '|' || ti_flags ||
        ']' as V from TaxInfo where ti_toid = 102;")" "[<null>|0000]"
    expect "$mode: decree 2002 untouched" "$(query "$db" "select '[' || pdec_paysum || ']' as V from punitivedecree
        where pdec_id = 2002;")" "[100.00]"
}

for mode in packages bare; do
    db=$work/fb/db/$mode.fdb
    create_database "$db"
    echo "== CashDesk.exe $mode"
    if ! (cd "$work/app" && PAYSYNC_WINE_DB="127.0.0.1/$port:$db" PAYSYNC_WINE_USER=SYSDBA \
            PAYSYNC_WINE_PASSWORD="$password" wine CashDesk.exe "$mode"); then
        fail "CashDesk.exe $mode"
    fi
    check_database "$db" "$mode"
done

# Where no client library can be found: no placeholder beside the host, no
# Winelib folder.
mkdir -p "$work/app-noclient"
cp "$bin"/*.exe "$bin"/*.dll "$bin"/*.bpl "$work/app-noclient/"
echo "== CashDesk.exe noclient"
if ! (cd "$work/app-noclient" && PAYSYNC_WINE_DB="127.0.0.1/$port:$work/fb/db/packages.fdb" \
        PAYSYNC_WINE_USER=SYSDBA PAYSYNC_WINE_PASSWORD="$password" WINEDLLPATH= wine CashDesk.exe noclient); then
    fail "CashDesk.exe noclient"
fi

# The server goes away under a started library; last, as it stops the server.
mkdir -p "$work/signal"
echo "== CashDesk.exe serverloss"
(cd "$work/app" && PAYSYNC_WINE_DB="127.0.0.1/$port:$work/fb/db/packages.fdb" PAYSYNC_WINE_USER=SYSDBA \
    PAYSYNC_WINE_PASSWORD="$password" PAYSYNC_WINE_SIGNAL="Z:${work//\//\\}\\signal" \
    wine CashDesk.exe serverloss) &
host=$!
for _ in $(seq 1 600); do
    [ -e "$work/signal/ready" ] || ! kill -0 "$host" 2> /dev/null && break
    sleep 0.1
done
bash "$source_dir/scripts/fbserver.sh" stop "$work/fb" > /dev/null
touch "$work/signal/go"
wait "$host" || fail "CashDesk.exe serverloss"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all passed"

#!/usr/bin/env bash
# Runs the cash-desk test host under Wine against a private Firebird server:
# once with the stand-in run-time packages and once without, each time on a
# fresh dialect-1 WIN1251 database whose stored bytes isql-fb checks
# afterwards; once where no client library can be loaded; and once with the
# server stopped under a started library.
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

# The password through the environment, not on a command line; WIN1251 as
# the document-management system's own clients connect, unless CHARSET says
# otherwise.
isql() { ISC_USER=SYSDBA ISC_PASSWORD=$password isql-fb -q -ch "${CHARSET:-WIN1251}" "$@"; }

# The comment of the paid tax 103, "Платено на каса 2" in Windows-1251:
# the cancellation must keep its bytes.
comment_103=$(printf '\xCF\xEB\xE0\xF2\xE5\xED\xEE \xED\xE0 \xEA\xE0\xF1\xE0 2')

create_database() {
    local db=$1
    # Dialect 1 and WIN1251, as the document-management database is.
    {
        echo "SET SQL DIALECT 1;"
        echo "CREATE DATABASE '127.0.0.1/$port:$db' USER 'SYSDBA' PASSWORD '$password' DEFAULT CHARACTER SET WIN1251;"
        cat "$source_dir/schema/paysync.sql" "$source_dir/schema/sample.sql"
        echo "UPDATE TaxInfo SET ti_coment = '$comment_103' WHERE ti_toid = 103;"
        echo "COMMIT;"
    } > "$work/create.sql"
    isql -bail -i "$work/create.sql" > "$work/create.log" 2>&1 || { cat "$work/create.log"; exit 1; }
}

# The value of a one-column, one-row query named V, written "[...]" so that
# blanks and NULLs show; a third argument is the connection's character set.
query() {
    local db=$1 sql=$2
    printf 'SET LIST ON;\n%s\n' "$sql" | CHARSET=${3:-} isql "127.0.0.1/$port:$db" | sed -e '/^$/d' -e 's/^V  *//'
}

expect() {
    local what=$1 got=$2 want=$3
    [ "$got" = "$want" ] || fail "$what: got '$got', want '$want'"
}

check_database() {
    local db=$1 mode=$2
    expect "$mode: dialect and character set" "$(query "$db" "select '[' || m.mon\$sql_dialect || '|' ||
        trim(d.rdb\$character_set_name) || ']' as V from mon\$database m cross join rdb\$database d;")" "[1|WIN1251]"
    # The tax payment: every argument in its column, the flags marked paid,
    # the cancellation switch (garbage above a zero low byte) not taken.
    # The receipt "№0012345" is shown in hex: its first byte is above 127.
    expect "$mode: tax 101" "$(query "$db" "select '[' || ti_fid || '|' || ti_fdate || '|' ||
        ti_paidsum || '|' || ti_DDS || '|' || ti_lihvi || '|' || ti_FallSum || '|' || ti_flags || '|' ||
        coalesce(ti_coment, '<null>') || ']' as V from TaxInfo where ti_toid = 101;")" \
        "[4711|06-JUL-2009 12:00:00.0000|120.00|20.00|1.50|121.50|1000|<null>]"
    expect "$mode: tax 101 receipt" "$(query "$db" "select cast(ti_fnum as varchar(30) character set octets) as V
        from TaxInfo where ti_toid = 101;")" "B930303132333435"
    # The roll-up of document 1001: the two receipts, in the server's order
    # (in hex: "№0012345" and "0000381"), and the sum of the distinct full
    # amounts.
    expect "$mode: document 1001 sum" "$(query "$db" "select '[' || Doc_Price || ']' as V from Documents
        where doc_id = 1001;")" "[185.50]"
    local receipts
    receipts=$(query "$db" "select cast(doc_fnum as varchar(50) character set octets) as V from Documents
        where doc_id = 1001;")
    case "$receipts" in
        B9303031323334353B30303030333831 | 303030303338313BB930303132333435) ;;
        *) fail "$mode: document 1001 receipts: got '$receipts'" ;;
    esac
    # The cancellation: flags 1010, the fiscal columns as they were, and the
    # comment "Платено на каса 2" between the two marks "!!! Анулирана : "
    # and " - Острикс Каса", every byte as the Windows-1251 text has it
    # (shown in hex).
    expect "$mode: tax 103 cancelled" "$(query "$db" "select '[' || ti_fnum || '|' || ti_paidsum || '|' || ti_flags ||
        ']' as V from TaxInfo where ti_toid = 103;")" "[0000381|64.00|1010]"
    expect "$mode: tax 103 comment" "$(query "$db" "select cast(ti_coment as varchar(250) character set octets) as V
        from TaxInfo where ti_toid = 103;")" \
        "21212120C0EDF3EBE8F0E0EDE0203A20CFEBE0F2E5EDEE20EDE020EAE0F1E02032202D20CEF1F2F0E8EAF120CAE0F1E0"
    # The server reads those bytes as the Cyrillic text they are: a UTF-8
    # client gets it converted.
    expect "$mode: tax 103 comment in UTF-8" "$(query "$db" "select '[' || ti_coment || ']' as V from TaxInfo
        where ti_toid = 103;" UTF8)" "[!!! Анулирана : Платено на каса 2 - Острикс Каса]"
    # The decree payment of the receipt "№778": sum, date, the line (in hex:
    # the receipt right-aligned in 14 places, the day, the amount, a line
    # end) and the document's receipt.
    expect "$mode: decree 2001" "$(query "$db" "select '[' || pdec_paysum || '|' || pdec_paydate || ']' as V
        from punitivedecree where pdec_id = 2001;")" "[12.50|19-DEC-2025]"
    expect "$mode: decree 2001 line" "$(query "$db" "select cast(pdec_payinfo as varchar(200) character set octets) as V
        from punitivedecree where pdec_id = 2001;")" \
        "20202020202020202020B93737382F31392E31322E323520202031322E35300A"
    expect "$mode: document 2001" "$(query "$db" "select cast(doc_fnum as varchar(50) character set octets) as V
        from Documents where doc_id = 2001;")" "B93737382F31392E31322E3235"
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

# A decree payment whose commit reaches the server while its answer is
# lost: the host talks to the server through the commit relay (built here
# for Linux from the test support's relay), which the host arms at the
# decree's last statement; the library reads the rows back and confirms.
# The server's database stays open through the holder, as the Linux tests
# keep it.
mkdir -p "$work/relay"
c++ -std=c++20 -O1 -pthread -I "$source_dir" -o "$work/relay/paysync_commit_relay" \
    "$source_dir/tests/support/CommitRelay.cpp" "$source_dir/tests/win32/RelayMain.cpp"
cut_db=$work/fb/db/commitcut.fdb
create_database "$cut_db"
"$work/relay/paysync_commit_relay" "$port" "$work/relay" > "$work/relay/relay.log" 2>&1 &
relay=$!
for _ in $(seq 1 100); do [ -e "$work/relay/port" ] && break; sleep 0.05; done
relay_port=$(cat "$work/relay/port")
# One other attachment for the length of the case: isql reading a fifo
# that stays open until the case is done.
mkfifo "$work/relay/holder"
isql "127.0.0.1/$port:$cut_db" < "$work/relay/holder" > /dev/null 2>&1 &
holder=$!
exec 9> "$work/relay/holder"
echo "select 1 from rdb\$database;" >&9
echo "== CashDesk.exe commitcut"
if ! (cd "$work/app" && PAYSYNC_WINE_DB="127.0.0.1/$relay_port:$cut_db" PAYSYNC_WINE_USER=SYSDBA \
        PAYSYNC_WINE_PASSWORD="$password" PAYSYNC_WINE_SIGNAL="Z:${work//\//\\}\\relay" wine CashDesk.exe commitcut); then
    fail "CashDesk.exe commitcut"
fi
touch "$work/relay/stop"
wait "$relay" || fail "commit relay"
grep -q ' 1 cuts' "$work/relay/relay.log" || fail "commit relay: $(cat "$work/relay/relay.log")"
exec 9>&-
wait "$holder" || true
# Stored once: the line, the sum and the receipt, as an uncut payment.
expect "commitcut: decree 2001" "$(query "$cut_db" "select '[' || pdec_paysum || '|' || pdec_paydate || ']' as V
    from punitivedecree where pdec_id = 2001;")" "[12.50|19-DEC-2025]"
expect "commitcut: decree 2001 line" "$(query "$cut_db" "select cast(pdec_payinfo as varchar(200) character set octets)
    as V from punitivedecree where pdec_id = 2001;")" "20202020202020202020203737382F31392E31322E323520202031322E35300A"
expect "commitcut: document 2001" "$(query "$cut_db" "select '[' || doc_fnum || ']' as V from Documents
    where doc_id = 2001;")" "[778/19.12.25]"

# ---- Waits inside the call's bounds, through the DLL: the host tells
# "ready", the server is frozen (SIGSTOP) and the host goes on; once the
# host has checked, the server goes on and the host frees the manager.
frozen_case() {
    local kind=$1 connect=$2 call=$3 folder=$work/frozen-$1
    mkdir -p "$folder"
    echo "== CashDesk.exe frozen $kind"
    (cd "$work/app" && PAYSYNC_WINE_DB="127.0.0.1/$port:$work/fb/db/packages.fdb" PAYSYNC_WINE_USER=SYSDBA \
        PAYSYNC_WINE_PASSWORD="$password" PAYSYNC_WINE_SIGNAL="Z:${folder//\//\\}" \
        PAYSYNC_CONNECT_TIMEOUT=$connect PAYSYNC_CALL_TIMEOUT=$call wine CashDesk.exe frozen "$kind") &
    local host=$! server
    server=$(cat "$work/fb/firebird.pid")
    for _ in $(seq 1 600); do
        [ -e "$folder/ready" ] || ! kill -0 "$host" 2> /dev/null && break
        sleep 0.1
    done
    kill -STOP "$server"
    touch "$folder/go"
    for _ in $(seq 1 600); do
        [ -e "$folder/checked" ] || ! kill -0 "$host" 2> /dev/null && break
        sleep 0.1
    done
    kill -CONT "$server"
    touch "$folder/thawed"
    wait "$host" || fail "CashDesk.exe frozen $kind"
}
frozen_case testdb 1 3
frozen_case connect 10 2
frozen_case turn 1 3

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

#!/usr/bin/env bash
# Runs the cash-desk test host under Wine against a private Firebird server:
# once with the stand-in run-time packages and once without, each time on a
# fresh dialect-1 WIN1251 database whose stored bytes isql-fb checks
# afterwards; once where no client library can be loaded; once with a commit
# whose answer is lost and one that is dropped while another desk pays the
# same; once with the server frozen, killed and started again (also during
# a commit), the attachment deleted and the database shut down at points of
# the host's calls under time bounds the host sets at run time, and with two
# host threads paying at once; and once with the server stopped under a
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
        # A penal decree's document without its decree row: its payment fails.
        echo "INSERT INTO Documents (doc_id, doc_plugid, doc_fnum) VALUES (2003, 3, 'kept');"
        # A tax row that another desk holds while the host runs.
        echo "INSERT INTO TaxInfo (ti_toid, ti_flags) VALUES (105, '0000');"
        # A penal decree whose payment information takes no more lines.
        echo "INSERT INTO Documents (doc_id, doc_plugid, doc_fnum) VALUES (2004, 3, 'full');"
        echo "INSERT INTO punitivedecree (pdec_id, pdec_number, pdec_payinfo) VALUES (2004, 'NP-full',"
        echo "    CAST(LPAD('', 32000, 'x') AS BLOB SUB_TYPE TEXT) || LPAD('', 32000, 'x') || LPAD('', 1600, 'x'));"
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
    # The outcome cases wrote nothing.
    expect "$mode: document 2003 untouched" "$(query "$db" "select '[' || doc_fnum || ']' as V from Documents
        where doc_id = 2003;")" "[kept]"
    expect "$mode: decree 2004 untouched" "$(query "$db" "select '[' || d.doc_fnum || '|' ||
        char_length(p.pdec_payinfo) || ']' as V from Documents d join punitivedecree p on p.pdec_id = d.doc_id
        where d.doc_id = 2004;")" "[full|65600]"
    expect "$mode: tax 105 untouched" "$(query "$db" "select '[' || coalesce(ti_fnum, '<null>') || '|' ||
        coalesce(ti_coment, '<null>') || ']' as V from TaxInfo where ti_toid = 105;")" "[<null>|<null>]"
}

for mode in packages bare; do
    db=$work/fb/db/$mode.fdb
    create_database "$db"
    # Another desk holds tax 105 for the length of the run (an isql session
    # reading a fifo): its update is in, once a no-wait update of the row
    # from a third session is refused.
    mkfifo "$work/hold-$mode"
    isql "127.0.0.1/$port:$db" < "$work/hold-$mode" > /dev/null 2>&1 &
    hold=$!
    exec 8> "$work/hold-$mode"
    echo "update TaxInfo set ti_coment = 'desk 2' where ti_toid = 105;" >&8
    held=0
    for _ in $(seq 1 100); do
        if ! printf 'SET TRANSACTION NO WAIT;\nupdate TaxInfo set ti_coment = ti_coment where ti_toid = 105;\nrollback;\n' |
                isql -bail "127.0.0.1/$port:$db" > /dev/null 2>&1; then
            held=1
            break
        fi
        sleep 0.05
    done
    [ "$held" = 1 ] || fail "$mode: tax 105 was not held by the other desk"
    echo "== CashDesk.exe $mode"
    if ! (cd "$work/app" && PAYSYNC_WINE_DB="127.0.0.1/$port:$db" PAYSYNC_WINE_USER=SYSDBA \
            PAYSYNC_WINE_PASSWORD="$password" wine CashDesk.exe "$mode"); then
        fail "CashDesk.exe $mode"
    fi
    echo "rollback;" >&8
    exec 8>&-
    wait "$hold" || true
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

# The host asks for each harm through a request file in its signal folder,
# which serve_requests answers, on the database harm_db.
serve_requests() {
    local dir=$1 request name pid
    while [ ! -e "$dir/stop" ]; do
        for request in "$dir"/*.req; do
            [ -e "$request" ] || continue
            name=$(basename "$request" .req)
            rm -f "$request"
            pid=$(cat "$work/fb/firebird.pid" 2> /dev/null || true)
            case $name in
                freeze) kill -STOP "$pid" ;;
                freezelater) (sleep 0.8 && kill -STOP "$pid") & ;;
                thaw) kill -CONT "$pid" ;;
                kill) kill -KILL "$pid" ;;
                killlater) (sleep 0.8 && kill -KILL "$pid") & ;;
                # Started again once the killed server's process is gone
                # (a zombie at most), which fbserver.sh start asks for.
                killstartlater)
                    (sleep 0.8 && kill -KILL "$pid" &&
                        for _ in $(seq 1 200); do
                            { [ ! -e "/proc/$pid" ] || [ "$(awk '{print $3}' "/proc/$pid/stat" 2> /dev/null)" = Z ]; } &&
                                break
                            sleep 0.01
                        done &&
                        bash "$source_dir/scripts/fbserver.sh" start "$work/fb" "$port" > /dev/null) & ;;
                start) bash "$source_dir/scripts/fbserver.sh" start "$work/fb" "$port" > /dev/null ;;
                detach) echo "delete from mon\$attachments where mon\$attachment_id <> current_connection;" |
                    isql "127.0.0.1/$port:$harm_db" > /dev/null 2>&1 ;;
                shutdown) ISC_USER=SYSDBA ISC_PASSWORD=$password gfix -shut full -force 0 "127.0.0.1/$port:$harm_db" ;;
                online) ISC_USER=SYSDBA ISC_PASSWORD=$password gfix -online normal "127.0.0.1/$port:$harm_db" ;;
                # Another desk's payment: the statements the host wrote,
                # committed.
                race) { cat "$dir/race.sql"; echo "commit;"; } |
                    isql -bail "127.0.0.1/$port:$harm_db" > "$dir/race.log" 2>&1 || echo "race: $(cat "$dir/race.log")" ;;
                *) echo "serve_requests: unknown request $name" ;;
            esac
            touch "$dir/$name.done"
        done
        sleep 0.02
    done
}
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
# Then two desks with identical lines (CashDesk.c, RunIdenticalLines): the
# second payment's commit is dropped, and the driver pays the same decree
# with the same statements ("race") before its read-back goes on.
harm_db=$cut_db
serve_requests "$work/relay" &
cut_server=$!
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
wait "$cut_server" || true
grep -q ' 2 cuts' "$work/relay/relay.log" || fail "commit relay: $(cat "$work/relay/relay.log")"
exec 9>&-
wait "$holder" || true
# Stored once: the line, the sum and the receipt, as an uncut payment.
expect "commitcut: decree 2001" "$(query "$cut_db" "select '[' || pdec_paysum || '|' || pdec_paydate || ']' as V
    from punitivedecree where pdec_id = 2001;")" "[12.50|19-DEC-2025]"
expect "commitcut: decree 2001 line" "$(query "$cut_db" "select cast(pdec_payinfo as varchar(200) character set octets)
    as V from punitivedecree where pdec_id = 2001;")" "20202020202020202020203737382F31392E31322E323520202031322E35300A"
expect "commitcut: document 2001" "$(query "$cut_db" "select '[' || doc_fnum || ']' as V from Documents
    where doc_id = 2001;")" "[778/19.12.25]"
# The identical lines: the other desk's payment once, the dropped one not
# beside it.
expect "commitcut: decree 2002 paid once" "$(query "$cut_db" "select '[' || pdec_paysum || ']' as V
    from punitivedecree where pdec_id = 2002;")" "[112.50]"
expect "commitcut: decree 2002 lines" "$(query "$cut_db" "select cast(pdec_payinfo as varchar(200) character set octets)
    as V from punitivedecree where pdec_id = 2002;")" \
    "$(printf '%10s4471/01.12.25  100.00\n%11s779/19.12.25   12.50\n' '' '' | od -An -tx1 | tr -d ' \n' | tr a-f A-F)"
expect "commitcut: document 2002" "$(query "$cut_db" "select '[' || doc_fnum || ']' as V from Documents
    where doc_id = 2002;")" "[4471/01.12.25;779/19.12.25]"

# The time bounds, set by the host through SetEnvironmentVariable; the
# server killed and started again; two host threads; the server killed
# during a commit and started again or left down; the attachment deleted
# and the database shut down during a call (CashDesk.c, "bounds"). The
# commits of taxes 115, 118 and 120 take the server 2.5 s (a commit
# trigger), so that a freeze or a kill 0.8 s after the last statement falls
# inside the commit.
bounds_db=$work/fb/db/bounds.fdb
create_database "$bounds_db"
{
    for id in 111 112 113 114 115 116 117 118 119 120 121; do
        echo "INSERT INTO TaxInfo (ti_toid, ti_docid, ti_taxcode, ti_name, ti_duesum, ti_duedate, ti_flags)
            VALUES ($id, 1001, '442900', 'Fee $id', 10.00, '30.06.2025', '0000');"
    done
    echo "SET TERM ^ ;"
    echo "CREATE TRIGGER taxinfo_slow FOR TaxInfo AFTER UPDATE AS BEGIN
        IF (new.ti_toid IN (115, 118, 120)) THEN rdb\$set_context('USER_TRANSACTION', 'SLOW_COMMIT', '1'); END^"
    echo "CREATE TRIGGER slow_commit ON TRANSACTION COMMIT AS DECLARE VARIABLE deadline TIMESTAMP; BEGIN
        IF (rdb\$get_context('USER_TRANSACTION', 'SLOW_COMMIT') = '1') THEN BEGIN
            deadline = CAST('now' AS TIMESTAMP) + 2.5 / 86400;
            WHILE (CAST('now' AS TIMESTAMP) < deadline) DO BEGIN END END END^"
    echo "SET TERM ; ^"
    echo "COMMIT;"
} > "$work/bounds.sql"
isql -bail "127.0.0.1/$port:$bounds_db" -i "$work/bounds.sql" > "$work/bounds.log" 2>&1 || { cat "$work/bounds.log"; exit 1; }
mkdir -p "$work/bounds"
harm_db=$bounds_db
serve_requests "$work/bounds" &
server=$!
echo "== CashDesk.exe bounds"
if ! (cd "$work/app" && PAYSYNC_WINE_DB="127.0.0.1/$port:$bounds_db" PAYSYNC_WINE_USER=SYSDBA \
        PAYSYNC_WINE_PASSWORD="$password" PAYSYNC_WINE_SIGNAL="Z:${work//\//\\}\\bounds" \
        wine CashDesk.exe bounds); then
    fail "CashDesk.exe bounds"
fi
touch "$work/bounds/stop"
wait "$server" || true
kill -CONT "$(cat "$work/fb/firebird.pid")" 2> /dev/null || true
bounds_row() {
    query "$bounds_db" "select '[' || coalesce(ti_fnum, '<null>') || '|' || coalesce(ti_paidsum, '<null>') || '|' ||
        ti_flags || ']' as V from TaxInfo where ti_toid = $1;"
}
# The cut and the killed payments stored nothing; the others once, whole.
expect "bounds: tax 111 (cut at its statement)" "$(bounds_row 111)" "[<null>|<null>|0000]"
for id in 112 113 114 116 117 119 121; do
    expect "bounds: tax $id" "$(bounds_row "$id")" "[P$id|10.00|1000]"
done
# Killed 0.8 s into a commit of 2.5 s: never stored.
for id in 118 120; do
    expect "bounds: tax $id (killed during its commit)" "$(bounds_row "$id")" "[<null>|<null>|0000]"
done
case "$(bounds_row 115)" in
    "[<null>|<null>|0000]" | "[P115|10.00|1000]") ;;
    *) fail "bounds: tax 115 (cut during its commit) neither whole nor untouched: $(bounds_row 115)" ;;
esac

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

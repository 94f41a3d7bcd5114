#!/usr/bin/env bash
# The Windows DLL under Wine against the Linux library, on the same private
# server over TCP: tax payments (without the roll-up) and payment calls
# refused before any database work (no InitSyncDLL). The two sides take
# turns in blocks, the first side changing every round, after one untimed
# block each; each side times its own loop, so Wine's start is not counted.
# The Windows side is the cash-desk test host (tests/win32/windows,
# "bench" mode) calling paysync.dll through the register convention with
# long strings of borlndmm.dll, and freeing each raised object; the Linux
# side is paysync_bench_callcost on libpaysync.so, reading and releasing
# each refusal's message. Writes the table to OUT/results.md.
#
#   bench/dll-wine.sh [--rounds N] [--payments N] [--refused N] [--out DIR]
#
#   --rounds N    blocks per side and kind (default 5)
#   --payments N  payments per block (default 200)
#   --refused N   refused calls per block (default 20000)
#   --out DIR     default build/bench-results/dll-wine-<UTC time>
#   --dll FILE    another paysync.dll in place of the built one (an earlier
#                 build, to compare)
#
# Builds the release preset's paysync_bench_callcost and the win32 preset.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

rounds=5 payments=200 refused=20000 out="" dll=""
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift ;;
        --payments) payments=$2; shift ;;
        --refused) refused=$2; shift ;;
        --out) out=$2; shift ;;
        --dll) dll=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift ;;
        *) echo "dll-wine.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done

(cd "$root" && cmake --preset release > /dev/null && cmake --build --preset release -j 8 --target paysync_bench_callcost > /dev/null &&
    cmake --preset win32 > /dev/null && cmake --build --preset win32 -j 8 > /dev/null)
linux=$root/build/release/bench/paysync_bench_callcost
win=$root/build/win32/bin
gds32=$root/build/win32/tests/win32/gds32

[ -n "$out" ] || out=$root/build/bench-results/dll-wine-$(date -u +%Y%m%dT%H%M%SZ)
rm -rf "$out"
mkdir -p "$out/app" "$out/lock"
out=$(cd "$out" && pwd)
results=$out/results.md
export FIREBIRD_LOCK=$out/lock
export WINEPREFIX=$out/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLPATH=$gds32 WINEDLLOVERRIDES="mscoree,mshtml="

cleanup() {
    bash "$root/scripts/fbserver.sh" stop "$out/server" > /dev/null 2>&1 || true
    [ -d "$WINEPREFIX" ] && wineserver -k > /dev/null 2>&1 || true
}
trap cleanup EXIT

read -r _ port _ pid < <(bash "$root/scripts/fbserver.sh" start "$out/server")
password=$(cat "$out/server/sysdba.password")
export PAYSYNC_BENCH_PASSWORD=$password
echo "== private server on port $port, pid $pid" >&2

# A dialect-1 WIN1251 database as the cash desk has, with unpaid taxes
# 100000 on for both sides.
db=$out/server/db/bench.fdb
taxes=$(((rounds + 1) * payments * 2 + 10))
{
    echo "SET SQL DIALECT 1;"
    echo "CREATE DATABASE '127.0.0.1/$port:$db' USER 'SYSDBA' PASSWORD '$password' DEFAULT CHARACTER SET WIN1251;"
    cat "$root/schema/paysync.sql" "$root/schema/sample.sql"
    echo "SET TERM ^ ;"
    echo "EXECUTE BLOCK AS DECLARE VARIABLE i INTEGER = 100000; BEGIN
        WHILE (i < 100000 + $taxes) DO BEGIN
            INSERT INTO TaxInfo (ti_toid, ti_docid, ti_taxcode, ti_name, ti_duesum, ti_duedate, ti_flags)
                VALUES (:i, 1001, '442900', 'Bench fee', 10.00, '30.06.2025', '0000');
            i = i + 1; END END^"
    echo "SET TERM ; ^"
    echo "COMMIT;"
} > "$out/create.sql"
ISC_USER=SYSDBA ISC_PASSWORD=$password isql-fb -q -ch WIN1251 -bail -i "$out/create.sql" > "$out/create.log" 2>&1 ||
    { cat "$out/create.log"; exit 1; }
name=127.0.0.1/$port:$db

cp "$win"/*.exe "$win"/*.dll "$win"/*.bpl "$gds32/gds32.dll" "$out/app/"
[ -z "$dll" ] || cp "$dll" "$out/app/paysync.dll"
wineboot -i > "$out/wineboot.log" 2>&1 || { cat "$out/wineboot.log"; exit 1; }

next=100000
# side kind count: sets took to the seconds of the timed loop. The output
# of every run goes to OUT/runs.log.
run() {
    local side=$1 kind=$2 count=$3 args line status=0
    if [ "$kind" = tax ]; then args="tax $next $count"; next=$((next + count)); else args="refused $count"; fi
    if [ "$side" = linux ]; then
        [ "$kind" = tax ] && args="tax $name $((next - count)) $count"
        "$linux" $args > "$out/run.out" 2>&1 || status=$?
    else
        (cd "$out/app" && PAYSYNC_WINE_DB=$name PAYSYNC_WINE_USER=SYSDBA PAYSYNC_WINE_PASSWORD=$password \
            wine CashDesk.exe bench $args) > "$out/run.out" 2>&1 || status=$?
    fi
    { echo "== $side $args: status $status"; cat "$out/run.out"; } >> "$out/runs.log"
    line=$(tr -d '\r' < "$out/run.out" | tail -n 1)
    set -- $line
    if [ "$status" -ne 0 ] || [ "${1:-}" != "$kind" ] || [ "${2:-}" != "$count" ]; then
        echo "dll-wine.sh: $side $kind failed:" >&2
        cat "$out/run.out" >&2
        exit 1
    fi
    took=$3
}

{
    echo "# The DLL under Wine against the Linux library ($(date -u '+%Y-%m-%d %H:%M UTC'))"
    echo
    echo "paysync.dll: ${dll:-$win/paysync.dll}."
    echo
    echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $(wine --version); Firebird $(dpkg-query -W -f '${Version}' firebird3.0-server 2>/dev/null || echo '?'), one private server over TCP."
    echo
    echo "| kind | round | Linux | DLL under Wine | Wine / Linux |"
    echo "|---|---|---|---|---|"
} > "$results"

for kind in tax refused; do
    count=$payments
    [ "$kind" = tax ] || count=$refused
    run linux "$kind" $((count / 10))
    run wine "$kind" $((count / 10))
    : > "$out/$kind.ratios"
    for round in $(seq 1 "$rounds"); do
        if [ $((round % 2)) -eq 1 ]; then
            run linux "$kind" "$count"; l=$took
            run wine "$kind" "$count"; w=$took
        else
            run wine "$kind" "$count"; w=$took
            run linux "$kind" "$count"; l=$took
        fi
        if [ "$kind" = tax ]; then
            # payments per second; the ratio of the rates
            awk -v k="$kind" -v r="$round" -v n="$count" -v l="$l" -v w="$w" 'BEGIN {
                printf "| tax, payments/s | %d | %.1f | %.1f | %.3f |\n", r, n / l, n / w, l / w }' >> "$results"
            awk -v l="$l" -v w="$w" 'BEGIN { printf "%.6f %.6f %.6f\n", l / w, l, w }' >> "$out/$kind.ratios"
        else
            # microseconds per call; the ratio of the costs
            awk -v r="$round" -v n="$count" -v l="$l" -v w="$w" 'BEGIN {
                printf "| refused, µs/call | %d | %.2f | %.2f | %.2f |\n", r, l / n * 1e6, w / n * 1e6, w / l }' >> "$results"
            awk -v l="$l" -v w="$w" 'BEGIN { printf "%.6f %.6f %.6f\n", w / l, l, w }' >> "$out/$kind.ratios"
        fi
    done
    sort -n "$out/$kind.ratios" | awk -v k="$kind" -v n="$count" '{ r[NR] = $1 } END {
        m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
        printf "| %s | median of %d rounds | | | **%.3f** |\n", (k == "tax" ? "tax, payments/s" : "refused, µs/call"), NR, m }' >> "$results"
done
# Every timed and untimed payment of both sides stored its receipt.
paid=$(printf 'SET LIST ON;\nselect count(*) as V from TaxInfo where ti_fnum = \x27B\x27 || ti_toid;\n' |
    ISC_USER=SYSDBA ISC_PASSWORD=$password isql-fb -q "$name" | awk '/^V/ {print $2}')
[ "$paid" = "$((next - 100000))" ] || { echo "dll-wine.sh: $paid taxes paid, $((next - 100000)) payments made" >&2; exit 1; }
echo >> "$results"
echo "All $paid payments stored their receipts." >> "$results"
cat "$results"

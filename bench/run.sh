#!/usr/bin/env bash
# The benchmark matrix: the library's payments against the same statements
# on the bare client API, embedded and over TCP to a private server; client
# instructions under callgrind; 1,000 against 200,000 documents; 1, 4 and 8
# paying processes; resident memory over 10,000 payments; and the manager's
# unit of work against the bare one; paysync audit against the plain reading
# of the same rows. Writes the tables to OUT/results.md.
#
#   bench/run.sh [--quick | --smoke] [--per-payment] [--bin DIR] [--out DIR]
#
#   (default)  the full matrix (about 25 minutes)
#   --quick    the same matrix with fewer rounds and payments
#   --smoke    a few payments of every program, embedded and TCP, no
#              callgrind: checks that the benchmarks still run and that both
#              sides still leave identical rows (ctest runs this)
#   --per-payment  only the per-payment tables and the round trips, with
#              the full matrix's rounds (a few minutes)
#   --bin DIR  the folder of the bench programs (default: build the release
#              preset and use build/release/bench)
#   --out DIR  where databases, logs and results go (default
#              build/bench-results/<UTC time>)
set -euo pipefail
# The whole script is one group, read before it runs: editing the file
# during a run does not change the run.
{
root=$(cd "$(dirname "$0")/.." && pwd)

mode=full bin="" out="" per_payment_only=0
while [ $# -gt 0 ]; do
    case $1 in
        --quick) mode=quick ;;
        --per-payment) per_payment_only=1 ;;
        --smoke) mode=smoke ;;
        --bin) bin=$2; shift ;;
        --out) out=$2; shift ;;
        *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done

case $mode in
    full)
        small_docs=1000 large_docs=200000 rounds=10 block=50 mgr_rounds=10 mgr_block=50
        cg_count=20 scale_rounds=5 scale_block=50 load_procs="1 4 8" load_count=300 load_rounds=4
        mem_count=10000 mem_every=500 mem_warmup=1000 audit_rounds=5 ;;
    quick)
        small_docs=1000 large_docs=200000 rounds=4 block=25 mgr_rounds=4 mgr_block=25
        cg_count=10 scale_rounds=3 scale_block=25 load_procs="1 4 8" load_count=40 load_rounds=1
        mem_count=10000 mem_every=1000 mem_warmup=1000 audit_rounds=3 ;;
    smoke)
        small_docs=20 large_docs=200 rounds=1 block=5 mgr_rounds=1 mgr_block=5
        cg_count=0 scale_rounds=1 scale_block=5 load_procs="2" load_count=5 load_rounds=1
        mem_count=30 mem_every=10 mem_warmup=10 audit_rounds=1 ;;
esac
# A callgrind pass in any mode, for trying this script out.
cg_count=${PAYSYNC_BENCH_CALLGRIND:-$cg_count}

if [ -z "$bin" ]; then
    (cd "$root" && cmake --preset release > /dev/null &&
        cmake --build --preset release -j 8 --target paysync_bench_generate paysync_bench_payments paysync_bench_manager paysync_bench_audit)
    bin=$root/build/release/bench
fi
bin=$(cd "$bin" && pwd)
for program in paysync_bench_generate paysync_bench_payments paysync_bench_manager paysync_bench_audit; do
    [ -x "$bin/$program" ] || { echo "run.sh: $bin/$program is missing" >&2; exit 1; }
done
[ -n "$out" ] || out=$root/build/bench-results/$(date -u +%Y%m%dT%H%M%SZ)
# Two runs on one folder would remove each other's databases and server
# (which then outlives its run): a second run waits for the first.
mkdir -p "$(dirname "$out")"
exec 9> "$out.lock"
flock 9
rm -rf "$out"
mkdir -p "$out/emb" "$out/lock" "$out/logs" "$out/callgrind"
out=$(cd "$out" && pwd)
results=$out/results.md
: > "$results"

# Embedded attachments of this run meet nobody else's lock files.
export FIREBIRD_LOCK=$out/lock
unset FIREBIRD

server=$out/server
stop_server() { bash "$root/scripts/fbserver.sh" stop "$server" > /dev/null 2>&1 || true; }
trap stop_server EXIT

say() { echo "== $*" >&2; }
emit() { echo "$*" >> "$results"; }
# A program's table row goes to the results, its remarks to a log.
# A program that fails stops the run with its status and the end of its log.
row() {
    local log=$1 status=0
    shift
    "$@" 2>> "$out/logs/$log.log" | tee -a "$results" || status=$?
    [ "$status" -eq 0 ] && return 0
    echo "run.sh: ${1##*/} $2 ended with status $status; the end of $out/logs/$log.log:" >&2
    tail -n 20 "$out/logs/$log.log" >&2
    return "$status"
}

# --- Databases: generated once, embedded; the server gets copies. ---------
say "generating $small_docs and $large_docs documents"
bash "$root/scripts/fbserver.sh" prepare "$server"
PAYSYNC_BENCH_PASSWORD=$(cat "$server/sysdba.password")
export PAYSYNC_BENCH_PASSWORD
for size in small large; do
    docs=$small_docs
    [ $size = small ] || docs=$large_docs
    "$bin/paysync_bench_generate" --db "$out/emb/$size.fdb" --documents "$docs" --create \
        | tee -a "$out/logs/generate.log" >&2
done
# The audit's copies get payments and planted faults of their own; the
# payment benchmarks keep finding unpaid documents in theirs.
for size in small large; do
    cp "$out/emb/$size.fdb" "$out/emb/audit-$size.fdb"
    "$bin/paysync_bench_audit" prepare --db "$out/emb/audit-$size.fdb" | tee -a "$out/logs/generate.log" >&2
done
cp "$out/emb/small.fdb" "$out/emb/large.fdb" "$out/emb/audit-small.fdb" "$out/emb/audit-large.fdb" "$server/db/"
chmod 0666 "$server/db/"*.fdb
# The server does not keep the run's lock.
read -r _ port _ pid < <(bash "$root/scripts/fbserver.sh" start "$server" 9>&-)
say "private server on port $port, pid $pid"

db_of() { # mode size
    if [ "$1" = embedded ]; then echo "$out/emb/$2.fdb"; else echo "127.0.0.1/$port:$server/db/$2.fdb"; fi
}

{
    echo "# Benchmark results ($mode run$([ "$per_payment_only" -eq 0 ] || echo ", per-payment tables only"), $(date -u '+%Y-%m-%d %H:%M UTC'))"
    echo
    echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo); $(. /etc/os-release && echo "$PRETTY_NAME"); Firebird $(dpkg-query -W -f '${Version}' firebird3.0-server 2>/dev/null || echo '?')."
    echo "Databases: $small_docs and $large_docs generated documents, 5 tax rows each. Programs: $bin."
    echo
} >> "$results"

# --- Per payment, A B A B ---------------------------------------------------
say "per payment"
emit "## Per payment: library against the bare program doing the same work (same reads, writes and locks) and against the plain bare program (the same reads and writes, no locks), alternating blocks of $block (after one untimed block each)"
emit
three_sides_header() {
    emit "| mode | kind | payments per side | library /s | bare /s | ratio | plain bare /s | ratio to plain | library p50 ms | bare p50 ms | plain p50 ms | library p99 ms | bare p99 ms | plain p99 ms |"
    emit "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
}
three_sides_header
compare_rows() { # label-suffix extra-option...
    local suffix=$1 m kind
    shift
    for m in embedded tcp; do
        for kind in tax decree; do
            row compare "$bin/paysync_bench_payments" compare --db "$(db_of $m large)" --kind $kind --plain "$@" \
                --rounds "$rounds" --block "$block" --label "$m$suffix"
        done
    done
}
compare_rows ""
emit
emit "The same as the first table with one more attachment to the database held open for the run, as the document-management system's own clients keep a production database open (without one, each payment's attach makes the server or the engine open the database again):"
emit
three_sides_header
compare_rows ", held open" --hold
emit

# --- Round trips over TCP -----------------------------------------------------
# A round trip: a receive on the client's TCP socket after a send on it, as
# strace sees the process's calls. Per payment: (N = 11) - (N = 1) payments of
# one side, over 10, so what a run does once (finding its documents) cancels.
if command -v strace > /dev/null; then
    say "round trips"
    emit "## Round trips to the server per payment over TCP (strace: receives after sends, 10 payments)"
    emit
    emit "| kind | library | bare, same work | plain bare (no locks) |"
    emit "|---|---|---|---|"
    round_trips() { # kind side extra...
        local kind=$1 side=$2 n total=()
        shift 2
        for n in 1 11; do
            strace -f -qq -e trace=sendto,recvfrom -o "$out/logs/strace-$kind-$side-$n.log" \
                "$bin/paysync_bench_payments" run --side "$side" --kind "$kind" --db "$(db_of tcp large)" \
                --count $n --warmup 0 "$@" >> "$out/logs/roundtrips.log" 2>&1
            total+=("$(awk -f "$root/bench/roundtrips.awk" "$out/logs/strace-$kind-$side-$n.log")")
        done
        awk -v a="${total[0]}" -v b="${total[1]}" 'BEGIN {printf "%.1f", (b - a) / 10}'
    }
    for kind in tax decree; do
        emit "| $kind | $(round_trips $kind library) | $(round_trips $kind bare) | $(round_trips $kind bare --no-locks) |"
    done
    emit
fi

finish() {
    stop_server
    trap - EXIT
    # The databases are large; the results and logs stay.
    rm -rf "$out/emb" "$server/db"
    say "results in $results"
    cat "$results"
    exit 0
}
[ "$per_payment_only" -eq 0 ] || finish

# --- The manager's unit of work, A B A B ------------------------------------
say "manager unit of work"
emit "## Manager: attach, start, select by key, update, commit, detach; TIBXMan against bare"
emit
emit "| mode | units per side | manager /s | bare /s | ratio | manager p50 ms | bare p50 ms | manager p99 ms | bare p99 ms |"
emit "|---|---|---|---|---|---|---|---|---|"
for m in embedded tcp; do
    row manager "$bin/paysync_bench_manager" compare --db "$(db_of $m large)" --rounds "$mgr_rounds" \
        --block "$mgr_block" --label $m
done
emit

# --- Client instructions under callgrind -------------------------------------
if [ "$cg_count" -gt 0 ]; then
    say "callgrind"
    own='(libpaysync[^/]*|paysync_bench_[a-z]*)$'
    emit "## Instructions per payment (callgrind, $cg_count payments after 3 untimed)"
    emit
    emit "Whole process: everything the client process executes (with the engine when embedded)."
    emit "Own code: the library's and the benchmark's own code, with what their direct calls into the C and C++ run-time libraries cost; the client library and the engine excluded."
    emit
    emit "Without big numbers: the whole process less libtommath, the big-number arithmetic of the password exchange at each attach, whose count follows its random keys (it is the same work on both sides, and the noise of the whole-process figure)."
    emit
    emit "| mode | kind | side | whole process Ir | without big numbers Ir | own code Ir | libpaysync.so alone Ir | whole / bare | without big numbers / bare |"
    emit "|---|---|---|---|---|---|---|---|---|"
    : > "$out/callgrind/dominates.md"
    cg() { # mode kind side program extra...
        local m=$1 kind=$2 side=$3 program=$4 args
        shift 4
        if [ "$program" = paysync_bench_manager ]; then args=(run --side "$side"); else args=(run --side "$side" --kind "$kind"); fi
        valgrind --tool=callgrind --callgrind-out-file="$out/callgrind/$m-$kind-$label.%p" \
            "$bin/$program" "${args[@]}" "$@" --db "$(db_of "$m" large)" --count "$cg_count" --warmup 3 \
            >> "$out/logs/callgrind.log" 2>&1
        local dump
        dump=$(ls "$out/callgrind/$m-$kind-$label".*.1)
        awk -v payments="$cg_count" -v own="$own" -f "$root/bench/callgrind-summary.awk" "$dump" \
            > "$out/callgrind/$m-$kind-$label.summary"
    }
    value() { awk -v k="$2" '$1 == k {print $2}' "$out/callgrind/$1.summary"; }
    for m in embedded tcp; do
        for kind in tax decree unit; do
            if [ $kind = unit ]; then
                labels="manager bare"
                label=manager cg $m $kind manager paysync_bench_manager
                label=bare cg $m $kind bare paysync_bench_manager
            else
                labels="library bare plain"
                label=library cg $m $kind library paysync_bench_payments
                label=bare cg $m $kind bare paysync_bench_payments
                label=plain cg $m $kind bare paysync_bench_payments --no-locks
            fi
            for label in $labels; do
                s=$m-$kind-$label
                lib=$(awk '$1 == "object" && $3 ~ /^libpaysync/ {print $2}' "$out/callgrind/$s.summary")
                ratio=$(awk -v x="$(value $s total)" -v y="$(value $m-$kind-bare total)" 'BEGIN {printf "%.3f", x / y}')
                ratio2=$(awk -v x="$(value $s rest)" -v y="$(value $m-$kind-bare rest)" 'BEGIN {printf "%.3f", x / y}')
                name=$label
                [ "$label" != plain ] || name="plain bare (no locks)"
                emit "| $m | $kind | $name | $(value $s total) | $(value $s rest) | $(value $s own) | ${lib:--} | $ratio | $ratio2 |"
                {
                    echo "### $m $kind $name"
                    echo
                    echo "Objects by their own instructions per payment:"
                    awk '$1 == "object" {printf "- %s: %s\n", $3, $2}' "$out/callgrind/$s.summary"
                    echo
                    echo "Own code, functions by their own instructions per payment:"
                    awk '$1 == "function" {n = $2; $1 = ""; $2 = ""; sub(/^  /, ""); printf "- %s: `%s`\n", n, $0}' \
                        "$out/callgrind/$s.summary"
                    echo
                } >> "$out/callgrind/dominates.md"
            done
        done
    done
    emit
fi

# --- Scale -----------------------------------------------------------------------
say "scale"
emit "## Scale: the library on $small_docs against $large_docs documents, alternating blocks of $scale_block"
emit
emit "| mode | kind | side | payments each | ms per payment, $small_docs | ms per payment, $large_docs | ratio | p50 ms, $small_docs | p50 ms, $large_docs |"
emit "|---|---|---|---|---|---|---|---|---|"
for m in embedded tcp; do
    for kind in tax decree; do
        row scale "$bin/paysync_bench_payments" scale --small "$(db_of $m small)" --large "$(db_of $m large)" \
            --db unused --kind $kind --side library --rounds "$scale_rounds" --block "$scale_block" --label $m
    done
done
emit

# --- Load ------------------------------------------------------------------------
say "load"
load_table() { # title hold-option
    emit "## Load: processes paying taxes (with the roll-up) on rows of their own, over TCP; $1"
    emit
    emit "| label | side | processes | payments | aggregate /s | p50 ms | p99 ms |"
    emit "|---|---|---|---|---|---|---|"
    : > "$out/load.rows"
    for procs in $load_procs; do
        for r in $(seq 1 "$load_rounds"); do
            # A B, B A, ...: a drift of the machine's speed falls on both sides.
            sides="library bare"
            [ $((r % 2)) -eq 1 ] || sides="bare library"
            for side in $sides; do
                row load "$bin/paysync_bench_payments" load --db "$(db_of tcp large)" --side $side \
                    --procs "$procs" --count "$load_count" --label "tcp round $r" ${2:+"$2"} >> "$out/load.rows"
            done
        done
    done
    emit
    emit "| processes | library /s (mean of rounds) | bare /s (mean of rounds) | ratio |"
    emit "|---|---|---|---|"
    awk -F'|' '{gsub(/ /, "", $3); gsub(/ /, "", $4); gsub(/ /, "", $6); sum[$4, $3] += $6; n[$4, $3]++; procs[$4] = 1}
        END {for (p in procs) printf "| %s | %.1f | %.1f | %.3f |\n", p, sum[p, "library"] / n[p, "library"],
             sum[p, "bare"] / n[p, "bare"], (sum[p, "library"] / n[p, "library"]) / (sum[p, "bare"] / n[p, "bare"])}' \
        "$out/load.rows" | sort -t'|' -k2 -n >> "$results"
    emit
}
# What each process spent in its calls is in logs/load.log: the aggregate
# rate is the slowest process's.
load_table "the database held open by one more attachment" --hold
load_table "nothing else attached (the server closes the database at every last detach)" ""

# --- Audit -----------------------------------------------------------------------
say "audit"
emit "## Audit: paysync audit against the floor (the same rows read with one plain SELECT per table), medians of $audit_rounds alternating rounds"
emit
emit "A decree payment on every fourth document, the five taxes of the next one paid and rolled up, a wrong Doc_Price planted on every thousandth (the findings column: each one found, nothing else)."
emit
emit "| mode | documents | rows | rounds | floor s | audit s | audit / floor | audit rows/s | findings |"
emit "|---|---|---|---|---|---|---|---|---|"
for m in embedded tcp; do
    for size in small large; do
        docs=$small_docs
        [ $size = small ] || docs=$large_docs
        row audit "$bin/paysync_bench_audit" compare --db "$(db_of $m audit-$size)" --rounds "$audit_rounds" \
            --expect-findings $(( (docs - 7) / 1000 + 1 )) --label $m
    done
done
emit
emit "Peak resident memory of one process (getrusage) before and after one pass. Over TCP the process is the client alone; embedded it also holds the engine, with its page cache and the sort of the tax rows:"
emit
emit "| label | side | rows | peak KiB before | peak KiB after | growth KiB |"
emit "|---|---|---|---|---|---|"
for m in tcp embedded; do
    for side in floor audit; do
        for size in small large; do
            row audit "$bin/paysync_bench_audit" memory --db "$(db_of $m audit-$size)" --side $side --label "$m, $size"
        done
    done
done
emit

# --- Memory ----------------------------------------------------------------------
say "memory"
emit "## Resident memory: $mem_count mixed payments (5 tax, 1 decree per document) in one process, over TCP"
emit
emit "| label | side | payments | KiB before | KiB after $mem_warmup (warm-up) | highest KiB after warm-up | KiB at the end | end - warm-up KiB |"
emit "|---|---|---|---|---|---|---|---|"
for side in library bare; do
    row memory-$side "$bin/paysync_bench_payments" memory --db "$(db_of tcp large)" --side $side \
        --count "$mem_count" --every "$mem_every" --warmup "$mem_warmup" --label tcp
done
emit

if [ -s "$out/callgrind/dominates.md" ]; then
    emit "## What dominates (callgrind)"
    emit
    cat "$out/callgrind/dominates.md" >> "$results"
fi

finish
}

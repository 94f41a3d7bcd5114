#!/usr/bin/env bash
# Rates per payment measured from outside: every side is a process of its
# own (`paysync_bench_payments run`) on a copy of the database of its own,
# the sides take turns in an order rotated every round, and a second
# library side is the A/A control (its ratio to the first shows the noise
# of the method). Ratios per round, their mean, a 95 % interval
# (Student's t over the rounds) and their median. Then, per side, the round trips of a
# payment over TCP and the minor page faults of a payment embedded.
#
#   bench/rotated.sh --bin DIR --out DIR [--rounds R] [--count N] [--warmup W]
#                    [--documents D] [--modes "embedded tcp"] [--kinds "tax decree"]
#
#   --bin DIR   the folder of paysync_bench_generate and paysync_bench_payments
#               (a release build: build/release/bench)
#   --out DIR   databases, server, logs; the tables go to DIR/results.md
#   defaults: 8 rounds of 200 payments after 20 untimed ones, 20,000
#   documents, both modes and kinds; each mode also with one more
#   attachment held open (--hold).
#
# Sides: library (the exports), library again (A/A), lock-free (the bare
# program's plain form: the same reads and writes, no row locks) and
# same-work (the bare program with the library's row locks).
set -euo pipefail
# The whole script is one group, read before it runs: editing the file
# during a run does not change the run.
{
root=$(cd "$(dirname "$0")/.." && pwd)
bin="" out="" rounds=8 count=200 warmup=20 docs=20000 modes="embedded tcp" kinds="tax decree"
while [ $# -gt 0 ]; do
    case $1 in
        --bin) bin=$2; shift ;;
        --out) out=$2; shift ;;
        --rounds) rounds=$2; shift ;;
        --count) count=$2; shift ;;
        --warmup) warmup=$2; shift ;;
        --documents) docs=$2; shift ;;
        --modes) modes=$2; shift ;;
        --kinds) kinds=$2; shift ;;
        *) echo "rotated.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
[ -n "$bin" ] && [ -n "$out" ] || { echo "usage: rotated.sh --bin DIR --out DIR [options]" >&2; exit 2; }
bin=$(cd "$bin" && pwd)
for program in paysync_bench_generate paysync_bench_payments; do
    [ -x "$bin/$program" ] || { echo "rotated.sh: $bin/$program is missing" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out/emb" "$out/lock" "$out/logs"
out=$(cd "$out" && pwd)
results=$out/results.md
: > "$results"
export FIREBIRD_LOCK=$out/lock
unset FIREBIRD
server=$out/server
stop_server() { bash "$root/scripts/fbserver.sh" stop "$server" > /dev/null 2>&1 || true; }
trap stop_server EXIT

sides="library library-aa lock-free same-work"
side_args() { # side -> arguments of `run`
    case $1 in
        library | library-aa) echo "--side library" ;;
        lock-free) echo "--side bare --no-locks" ;;
        same-work) echo "--side bare" ;;
    esac
}

bash "$root/scripts/fbserver.sh" prepare "$server"
PAYSYNC_BENCH_PASSWORD=$(cat "$server/sysdba.password")
export PAYSYNC_BENCH_PASSWORD
"$bin/paysync_bench_generate" --db "$out/emb/base.fdb" --documents "$docs" --create >> "$out/logs/generate.log" 2>&1
for side in $sides; do
    cp "$out/emb/base.fdb" "$out/emb/$side.fdb"
    cp "$out/emb/base.fdb" "$server/db/$side.fdb"
done
cp "$out/emb/base.fdb" "$server/db/probe.fdb"
cp "$out/emb/base.fdb" "$out/emb/probe.fdb"
chmod 0666 "$server/db/"*.fdb
read -r _ port _ _ < <(bash "$root/scripts/fbserver.sh" start "$server" 9>&-)
[ -n "$port" ] || { echo "rotated.sh: the private server did not start" >&2; exit 1; }
db_of() { # mode side
    if [ "$1" = embedded ]; then echo "$out/emb/$2.fdb"; else echo "127.0.0.1/$port:$server/db/$2.fdb"; fi
}

# "mean ± half-width of its 95 % interval (median)" of the numbers on
# standard input; the median shows a round that a burst of other work on
# the machine pulled away.
interval() {
    awk 'BEGIN { split("12.706 4.303 3.182 2.776 2.571 2.447 2.365 2.306 2.262 2.228 2.201 2.179 2.160 2.145 2.131 2.120 2.110 2.101 2.093 2.086", t, " ") }
         { x[n++] = $1; s += $1 }
         END {
             m = s / n; v = 0
             for (i = 0; i < n; i++) v += (x[i] - m) ^ 2
             q = n > 21 ? 1.96 : t[n - 1]
             h = n > 1 ? q * sqrt(v / (n - 1)) / sqrt(n) : 0
             for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (x[j] < x[i]) { y = x[i]; x[i] = x[j]; x[j] = y }
             med = n % 2 ? x[(n - 1) / 2] : (x[n / 2 - 1] + x[n / 2]) / 2
             printf "%.3f ± %.3f (%.3f)", m, h, med
         }'
}

{
    echo "# Rotated rates ($(date -u '+%Y-%m-%d %H:%M UTC'))"
    echo
    echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start; $docs documents; $rounds rounds of $count payments per side after $warmup untimed ones; every side a process of its own on a database of its own, the order rotated every round."
    echo
    echo "| mode | kind | library /s | lock-free /s | same-work /s | library / lock-free | library / same-work | A/A (library / library) |"
    echo "|---|---|---|---|---|---|---|---|"
} >> "$results"

for m in $modes; do
    for hold in "" "--hold"; do
        for kind in $kinds; do
            label="$m${hold:+, held open}"
            : > "$out/logs/rates-$m$hold-$kind"
            for ((r = 0; r < rounds; r++)); do
                set -- $sides
                order=()
                for ((i = 0; i < $#; i++)); do
                    j=$(((i + r) % $#))
                    order+=("${@:j+1:1}")
                done
                for side in "${order[@]}"; do
                    # shellcheck disable=SC2046
                    line=$("$bin/paysync_bench_payments" run $(side_args "$side") --kind "$kind" $hold \
                        --db "$(db_of "$m" "$side")" --count "$count" --warmup "$warmup" 2>> "$out/logs/run.log")
                    rate=$(echo "$line" | awk -F'|' '{gsub(/ /, "", $6); print $6}')
                    echo "$r $side $rate" >> "$out/logs/rates-$m$hold-$kind"
                done
            done
            f=$out/logs/rates-$m$hold-$kind
            mean_of() { awk -v s="$1" '$2 == s {t += $3; n++} END {printf "%.1f", t / n}' "$f"; }
            ratio_of() { awk -v a="$1" -v b="$2" '$2 == a {x[$1] = $3} $2 == b {y[$1] = $3} END {for (r in x) print x[r] / y[r]}' "$f" | interval; }
            echo "| $label | $kind | $(mean_of library) | $(mean_of lock-free) | $(mean_of same-work) | $(ratio_of library lock-free) | $(ratio_of library same-work) | $(ratio_of library-aa library) |" >> "$results"
        done
    done
done

# Round trips over TCP: (11 payments - 1 payment) / 10, as bench/run.sh counts them.
if command -v strace > /dev/null; then
    {
        echo
        echo "Round trips per payment over TCP (strace, bench/roundtrips.awk):"
        echo
        echo "| kind | library | lock-free | same-work |"
        echo "|---|---|---|---|"
    } >> "$results"
    trips() { # kind side
        local n t=()
        for n in 1 11; do
            # shellcheck disable=SC2046
            strace -f -qq -e trace=sendto,recvfrom -o "$out/logs/strace.log" "$bin/paysync_bench_payments" run \
                $(side_args "$2") --kind "$1" --db "$(db_of tcp probe)" --count $n --warmup 0 >> "$out/logs/run.log" 2>&1
            t+=("$(awk -f "$root/bench/roundtrips.awk" "$out/logs/strace.log")")
        done
        awk -v a="${t[0]}" -v b="${t[1]}" 'BEGIN {printf "%.1f", (b - a) / 10}'
    }
    for kind in $kinds; do
        echo "| $kind | $(trips "$kind" library) | $(trips "$kind" lock-free) | $(trips "$kind" same-work) |" >> "$results"
    done
fi

# Minor page faults per payment embedded, the database held open:
# (210 payments - 10 payments) / 200.
if [ -x /usr/bin/time ]; then
    {
        echo
        echo "Minor page faults per payment, embedded, database held open (GNU time):"
        echo
        echo "| kind | library | lock-free | same-work |"
        echo "|---|---|---|---|"
    } >> "$results"
    faults() { # kind side
        local n t=()
        for n in 10 210; do
            # shellcheck disable=SC2046
            t+=("$(/usr/bin/time -f '%R' "$bin/paysync_bench_payments" run $(side_args "$2") --kind "$1" --hold \
                --db "$(db_of embedded probe)" --count $n --warmup 0 2>&1 > /dev/null | tail -n 1)")
        done
        awk -v a="${t[0]}" -v b="${t[1]}" 'BEGIN {printf "%.1f", (b - a) / 200}'
    }
    for kind in $kinds; do
        echo "| $kind | $(faults "$kind" library) | $(faults "$kind" lock-free) | $(faults "$kind" same-work) |" >> "$results"
    done
fi

stop_server
trap - EXIT
rm -rf "$out/emb" "$server/db"
cat "$results"
exit 0
}

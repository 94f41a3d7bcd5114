#!/usr/bin/env bash
# The Firebird 4 stage of scripts/test.sh: the suites of the debug build
# (build/default, built before) that can tell Firebird 4 from 3, run against
# Firebird 4 from a Debian 13 root (scripts/fb4root.sh, made on first use
# and kept), in two pairings:
#
#   server    this machine's Firebird 3 client against private Firebird 4
#             servers (run in the root, on 127.0.0.1): the cases that use a
#             server, the read-back of a commit, the time bounds (the
#             client's fb_cancel_operation against a Firebird 4 server),
#             the tax table with Firebird 4 types, and check's notes on them
#   embedded  the test programs run inside the root, so the client library
#             they load is Firebird 4's and so is the embedded engine
#             (libEngine13.so): every case of the connection layer, the
#             manager and the payment calls (statements, types, row locks,
#             lock timeouts, errors, read-back), whose servers are then
#             Firebird 4 too (Firebird 4 client against Firebird 4 server)
#
# What is left out, and why, is in README.md ("Firebird versions").
# Every program's output goes to build/default/fb4/; a failed one is shown.
# Ends with "N passed, N failed".
#
#   fb4stage.sh [JOBS]   at most JOBS programs at once (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)
build=$source/build/default
jobs=${1:-$(nproc)}
[ -x "$build/tests/dbman/dbman_tests" ] || { echo "fb4stage: build the default preset first" >&2; exit 1; }

start=$SECONDS
root=$(bash scripts/fb4root.sh make)
out=$build/fb4
rm -rf "$out"
mkdir -p "$out"

# The private servers' ports in a range of their own (below the kernel's
# range for outgoing connections, which a server port must stay out of).
ports=${PAYSYNC_TEST_PORTS:-}
if [ -z "$ports" ] && [ "$(awk '{print $1}' /proc/sys/net/ipv4/ip_local_port_range 2> /dev/null || echo 0)" -gt 30000 ]; then
    ports=20000-29999
fi

# PAIRING PROGRAM FILTER, one a line.
plan() {
    cat <<'EOF'
server support/paysync_support_tests -*/Embedded
server dbman/dbman_tests *Server*:ConnectionDialect.AskedAgain*:Errors.UnknownType*
server sync/sync_tests CommitOutcomeTest.*:Cuts/*:Cases/*:LifecycleTest.*:NewerTypesTest.*
server library/library_tests */Server:ConcurrencyTest.*:Host/*
server cli/cli_tests Server.*:EmbeddedAndServer/*/Server*:FailureMessages.*
server reliability/reliability_tests TimeBoundTest.*:FaultTest.*:Faults/*:Secrets/*
embedded support/paysync_support_tests *
embedded dbman/dbman_tests *
embedded sync/sync_tests *
embedded library/library_tests *
embedded reliability/reliability_tests TimeBoundTest.*:Texts/*
EOF
}

# Runs one line of the plan; its output goes to $out/PAIRING-PROGRAM.log.
run_one() {
    local pairing=$1 program=$2 filter=$3 log
    log=$out/$pairing-$(basename "$program").log
    local begin=$SECONDS rc=0
    if [ "$pairing" = server ]; then
        PAYSYNC_TEST_SERVER_ROOT=$root PAYSYNC_TEST_ENGINE=4.0 PAYSYNC_TEST_PORTS=$ports \
            "$build/tests/$program" --gtest_filter="$filter" > "$log" 2>&1 || rc=$?
    else
        PAYSYNC_FB4_ROOT=$root PAYSYNC_TEST_ENGINE=4.0 \
            bash scripts/fb4root.sh exec "$build/tests/$program" --gtest_filter="$filter" > "$log" 2>&1 || rc=$?
    fi
    echo "$rc $((SECONDS - begin))" > "$log.rc"
}
export -f run_one
export out build root source ports

plan | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' run_one || true

# The fbserver.sh script itself against the root's server, with this
# machine's isql as its client.
begin=$SECONDS
rc=0
PAYSYNC_TEST_SERVER_ROOT=$root bash tests/support/fbserver_test.sh scripts/fbserver.sh > "$out/server-fbserver.sh.log" 2>&1 ||
    rc=$?
echo "$rc $((SECONDS - begin))" > "$out/server-fbserver.sh.log.rc"

passed=0
failed=0
while read -r pairing program filter; do
    log=$out/$pairing-$(basename "$program").log
    read -r rc seconds < "$log.rc" || { rc=1; seconds=0; }
    p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$log" | tail -n 1)
    f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:$/\1/p' "$log" | tail -n 1)
    s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:$/\1/p' "$log" | tail -n 1)
    p=${p:-0} f=${f:-0} s=${s:-0}
    # A program that ended without its summary counts as one failure.
    [ "$rc" -eq 0 ] || [ "$f" -gt 0 ] || f=1
    printf 'fb4stage: %-8s %-28s %4d passed, %d failed, %d skipped (%d s)\n' \
        "$pairing" "$(basename "$program")" "$p" "$f" "$s" "$seconds"
    if [ "$f" -gt 0 ]; then
        grep -E '^\[  FAILED  \]|Failure$' "$log" | head -n 40 || tail -n 40 "$log"
    fi
    passed=$((passed + p))
    failed=$((failed + f))
done < <(plan)
read -r rc seconds < "$out/server-fbserver.sh.log.rc"
p=$(grep -c '^ok: ' "$out/server-fbserver.sh.log" || true)
f=$(grep -c '^FAILED: ' "$out/server-fbserver.sh.log" || true)
[ "$rc" -eq 0 ] || [ "$f" -gt 0 ] || f=1
printf 'fb4stage: %-8s %-28s %4d passed, %d failed, %d skipped (%d s)\n' server fbserver.sh "$p" "$f" 0 "$seconds"
[ "$f" -eq 0 ] || grep '^FAILED: ' "$out/server-fbserver.sh.log" || tail -n 20 "$out/server-fbserver.sh.log"
passed=$((passed + p))
failed=$((failed + f))

echo "fb4stage: Firebird 4 stage in $((SECONDS - start)) s"
echo "fb4: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang with the address and
# undefined-behaviour sanitizers) and runs each for a bounded time.
#
#   bash scripts/fuzz.sh                          every target, 60 s each, 2 at a time
#   FUZZ_SECONDS=3600 bash scripts/fuzz.sh        an hour each
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh fuzz_exports fuzz_sqlmarkers
#
# FUZZ_SECONDS: time per target (default 60). FUZZ_JOBS: targets run at
# once (default 2). BUILD_JOBS: compile jobs (default 8).
#
# Each target starts from the inputs it kept before (build/fuzz/corpus/<t>)
# and the saved ones of fuzz/corpus/<t>. An input that breaks a target is
# written to build/fuzz/artifacts/<t>/; the script then fails and names it.
# Copy such a file into fuzz/corpus/<t>/ once the fault is fixed: the ctest
# replay of every build runs it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-2}
build=build/fuzz

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target paysync_fuzz_targets -j "${BUILD_JOBS:-8}"

if [ $# -gt 0 ]; then
    targets=("$@")
else
    mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets built" >&2; exit 1; }

# Longest input per target: long enough for what the target decodes from
# it (the exports target makes its long fiscal numbers by repetition).
max_len() {
    case $1 in
        fuzz_ansistring) echo 2048 ;;
        fuzz_sqlmarkers) echo 1024 ;;
        fuzz_exports) echo 2048 ;;
        *) echo 512 ;;
    esac
}

run_target() {
    local t=$1 exe="$build/fuzz/$1" log="$build/fuzz-logs/$1.log"
    local work="$build/corpus/$t" seeds="fuzz/corpus/$t" artifacts="$build/artifacts/$t/"
    mkdir -p "$work" "$artifacts" "$(dirname "$log")"
    local dirs=("$work")
    [ -d "$seeds" ] && dirs+=("$seeds")
    [ -x "$exe" ] || { echo "fuzz: $t is not built" >&2; return 1; }
    # The client library's embedded engine keeps caches for the process's
    # life; leak checking is for our own code, which the ctest replay under
    # the asan preset covers.
    if ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:${ASAN_OPTIONS:-}" \
       UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
       "$exe" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len="$(max_len "$t")" \
              -print_final_stats=1 -artifact_prefix="$artifacts" "${dirs[@]}" >"$log" 2>&1; then
        local runs execs cov
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
        execs=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
        echo "fuzz: $t passed: $runs inputs in ${seconds}s ($execs/s), coverage $cov edges"
        # A target's own account of what its inputs did, when it gives one.
        sed -n '/^exports:/,$p' "$log" | grep -E '^(exports:|  )' || true
    else
        echo "fuzz: $t FAILED (log $log); inputs kept:" >&2
        ls -1 "$artifacts" >&2 || true
        tail -40 "$log" >&2
        return 1
    fi
}

failed=0
running=0
for t in "${targets[@]}"; do
    run_target "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
[ "$failed" -eq 0 ] || { echo "fuzz: a target failed" >&2; exit 1; }
echo "fuzz: all ${#targets[@]} targets held for ${seconds}s each"

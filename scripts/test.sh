#!/usr/bin/env bash
# Installs what is missing (as root), builds, and runs every test suite:
# the debug build, the AddressSanitizer build, the Windows DLL under Wine,
# the debug build's database suites against Firebird 4, and the libFuzzer
# targets for a bounded time (RELIABILITY.md).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

run_preset() {
    local preset=$1
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
}

run_preset default
run_preset asan
# paysync.dll cross-built for 32-bit Windows; its export table, the import
# unit for Delphi hosts, and the cash-desk test host under Wine against a
# private Firebird server.
run_preset win32
# The suites that can tell Firebird 4 from 3, against Firebird 4 from a
# Debian 13 root (made on first use, then kept): this machine's Firebird 3
# client against Firebird 4 servers, and the Firebird 4 client and engine
# inside the root (README.md, "Firebird versions").
bash scripts/fb4stage.sh "$jobs"
# Every libFuzzer target for a minute, two at a time (FUZZ_SECONDS to change).
BUILD_JOBS=$jobs bash scripts/fuzz.sh

#!/usr/bin/env bash
# The first thing to run: installs what is missing (as root, or through
# sudo), builds the paysync command and the library in the release preset,
# and plays the demo's cash-desk day on a fresh database. Once built it
# takes a few seconds. Arguments go to "paysync demo" (--log, --keep).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! bash scripts/install-deps.sh --check >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then
        bash scripts/install-deps.sh
    elif command -v sudo >/dev/null 2>&1; then
        sudo bash scripts/install-deps.sh
    else
        echo "demo: packages are missing and this is not root; run scripts/install-deps.sh as root" >&2
        exit 1
    fi
fi

preset=release
if [ ! -f "build/$preset/CMakeCache.txt" ]; then
    cmake --preset "$preset" >/dev/null
fi
cmake --build --preset "$preset" --target paysync_cli -j "$(nproc)" >/dev/null
exec "build/$preset/paysync" demo "$@"

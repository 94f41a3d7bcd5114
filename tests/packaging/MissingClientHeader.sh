#!/usr/bin/env bash
# Configures SOURCE with the folders that hold ibase.h hidden from CMake's
# search: the configuration must stop, and its message name the package to
# install.
#
#   MissingClientHeader.sh SOURCE
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/paysync-noibase-XXXXXX")
trap 'rm -rf "$work"' EXIT
if cmake -S "$src" -B "$work/build" -DCMAKE_IGNORE_PATH="/usr/include;/usr/include/firebird" > "$work/log" 2>&1; then
    echo "FAILED: configured without ibase.h"
    exit 1
fi
# CMake wraps the message; its words are what count.
message=$(tr -s ' \n' '  ' < "$work/log")
for words in "ibase.h of the Firebird client was not found" "Install the Debian package firebird-dev"; do
    grep -qF "$words" <<< "$message" || { cat "$work/log"; echo "FAILED: the message lacks '$words'"; exit 1; }
done
# It stops before anything else is configured.
[ ! -e "$work/build/include-roots" ] || { echo "FAILED: the layers were configured before the check"; exit 1; }
echo "without ibase.h: the configuration stops and names firebird-dev"

#!/usr/bin/env bash
# Compiles include/paysync.pas, the import unit for Delphi hosts, with Free
# Pascal in Delphi mode together with a program that calls each of its
# procedures (linking is left out: the library is a Windows DLL), and checks
# that the names it imports are the DLL's export names, letter case included.
#
#   PascalUnit.sh SOURCE_DIR WORK_DIR FPC paysync.dll OBJDUMP
set -euo pipefail
source_dir=$1 work=$2 fpc=$3 dll=$4 objdump=$5
rm -rf "$work"
mkdir -p "$work"

"$fpc" -Mdelphi -Cn -vew -FU"$work" -FE"$work" -Fu"$source_dir/include" \
    "$source_dir/tests/win32/pascal/CashDeskCalls.pas" > "$work/fpc.log" 2>&1 ||
    { cat "$work/fpc.log"; echo "FAILED: the import unit does not compile"; exit 1; }
[ -f "$work/paysync.ppu" ] || { echo "FAILED: no compiled unit"; exit 1; }

imported=$(grep -o "name '[A-Za-z]*'" "$source_dir/include/paysync.pas" | sed "s/name '\(.*\)'/\1/" | sort)
exported=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
[ "$imported" = "$exported" ] ||
    { echo "FAILED: the unit imports"$'\n'"$imported"$'\n'"the DLL exports"$'\n'"$exported"; exit 1; }
grep -q "PaySyncLibrary = 'paysync.dll'" "$source_dir/include/paysync.pas" ||
    { echo "FAILED: the unit does not name paysync.dll"; exit 1; }
# The outcome constants: the same names and numbers as include/paysync.h.
pascal_outcomes=$(sed -n 's/^[[:space:]]*\(PAYSYNC_OUTCOME_[A-Z_]*\) = \([0-9]*\);.*/\1 \2/p' \
    "$source_dir/include/paysync.pas" | sort)
c_outcomes=$(sed -n 's/^#define \(PAYSYNC_OUTCOME_[A-Z_]*\) \([0-9]*\)$/\1 \2/p' "$source_dir/include/paysync.h" | sort)
[ -n "$c_outcomes" ] && [ "$pascal_outcomes" = "$c_outcomes" ] ||
    { echo "FAILED: the unit's outcomes"$'\n'"$pascal_outcomes"$'\n'"paysync.h's"$'\n'"$c_outcomes"; exit 1; }
echo "import unit compiles; its five names are the DLL's exports; its $(echo "$c_outcomes" | wc -l) outcomes are paysync.h's"

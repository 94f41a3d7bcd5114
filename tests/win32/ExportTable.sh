#!/usr/bin/env bash
# Checks the tables of paysync.dll that the cash desk depends on: exactly the
# five exports with their ordinals, and imports from KERNEL32, msvcrt and the
# host's borlndmm.dll alone (its three memory functions by their decorated
# names), so that no runtime DLL of the compiler has to be shipped.
#
#   ExportTable.sh paysync.dll OBJDUMP
set -euo pipefail
dll=$1
objdump=$2
dump=$("$objdump" -p "$dll")
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# "[   i] Name" lines of the name table; i + the ordinal base is the ordinal.
base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p' <<< "$dump")
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<< "$dump" |
    sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\(.*\)$/\2 \1/p' |
    while read -r name index; do echo "$name $((index + base))"; done | sort)
want=$(printf '%s\n' "FreeSyncDll 4" "InitSyncDLL 5" "SinhTakeInfoProcbyDoc 1" "SyncTaxInfoProc 2" "TestDB 3" | sort)
[ "$exports" = "$want" ] || fail "exports (name ordinal):"$'\n'"$exports"$'\n'"want:"$'\n'"$want"

entries=$(sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-f]*\)$/\1/p' <<< "$dump" | head -1)
[ "$((16#${entries:-0}))" -eq 5 ] || fail "the export address table has $((16#${entries:-0})) entries, want 5"

dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<< "$dump" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
[ "$dlls" = "borlndmm.dll kernel32.dll msvcrt.dll " ] || fail "imported DLLs: $dlls"

memory=$(sed -n '/DLL Name: borlndmm.dll/,/^$/p' <<< "$dump" | awk 'NR > 2 && NF >= 3 {print $3}' | sort | tr '\n' ' ')
[ "$memory" = '@Borlndmm@SysFreeMem$qqrpv @Borlndmm@SysGetMem$qqri @Borlndmm@SysReallocMem$qqrpvi ' ] ||
    fail "imports from borlndmm.dll: $memory"

[ "$failures" -eq 0 ] || exit 1
echo "export table and imports as expected"

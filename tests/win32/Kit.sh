#!/usr/bin/env bash
# Makes the Windows kit with cpack in the win32 build and checks it as its
# receiver would: the ZIP holds exactly the DLL, the import unit, the text
# for the host's developer and the sums, in one folder named by the
# version; the sums and the ZIP's own checksum hold; the texts have Windows
# line ends; the DLL in it has the five exports and the imports of the
# tested one (ExportTable.sh) and its version resource (VersionResource.sh).
#
#   Kit.sh BUILD VERSION OBJDUMP
set -euo pipefail
build=$1 version=$2 objdump=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/paysync-kit-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

(cd "$build" && cpack -G ZIP -B "$work/packages" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
name=paysync-$version-win32
zip=$work/packages/$name.zip
[ -f "$zip" ] || { ls "$work/packages"; echo "FAILED: no $name.zip"; exit 1; }
(cd "$work/packages" && sha256sum -c --quiet "$name.zip.sha256") || fail "the ZIP's checksum file does not hold"

listed=$(unzip -Z1 "$zip" | grep -v '/$' | sort | tr '\n' ' ')
want=$(printf '%s\n' "$name/README.txt" "$name/SHA256SUMS" "$name/paysync.dll" "$name/paysync.pas" | sort | tr '\n' ' ')
[ "$listed" = "$want" ] || fail "the ZIP holds: $listed; want: $want"

unzip -q "$zip" -d "$work/kit"
kit=$work/kit/$name
(cd "$kit" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not hold"
[ "$(awk '{print $2}' "$kit/SHA256SUMS" | sort | tr '\n' ' ')" = "README.txt paysync.dll paysync.pas " ] ||
    fail "SHA256SUMS covers: $(awk '{print $2}' "$kit/SHA256SUMS" | tr '\n' ' ')"
for text in README.txt paysync.pas; do
    lines=$(wc -l < "$kit/$text")
    crlf=$(grep -c $'\r$' "$kit/$text" || true)
    [ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] || fail "$text: $crlf of $lines lines end in CR LF"
done
grep -q "^paysync $version for Windows" "$kit/README.txt" || fail "README.txt does not name version $version"
# What the host's developer has to know is in the text.
for words in borlndmm.dll ShareMem gds32.dll fbclient.dll OutputDebugString InitSyncDLL TestDB FreeSyncDll \
             SyncTaxInfoProc SinhTakeInfoProcbyDoc PAYSYNC_CONNECT_TIMEOUT PAYSYNC_CALL_TIMEOUT \
             SetEnvironmentVariable; do
    grep -q "$words" "$kit/README.txt" || fail "README.txt does not mention $words"
done
cmp -s "$kit/paysync.pas" <(sed 's/$/\r/' "$here/../../include/paysync.pas") || fail "paysync.pas is not the import unit"

bash "$here/ExportTable.sh" "$kit/paysync.dll" "$objdump" || fail "the kit's DLL: export table"
bash "$here/VersionResource.sh" "$kit/paysync.dll" "$version" || fail "the kit's DLL: version resource"

[ "$failures" -eq 0 ] || exit 1
echo "kit $name.zip: contents, sums and the DLL as expected"

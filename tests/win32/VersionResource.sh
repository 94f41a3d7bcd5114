#!/usr/bin/env bash
# Reads the version resource of paysync.dll back, as the file's properties
# on Windows show it: the fixed file and product version numbers, their
# texts, the description and the file's own name.
#
#   VersionResource.sh paysync.dll VERSION
set -euo pipefail
dll=$1 version=$2
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
tag() { exiftool -s -s -s "-$1" "$dll"; }

# field | what it must be
while IFS='|' read -r field want; do
    have=$(tag "$field")
    [ "$have" = "$want" ] || fail "$field is '$have', want '$want'"
done <<EOF_FIELDS
FileType|Win32 DLL
FileVersionNumber|$version.0
ProductVersionNumber|$version.0
FileVersion|$version
ProductVersion|$version
ProductName|paysync
OriginalFileName|paysync.dll
InternalName|paysync
EOF_FIELDS
description=$(tag FileDescription)
[[ $description == paysync:\ * ]] && [ ${#description} -gt 20 ] || fail "FileDescription '$description'"

[ "$failures" -eq 0 ] || exit 1
echo "version resource: $version, '$description'"

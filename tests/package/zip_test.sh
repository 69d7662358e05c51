#!/usr/bin/env bash
# Builds the ZIP with CPack, compares its file list with the one the deployment README describes
# and runs the packaged exthost on a packaged sample. Arguments: the build tree.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$scratch" >/dev/null
zip=$(ls "$scratch"/brindlecast-*-win32.zip)
top=$(basename "$zip" .zip)
listing=$(unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$top/||" | sort)
printf '%s\n' "$listing"

expected=$(sort <<'LIST'
README.txt
bin/brindlecast.dll
bin/exthost.exe
examples/plugins/CMakeLists.txt
examples/plugins/growth.c
examples/plugins/plugin.def
examples/plugins/sample_plugin.h
examples/plugins/stats.c
include/extfunc.h
lib/cmake/brindlecast/brindlecastConfig.cmake
lib/cmake/brindlecast/brindlecastConfigVersion.cmake
samples/growth.dll
samples/stats.dll
template/CMakeLists.txt
template/README.md
template/myplugin.c
template/myplugin.def
LIST
)
if [ "$listing" != "$expected" ]; then
    echo "zip_test: the package's files differ from the expected list:" >&2
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$listing") >&2 || true
    exit 1
fi
# The binaries are stripped for deployment; they must still run.
unzip -q "$zip" -d "$scratch/unpacked"
package=$scratch/unpacked/$top
check=$(wine "$package/bin/exthost.exe" check "$package/samples/stats.dll" | sed 's/\r$//')
grep -qxF "PASS: it loads as an external function library of interface version 51051" <<<"$check"
echo "zip_test: $(basename "$zip") holds the expected files, and its exthost passes its samples"

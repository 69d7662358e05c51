#!/usr/bin/env bash
# Builds the ZIP with CPack, compares its file list with the one the deployment README describes,
# checks that `cmake --install --strip` installs the same files, byte for byte, and runs the
# packaged exthost on a packaged sample. Arguments: the build tree.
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
docs/exthost.md
docs/glossary.md
docs/log.md
docs/plugin-authors.md
bin/exthost.exe
cmake/toolchain-i686-mingw.cmake
examples/plugins/CMakeLists.txt
examples/plugins/geometry.cpp
examples/plugins/growth.c
examples/plugins/plugin.def
examples/plugins/sample_plugin.h
examples/plugins/stats.c
include/extfunc.h
include/extfunc.hpp
lib/cmake/brindlecast/brindlecastConfig.cmake
lib/cmake/brindlecast/brindlecastConfigVersion.cmake
lib/cmake/brindlecast/brindlecastPlugin.cmake
lib/cmake/brindlecast/brindlecastTargets.cmake
samples/growth.dll
samples/stats.dll
template/CMakeLists.txt
template/README.md
template-cpp/CMakeLists.txt
template-cpp/README.md
template-cpp/myplugin.cpp
template/myplugin.c
LIST
)
if [ "$listing" != "$expected" ]; then
    echo "zip_test: the package's files differ from the expected list:" >&2
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$listing") >&2 || true
    exit 1
fi
# The binaries are stripped for deployment; a stripped install gives the same files.
unzip -q "$zip" -d "$scratch/unpacked"
package=$scratch/unpacked/$top
cmake --install "$build" --prefix "$scratch/installed" --strip >/dev/null
installed=$(cd "$scratch/installed" && find . -type f | sed 's|^\./||' | sort)
if [ "$installed" != "$listing" ]; then
    echo "zip_test: cmake --install --strip installs other files than the ZIP holds:" >&2
    diff <(printf '%s\n' "$listing") <(printf '%s\n' "$installed") >&2 || true
    exit 1
fi
while read -r file; do
    zipped=$(stat -c %s "$package/$file")
    local_size=$(stat -c %s "$scratch/installed/$file")
    if [ "$zipped" != "$local_size" ] || ! cmp -s "$package/$file" "$scratch/installed/$file"; then
        echo "zip_test: $file: $local_size bytes installed, $zipped bytes in the ZIP" >&2
        exit 1
    fi
done <<<"$listing"
printf 'zip_test: the stripped install matches the ZIP file by file (bin/brindlecast.dll: %s bytes)\n' \
    "$(stat -c %s "$package/bin/brindlecast.dll")"
# The stripped binaries must still run.
check=$(wine "$package/bin/exthost.exe" check "$package/samples/stats.dll" | sed 's/\r$//')
grep -qxF "PASS: it loads as an external function library of interface version 51051" <<<"$check"
echo "zip_test: $(basename "$zip") holds the expected files, and its exthost passes its samples"

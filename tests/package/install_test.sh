#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the plug-in template and the samples from it
# with the cross toolchain, and lets the installed exthost pass the template's DLL.
# Arguments: the build tree, the source tree.
set -euo pipefail
build=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

for project in template examples/plugins; do
    cmake -S "$prefix/$project" -B "$scratch/build-${project//\//-}" \
        --toolchain "$source_dir/cmake/toolchain-i686-mingw.cmake" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$scratch/build-${project//\//-}" >/dev/null
done

plugin=$scratch/build-template/myplugin.dll
check=$(wine "$prefix/bin/exthost.exe" check "$plugin" | sed 's/\r$//')
printf '%s\n' "$check"
grep -qxF "ok    function 0: scale (id 0)" <<<"$check"
grep -qxF "PASS: it loads as an external function library of interface version 51051" <<<"$check"

call=$(wine "$prefix/bin/exthost.exe" call "$plugin" 0 6 7 | sed 's/\r$//')
printf '%s\n' "$call"
grep -qxF "call 0  scale(6, 7) = 42" <<<"$call"

for sample in stats growth; do
    wine "$prefix/bin/exthost.exe" check "$scratch/build-examples-plugins/$sample.dll" >/dev/null
done
echo "install_test: the template and the samples build from the installed package"

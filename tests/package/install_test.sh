#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as a plug-in author would, with nothing
# from the source tree: the template, copied out of the package, builds with the package's own
# toolchain file into a 32-bit DLL that exports the seven entry points undecorated and that the
# installed exthost passes; a toolchain that restricts package look-up finds the package through
# brindlecast_DIR; a wrong compiler is named as such; the samples build too.
# Arguments: the build tree, the source tree, objdump for i686 PE files.
set -euo pipefail
build=$1
source_dir=$2
objdump=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
toolchain=$prefix/cmake/toolchain-i686-mingw.cmake

cmake --install "$build" --prefix "$prefix" --strip >/dev/null
[ -f "$toolchain" ] || { echo "install_test: the package lacks its toolchain file" >&2; exit 1; }

# configure NAME SOURCE BUILD ARGS...: configures, keeps the output in $scratch/NAME.log.
configure() {
    local name=$1 src=$2 dir=$3
    shift 3
    cmake -S "$src" -B "$dir" "$@" >"$scratch/$name.log" 2>&1
}

# The template as an author gets it: its folder copied out of the package.
cp -r "$prefix/template" "$scratch/myplugin"
configure template "$scratch/myplugin" "$scratch/build-template" --toolchain "$toolchain" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release ||
    { cat "$scratch/template.log" >&2; exit 1; }
cmake --build "$scratch/build-template" >/dev/null
plugin=$scratch/build-template/myplugin.dll

# The DLL itself: a PE32 image for i386 with exactly the seven undecorated exports.
headers=$("$objdump" -p "$plugin")
grep -q 'file format pei-i386' <<<"$headers"
grep -qE '^Magic[[:space:]]+010b' <<<"$headers"
cmake -DOBJDUMP="$objdump" -DMODULE="$plugin" -P "$source_dir/tests/host/check_exports.cmake"
echo "install_test: myplugin.dll is a 32-bit (PE32, i386) DLL with the seven exports"

check=$(wine "$prefix/bin/exthost.exe" check "$plugin" | sed 's/\r$//')
printf '%s\n' "$check"
grep -qxF "ok    function 0: scale (id 0)" <<<"$check"
grep -qxF "PASS: it loads as an external function library of interface version 51051" <<<"$check"

call=$(wine "$prefix/bin/exthost.exe" call "$plugin" 0:6,7 | sed 's/\r$//')
printf '%s\n' "$call"
grep -qxF "call 0  scale(6, 7) = 42" <<<"$call"

# The C++ template, built the same way: brindlecast_add_plugin writes its .def file and runs the
# installed exthost check after the build (under Wine, the toolchain's emulator); its exceptions
# stop at each entry point's barrier and answer 0.
cp -r "$prefix/template-cpp" "$scratch/mycppplugin"
configure template-cpp "$scratch/mycppplugin" "$scratch/build-template-cpp" --toolchain "$toolchain" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release ||
    { cat "$scratch/template-cpp.log" >&2; exit 1; }
built=$(cmake --build "$scratch/build-template-cpp" 2>&1 | sed 's/\r$//')
grep -qF "exthost check mycppplugin.dll" <<<"$built" ||
    { echo "install_test: the C++ template's build did not run exthost check:" >&2; printf '%s\n' "$built" >&2; exit 1; }
grep -qxF "PASS: it loads as an external function library of interface version 51051" <<<"$built"
cppplugin=$scratch/build-template-cpp/mycppplugin.dll
cmake -DOBJDUMP="$objdump" -DMODULE="$cppplugin" -P "$source_dir/tests/host/check_exports.cmake"
# One of the two evaluations fails on purpose: exthost exits with 1.
status=0
call=$(wine "$prefix/bin/exthost.exe" call "$cppplugin" 0:6,7 1:1,0 | sed 's/\r$//') || status=$?
[ "$status" = 1 ] || { echo "install_test: exthost call exited with $status, not 1" >&2; exit 1; }
printf '%s\n' "$call"
grep -qxF "call 0  scale(6, 7) = 42" <<<"$call"
grep -qxF "host message 5: mycppplugin: korbat_external: division by zero" <<<"$call"
grep -qF "call 1  ratio(1, 0) failed: korbat_external answered 0" <<<"$call"
echo "install_test: the C++ template builds, passes the check run by its build, and answers 0 for its exception"

# A toolchain file that keeps find_package below its root: CMAKE_PREFIX_PATH is not enough and
# the template says so, naming brindlecast_DIR, which is.
cat >"$scratch/restricted.cmake" <<EOF
include("$toolchain")
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
if configure restricted-prefix "$scratch/myplugin" "$scratch/build-restricted-prefix" \
    --toolchain "$scratch/restricted.cmake" -DCMAKE_PREFIX_PATH="$prefix"; then
    echo "install_test: CMAKE_PREFIX_PATH found the package despite PACKAGE ONLY" >&2
    exit 1
fi
if ! tr -s ' \n' ' ' <"$scratch/restricted-prefix.log" |
    grep -qF 'CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY, under which CMAKE_PREFIX_PATH is not searched: pass -Dbrindlecast_DIR='; then
    echo "install_test: the restricted look-up's failure does not name the remedy:" >&2
    cat "$scratch/restricted-prefix.log" >&2
    exit 1
fi
configure restricted-dir "$scratch/myplugin" "$scratch/build-restricted-dir" \
    --toolchain "$scratch/restricted.cmake" -Dbrindlecast_DIR="$prefix/lib/cmake/brindlecast" ||
    { cat "$scratch/restricted-dir.log" >&2; exit 1; }
cmake --build "$scratch/build-restricted-dir" >/dev/null
echo "install_test: with CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY, brindlecast_DIR finds the package"

# Wrong compilers: each configure stops with the message that names its fault.
cat >"$scratch/win64.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
EOF
wrong_compilers=(
    "native|does not build Windows DLLs|"
    "win64|builds 64-bit Windows DLLs|--toolchain $scratch/win64.cmake"
)
for row in "${wrong_compilers[@]}"; do
    IFS='|' read -r name message args <<<"$row"
    # shellcheck disable=SC2086 # the arguments are a word list on purpose
    if configure "$name" "$scratch/myplugin" "$scratch/build-$name" $args \
        -DCMAKE_PREFIX_PATH="$prefix"; then
        echo "install_test: the template configured with the $name compiler" >&2
        exit 1
    fi
    # CMake wraps long messages; join the lines before looking.
    if ! tr -s ' \n' ' ' <"$scratch/$name.log" | grep -qF "$message"; then
        echo "install_test: the $name compiler's configure lacks \"$message\":" >&2
        cat "$scratch/$name.log" >&2
        exit 1
    fi
    echo "install_test: the $name compiler: \"$message\""
done

# A plug-in with only the four required entry points names them in ENTRY_POINTS: its .def file
# exports just those, and the check run by its build passes. A list without a required one stops
# the configure step, naming it.
minimal=$scratch/minimal
mkdir -p "$minimal"
cat >"$minimal/minimal.c" <<'EOF_C'
#include "extfunc.h"
int32_t EXTFUNC_CALL version_info(void) { return EXTFUNC_VERSION; }
int32_t EXTFUNC_CALL funcversion_info(void) { return 1; }
int32_t EXTFUNC_CALL user_definition(int32_t index, int32_t* v1, int32_t* v2, int32_t* v3,
                                     int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7,
                                     int32_t* v8, int32_t* v9, int32_t* v10) {
    if (index != 0)
        return 0;
    *v1 = FUNCTIONDEFINITION_NAME_VALUE_OF("twice");
    *v2 = *v3 = 1;
    *v4 = *v5 = *v6 = *v7 = *v8 = *v9 = *v10 = 0;
    return 1;
}
int32_t EXTFUNC_CALL korbat_external(int32_t a, int32_t b, int32_t id) {
    (void)b;
    (void)id;
    return 2 * a;
}
EOF_C
write_minimal_project() {
    cat >"$minimal/CMakeLists.txt" <<EOF_CMAKE
cmake_minimum_required(VERSION 3.16)
project(minimal C)
find_package(brindlecast REQUIRED)
brindlecast_add_plugin(minimal SOURCES minimal.c ENTRY_POINTS $1)
EOF_CMAKE
}
write_minimal_project "korbat_external user_definition funcversion_info version_info"
configure minimal "$minimal" "$scratch/build-minimal" --toolchain "$toolchain" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release ||
    { cat "$scratch/minimal.log" >&2; exit 1; }
built=$(cmake --build "$scratch/build-minimal" 2>&1 | sed 's/\r$//') ||
    { printf '%s\n' "$built" >&2; exit 1; }
grep -qxF "PASS: it loads as an external function library of interface version 51051" <<<"$built" ||
    { echo "install_test: the four-entry-point plug-in's check did not pass:" >&2; printf '%s\n' "$built" >&2; exit 1; }
printf 'EXPORTS\n    version_info\n    funcversion_info\n    user_definition\n    korbat_external\n' |
    cmp -s - "$scratch/build-minimal/minimal.def" ||
    { echo "install_test: the .def file is not the four entry points in order:" >&2; cat "$scratch/build-minimal/minimal.def" >&2; exit 1; }
write_minimal_project "version_info funcversion_info user_definition set_gv"
if configure minimal-lacking "$minimal" "$scratch/build-minimal-lacking" --toolchain "$toolchain" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release; then
    echo "install_test: ENTRY_POINTS without korbat_external configured" >&2
    exit 1
fi
tr -s ' \n' ' ' <"$scratch/minimal-lacking.log" |
    grep -qF "ENTRY_POINTS lacks korbat_external, which every plug-in must export" ||
    { cat "$scratch/minimal-lacking.log" >&2; exit 1; }
echo "install_test: ENTRY_POINTS exports the required four alone and refuses a list without one"

configure samples "$prefix/examples/plugins" "$scratch/build-samples" --toolchain "$toolchain" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release ||
    { cat "$scratch/samples.log" >&2; exit 1; }
cmake --build "$scratch/build-samples" >/dev/null
for sample in stats growth geometry; do
    wine "$prefix/bin/exthost.exe" check "$scratch/build-samples/$sample.dll" >/dev/null
done
echo "install_test: the template and the samples build from the installed package"

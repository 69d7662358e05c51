# Shared by the project's scripts: installs what is missing, runs Wine with a prefix of the build's own.
# shellcheck shell=bash

BC_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A value of the default presets in CMakePresets.json, so that the scripts build as the presets
# say: "binaryDir", "jobs". The default presets are the first of each kind there.
bc_preset_value() {
    sed -n -e "s/.*\"$1\": *\"\([^\"]*\)\".*/\1/p" -e "s/.*\"$1\": *\([0-9][0-9]*\).*/\1/p" \
        "$BC_ROOT/CMakePresets.json" | head -n 1
}

# The build tree: BC_BUILD when it is set, else the default preset's. Every script configures,
# builds and tests there.
BC_BUILD=${BC_BUILD:-$(bc_preset_value binaryDir)}
: "${BC_BUILD:?CMakePresets.json: the default configure preset names no binaryDir}"
BC_BUILD=${BC_BUILD//\$\{sourceDir\}/$BC_ROOT}
BC_BUILD=$(realpath -m "$BC_BUILD")

bc_have_toolchain() {
    command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 &&
        command -v i686-w64-mingw32-windres >/dev/null 2>&1 &&
        command -v x86_64-w64-mingw32-gcc >/dev/null 2>&1 &&
        command -v clang >/dev/null 2>&1 &&
        command -v lld-link >/dev/null 2>&1 &&
        command -v llvm-dlltool >/dev/null 2>&1 &&
        command -v clang-tidy >/dev/null 2>&1 &&
        command -v cppcheck >/dev/null 2>&1 &&
        command -v wine >/dev/null 2>&1 &&
        command -v cmake >/dev/null 2>&1 &&
        command -v clang-format >/dev/null 2>&1 &&
        [ -f /usr/src/googletest/CMakeLists.txt ] &&
        command -v localedef >/dev/null 2>&1 &&
        [ -f /usr/share/i18n/locales/ja_JP ] &&
        dpkg -s wine32:i386 libclang-rt-14-dev g++-multilib >/dev/null 2>&1
}

# Debian packages: the cross compiler, Wine with its 32-bit half, CMake and GoogleTest's sources;
# the x86-64 C compiler builds the 64-bit plug-in that exthost's tests diagnose; clang, with the
# MSVC target, checks the public header against the front end most plug-in authors use; lld-link
# and llvm-dlltool link the MSVC-ABI plug-in whose exceptions the C++ helpers must stop;
# clang's i386 runtimes (libFuzzer, the sanitizers) and the 32-bit C and C++ libraries build the
# text kernels' fuzz targets for 32-bit Linux; clang-format checks the layout of every source file;
# clang also builds everything a second time with undefined-behaviour traps, and clang-tidy and
# cppcheck analyse the product code; locales has the sources of the locales (built with
# localedef) that give the text-file tests their ANSI code pages under Wine.
bc_install_deps() {
    bc_have_toolchain && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing build tools; run this script as root so that it can install them." >&2
        return 1
    fi
    echo "Installing the build tools (Debian packages)..."
    dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        g++-mingw-w64-i686 binutils-mingw-w64-i686 gcc-mingw-w64-x86-64 wine wine32:i386 cmake \
        make googletest zip unzip clang clang-format lld llvm libclang-rt-14-dev g++-multilib \
        clang-tidy cppcheck locales >/dev/null
}

bc_configure_and_build() {
    cmake --preset default -S "$BC_ROOT" -B "$BC_BUILD" >/dev/null
    cmake --build "$BC_BUILD" --parallel "$(bc_preset_value jobs)"
}

# The default test preset (its jobs, time limit and environment) on the build tree.
bc_ctest() {
    ctest --preset default --test-dir "$BC_BUILD" "$@"
}

# The second build, clang with undefined-behaviour traps (preset clang-ub), in a tree beside the
# first: BC_CLANG_BUILD when it is set, else the build tree's name with -clang.
BC_CLANG_BUILD=$(realpath -m "${BC_CLANG_BUILD:-$BC_BUILD-clang}")

bc_configure_and_build_clang() {
    cmake --preset clang-ub -S "$BC_ROOT" -B "$BC_CLANG_BUILD" >/dev/null
    cmake --build "$BC_CLANG_BUILD" --parallel "$(bc_preset_value jobs)"
}

bc_ctest_clang() {
    ctest --preset clang-ub --test-dir "$BC_CLANG_BUILD" "$@"
}

# The text kernels' fuzz targets, a native build of their own (fuzz/README.md); ctest runs each
# target for a few seconds.
BC_FUZZ_BUILD=${BC_FUZZ_BUILD:-$BC_BUILD/fuzz}
bc_fuzz_build() {
    cmake -S "$BC_ROOT/fuzz" -B "$BC_FUZZ_BUILD" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$BC_FUZZ_BUILD" --parallel "$(bc_preset_value jobs)"
}

bc_fuzz_smoke() {
    bc_fuzz_build
    ctest --test-dir "$BC_FUZZ_BUILD" --output-on-failure --parallel "$(bc_preset_value jobs)"
}

# Each build tree gets its own Wine prefix, so that stopping one tree's server never touches
# another's processes.
export WINEPREFIX=${WINEPREFIX:-$BC_BUILD/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# A persistent server, detached from every pipe, then one boot of the prefix: later processes
# start in tens of milliseconds and no background service holds the caller's pipes open.
bc_wine_start() {
    mkdir -p "$WINEPREFIX"
    (wineserver -p >/dev/null 2>&1 </dev/null &)
    wine wineboot >/dev/null 2>&1 </dev/null || true
}

bc_wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
}

# For scripts that may run while a server for this prefix is already up (the demo under ctest):
# `wineserver -p` exits with 0 when it became the server and with 2 when one was running.
# BC_WINE_STARTED tells bc_wine_stop_if_started whether this script owns the server.
BC_WINE_STARTED=0
bc_wine_start_if_needed() {
    mkdir -p "$WINEPREFIX"
    if wineserver -p >/dev/null 2>&1 </dev/null; then
        BC_WINE_STARTED=1
    fi
    wine wineboot >/dev/null 2>&1 </dev/null || true
}

bc_wine_stop_if_started() {
    if [ "$BC_WINE_STARTED" = 1 ]; then
        bc_wine_stop
        BC_WINE_STARTED=0
    fi
}

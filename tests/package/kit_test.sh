#!/usr/bin/env bash
# The author's kit, used from an installed package as an author uses it:
# - a host that loads and unloads brindlecast.dll 2,000 times, with the C++ template and the C++
#   sample built by the kit beside it, keeps every thread-local-storage index; the same template
#   built with POSIX_THREADS loses one per load, and exthost check says so;
# - OpenMP through find_package(OpenMP) is linked statically;
# - CHECK_ARGS reach the check, a DLL that fails it stays for exthost call, the check runs again
#   at the next build, and the configure step says when no check can run;
# - extfunc.hpp's table (a std::vector, a context pointer, a functor) and its barrier, with a
#   reporter that throws too.
# Arguments: the build tree, the source tree, objdump for i686 PE files, the reload host.
set -euo pipefail
build=$1
source_dir=$2
objdump=$3
reload_host=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
toolchain=$prefix/cmake/toolchain-i686-mingw.cmake
exthost=$prefix/bin/exthost.exe
PASSED="PASS: it loads as an external function library of interface version 51051"
RELOAD_CYCLES=2000
# Heap growth that is no loss per load (the first loads' own, fragmentation): well below the
# 70 kB a load of a C++ plug-in kept before its exception pool was given back.
GROWTH_LIMIT_KIB=1024

cmake --install "$build" --prefix "$prefix" --strip >/dev/null

fail() {
    echo "kit_test: $*" >&2
    exit 1
}

# project NAME CMAKE_LINES: a plug-in project of its own in $scratch/NAME.
project() {
    mkdir -p "$scratch/$1"
    printf 'cmake_minimum_required(VERSION 3.19)\nproject(%s CXX)\nfind_package(brindlecast REQUIRED)\n%s\n' \
        "$1" "$2" >"$scratch/$1/CMakeLists.txt"
}

# build NAME [CMAKE ARGS...]: configures (log in NAME.configure) and builds (log in NAME.build).
build() {
    local name=$1
    shift
    cmake -S "$scratch/$name" -B "$scratch/build-$name" --toolchain "$toolchain" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release "$@" \
        >"$scratch/$name.configure" 2>&1 || { cat "$scratch/$name.configure" >&2; return 1; }
    cmake --build "$scratch/build-$name" >"$scratch/$name.build" 2>&1
}

imports() {
    "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'
}

# The C++ template and the samples, as they come.
cp -r "$prefix/template-cpp" "$scratch/template-cpp"
build template-cpp || { cat "$scratch/template-cpp.build" >&2; fail "the C++ template did not build"; }
cp -r "$prefix/examples/plugins" "$scratch/samples"
build samples || { cat "$scratch/samples.build" >&2; fail "the samples did not build"; }

deploy=$scratch/deploy
mkdir -p "$deploy"
cp "$prefix/bin/brindlecast.dll" "$scratch/build-template-cpp/mycppplugin.dll" \
    "$scratch/build-samples/geometry.dll" "$deploy/"
start=$(date +%s)
cycles=$(wine "$reload_host" "$deploy/brindlecast.dll" "$RELOAD_CYCLES" | tr -d '\r') ||
    fail "the host died reloading the module: $cycles"
echo "kit_test: $RELOAD_CYCLES loads of the module with mycppplugin.dll and geometry.dll: $cycles ($(($(date +%s) - start)) s)"
read -r _ tls_before tls_after <<<"$(grep '^tls' <<<"$cycles")"
[ "$tls_before" = "$tls_after" ] || fail "the loads lost $((tls_before - tls_after)) thread-local-storage indexes"
read -r _ kib_before kib_after <<<"$(grep '^committed' <<<"$cycles")"
[ "$((kib_after - kib_before))" -lt "$GROWTH_LIMIT_KIB" ] ||
    fail "the loads kept $((kib_after - kib_before)) kB (less than $GROWTH_LIMIT_KIB kB allowed)"
grep -qxF "Loaded function : hypotenuse" <(tr -d '\r\t' <"$deploy/brindlecast.dll.log") ||
    fail "the module did not load geometry.dll"

# The same template with POSIX_THREADS: std::thread, at one index per load. Its own build's check
# runs with --loaded-once and passes; a plain check fails it.
cp -r "$prefix/template-cpp" "$scratch/posix"
sed -i 's/brindlecast_add_plugin(mycppplugin SOURCES myplugin.cpp)/brindlecast_add_plugin(mycppplugin SOURCES myplugin.cpp POSIX_THREADS)/' \
    "$scratch/posix/CMakeLists.txt"
grep -q POSIX_THREADS "$scratch/posix/CMakeLists.txt" || fail "the template names its plug-in otherwise"
build posix || { cat "$scratch/posix.build" >&2; fail "the POSIX_THREADS build failed"; }
grep -qxF "$PASSED" <(tr -d '\r' <"$scratch/posix.build") || fail "the POSIX_THREADS check did not pass"
status=0
wine "$exthost" check "$scratch/build-posix/mycppplugin.dll" | tr -d '\r' >"$scratch/posix.check" || status=$?
[ "$status" = 1 ] || { cat "$scratch/posix.check" >&2; fail "check passed a DLL that loses an index per load"; }
grep -qF "FAIL  each load takes 1 thread-local-storage index that unloading does not give back: a host that reloads the module dies after about" \
    "$scratch/posix.check" || { cat "$scratch/posix.check" >&2; fail "check did not name the lost index"; }
cycles=$(wine "$reload_host" "$scratch/build-posix/mycppplugin.dll" 100 | tr -d '\r')
read -r _ tls_before tls_after <<<"$(grep '^tls' <<<"$cycles")"
[ "$((tls_before - tls_after))" = 99 ] || fail "POSIX_THREADS: 99 loads after the first lost $((tls_before - tls_after)) indexes, not 99"
echo "kit_test: POSIX_THREADS loses one index per load, and exthost check fails it"

# OpenMP the way CMake's documents show it: the kit links libgomp statically. Its pool outlives
# the DLL: releasing it may end the process that released it, the check's own included, so the
# plug-in is built without the check and only its answer is asked for.
cp "$source_dir/tests/package/openmp_plugin.cpp" "$scratch/"
project openmp "find_package(OpenMP REQUIRED)
brindlecast_add_plugin(omp SOURCES \${CMAKE_CURRENT_SOURCE_DIR}/../openmp_plugin.cpp NO_CHECK)
target_link_libraries(omp PRIVATE OpenMP::OpenMP_CXX)"
build openmp || { cat "$scratch/openmp.build" >&2; fail "the OpenMP plug-in did not build"; }
grep -qF "OpenMP::OpenMP_CXX is linked statically" "$scratch/openmp.configure" ||
    { cat "$scratch/openmp.configure" >&2; fail "the configure step did not make OpenMP static"; }
if imports "$scratch/build-openmp/omp.dll" | grep -qiE '^lib(gomp|gcc_s|winpthread|stdc)'; then
    imports "$scratch/build-openmp/omp.dll" >&2
    fail "the OpenMP plug-in imports a MinGW runtime DLL"
fi
call=$(OMP_WAIT_POLICY=passive wine "$exthost" call "$scratch/build-openmp/omp.dll" 0:1,2,3 | tr -d '\r') || true
grep -qxF "call 0  sum of squares(1, 2, 3) = 14" <<<"$call" || fail "the OpenMP plug-in answered: $call"
echo "kit_test: OpenMP through find_package(OpenMP) is linked statically"

# CHECK_ARGS and a failing check: without simulation_setup and simulation_shutdown, --strict
# fails the build on the notes; the DLL stays, and the next build checks it again.
cp "$source_dir/examples/template/myplugin.c" "$scratch/"
project strict "enable_language(C)
brindlecast_add_plugin(strict SOURCES \${CMAKE_CURRENT_SOURCE_DIR}/../myplugin.c
    ENTRY_POINTS version_info funcversion_info set_gv user_definition korbat_external
    CHECK_ARGS --strict)"
if build strict; then
    fail "a build whose check fails under --strict succeeded"
fi
grep -qF "FAIL: 2 notes (--strict)" "$scratch/strict.build" || { cat "$scratch/strict.build" >&2; fail "CHECK_ARGS --strict did not reach the check"; }
[ -f "$scratch/build-strict/strict.dll" ] || fail "the DLL that failed its check was deleted"
wine "$exthost" call "$scratch/build-strict/strict.dll" 0:6,7 | tr -d '\r' | grep -qxF "call 0  scale(6, 7) = 42" ||
    fail "exthost call cannot use the DLL that failed its check"
if cmake --build "$scratch/build-strict" >"$scratch/strict.again" 2>&1; then
    fail "the second build passed a DLL whose check failed"
fi
echo "kit_test: CHECK_ARGS reach the check; a failing check keeps the DLL and runs again"

# No emulator: the configure step says that the check will not run, and the build succeeds.
printf 'include("%s")\nunset(CMAKE_CROSSCOMPILING_EMULATOR)\n' "$toolchain" >"$scratch/no-wine.cmake"
cmake -S "$scratch/template-cpp" -B "$scratch/build-no-wine" --toolchain "$scratch/no-wine.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/no-wine.configure" 2>&1 || { cat "$scratch/no-wine.configure" >&2; fail "no-emulator configure"; }
tr -s ' \n' ' ' <"$scratch/no-wine.configure" |
    grep -qF "brindlecast_add_plugin(mycppplugin): exthost check will not run after the build: this machine does not run Windows programs" ||
    { cat "$scratch/no-wine.configure" >&2; fail "the configure step did not say the check will not run"; }
echo "kit_test: the configure step says when the check cannot run"

# extfunc.hpp's table and barrier.
cp "$source_dir/tests/package/cxx_layer_plugin.cpp" "$scratch/"
project layer "brindlecast_add_plugin(layer SOURCES \${CMAKE_CURRENT_SOURCE_DIR}/../cxx_layer_plugin.cpp)
target_compile_features(layer PRIVATE cxx_std_11)"
build layer || { cat "$scratch/layer.build" >&2; fail "the C++ layer's plug-in did not build or pass"; }
status=0
call=$(wine "$exthost" call "$scratch/build-layer/layer.dll" 0:4 1: 1: 2:1 | tr -d '\r') || status=$?
printf '%s\n' "$call"
[ "$status" = 1 ] || fail "exthost call exited with $status, not 1 (one evaluation throws)"
for line in "call 0  gain(4) = 10" "call 1  count() = 1" "call 1  count() = 2" \
    "call 2  fails(1) failed: korbat_external answered 0 (fails takes any number of inputs, so the count suits it: it refused the values)"; do
    grep -qxF "$line" <<<"$call" || fail "the C++ layer's plug-in lacks \"$line\""
done
echo "kit_test: a vector table with a context pointer and a functor; a throwing reporter stays behind the barrier"

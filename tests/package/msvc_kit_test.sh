#!/usr/bin/env bash
# brindlecast_add_plugin's MSVC branch, as far as this machine can take it: the installed
# package's C template configured with clang's MSVC front end (clang-cl, which CMake treats as
# MSVC) and linked by lld-link. There is no MSVC runtime or Windows SDK here, so the toolchain
# links without default libraries and brings a DLL entry point of its own; what the branch itself
# does is real: the static runtime option, the .def file, and the check after the build through
# Wine, which must pass the DLL. Exits with 77 (skipped) without clang-cl and lld-link.
# Arguments: the build tree.
set -euo pipefail
build=$1
clang_cl=$(command -v clang-cl || ls /usr/lib/llvm-*/bin/clang-cl 2>/dev/null | sort -V | tail -1 || true)
for tool in "$clang_cl" lld-link llvm-lib; do
    [ -n "$tool" ] && command -v "$tool" >/dev/null || { echo "msvc_kit_test: no ${tool:-clang-cl}, skipped"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" --strip >/dev/null

# What the runtime that is not here would give: the entry point, _fltused and the stack cookie.
cat >"$scratch/entry.c" <<'C'
int __stdcall _DllMainCRTStartup(void* instance, unsigned long reason, void* reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
int _fltused = 0;
unsigned int __security_cookie = 0xBB40E64Eu;
void __fastcall __security_check_cookie(unsigned int cookie) {
    if (cookie != __security_cookie)
        __debugbreak();
}
C
"$clang_cl" --target=i686-pc-windows-msvc -c "$scratch/entry.c" -Fo"$scratch/entry.obj" >/dev/null
cat >"$scratch/msvc.cmake" <<EOF_TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(CMAKE_C_COMPILER "$clang_cl")
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_LINKER lld-link)
set(CMAKE_AR llvm-lib)
set(CMAKE_MT llvm-mt)
set(CMAKE_RC_COMPILER llvm-rc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "/nodefaultlib /entry:_DllMainCRTStartup $scratch/entry.obj")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
EOF_TOOLCHAIN

cp -r "$prefix/template" "$scratch/myplugin"
cmake -S "$scratch/myplugin" -B "$scratch/build" --toolchain "$scratch/msvc.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_STANDARD_LIBRARIES= \
    >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log" >&2; exit 1; }
grep -qF "with MSVC-like command-line" "$scratch/configure.log" ||
    { echo "msvc_kit_test: CMake did not take clang-cl for MSVC" >&2; exit 1; }
if ! cmake --build "$scratch/build" --verbose >"$scratch/build.log" 2>&1; then
    cat "$scratch/build.log" >&2
    exit 1
fi
# The static runtime in Release (-MT) and the .def file the branch writes (/DEF:).
grep -qE -- '(^| )[-/]MT( |$)' "$scratch/build.log" || { echo "msvc_kit_test: no -MT in the compile" >&2; cat "$scratch/build.log" >&2; exit 1; }
grep -qiE -- '/def:[^ ]*myplugin\.def' "$scratch/build.log" || { echo "msvc_kit_test: the link took no .def" >&2; cat "$scratch/build.log" >&2; exit 1; }
grep -qxF "PASS: it loads as an external function library of interface version 51051" <(tr -d '\r' <"$scratch/build.log") ||
    { echo "msvc_kit_test: the check after the build did not pass the DLL" >&2; cat "$scratch/build.log" >&2; exit 1; }
wine "$prefix/bin/exthost.exe" call "$scratch/build/myplugin.dll" 0:6,7 | tr -d '\r' | grep -qxF "call 0  scale(6, 7) = 42"
echo "msvc_kit_test: the template built by the MSVC branch (clang-cl, lld-link) passes its check and answers"

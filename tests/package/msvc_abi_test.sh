#!/usr/bin/env bash
# extfunc.hpp with clang's MSVC front end: it compiles with -pedantic-errors in C++11, 17 and 20,
# and a plug-in built with it for the MSVC ABI (no C++ library, its throw run by the system's own
# vcruntime140.dll) passes exthost check, and its exception stops at the barrier and answers 0.
# Arguments: exthost.exe, the source tree. Exits with 77 (skipped) without clang, lld-link and
# llvm-dlltool.
set -euo pipefail
exthost=$1
source_dir=$2
for tool in clang++ lld-link llvm-dlltool; do
    command -v "$tool" >/dev/null || { echo "msvc_abi_test: no $tool, skipped"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
source=$source_dir/tests/package/msvc_abi_plugin.cpp
msvc=(--target=i686-pc-windows-msvc -fms-extensions -fexceptions -fcxx-exceptions
    -pedantic-errors -Wall -Wextra -Werror "-I$source_dir/include")
for std in c++11 c++17 c++20; do
    clang++ "${msvc[@]}" -std="$std" -fsyntax-only "$source"
    echo "msvc_abi_test: $std compiles"
done

# Without the C++ library: the entry point, _fltused and type_info's table are the plug-in's own;
# throws and their unwinding import from vcruntime140.dll.
cat >entry.cpp <<'CPP'
extern "C" int __stdcall _DllMainCRTStartup(void*, unsigned long, void*) { return 1; }
extern "C" int _fltused = 0;
struct TypeInfoTable { void* slot; };
extern "C" const TypeInfoTable plugin_type_info_table = {nullptr};
#pragma comment(linker, "/alternatename:??_7type_info@@6B@=_plugin_type_info_table")
CPP
printf 'LIBRARY vcruntime140.dll\nEXPORTS\n_CxxThrowException@8\n__CxxFrameHandler3\n__std_terminate\n' \
    >vcruntime140.def
printf 'EXPORTS\n' >plugin.def
printf '    %s\n' version_info funcversion_info set_gv user_definition simulation_setup \
    simulation_shutdown korbat_external >>plugin.def
clang++ "${msvc[@]}" -std=c++17 -O1 -c "$source" -o plugin.obj
clang++ --target=i686-pc-windows-msvc -O1 -c entry.cpp -o entry.obj
llvm-dlltool -k -m i386 -d vcruntime140.def -l vcruntime140.lib
lld-link /dll /def:plugin.def /nodefaultlib /entry:_DllMainCRTStartup plugin.obj entry.obj \
    vcruntime140.lib /out:msvcroot.dll >/dev/null

wine "$exthost" check msvcroot.dll | sed 's/\r$//' >check.txt
grep -qxF "PASS: it loads as an external function library of interface version 51051" check.txt ||
    { cat check.txt >&2; exit 1; }
status=0
wine "$exthost" call msvcroot.dll 0:2 0:-1 | sed 's/\r$//' >call.txt || status=$?
cat call.txt
[ "$status" = 1 ]
grep -qxF "call 0  root(2) = 1.4142135623730951" call.txt
grep -qF "call 0  root(-1) failed: korbat_external answered 0" call.txt
echo "msvc_abi_test: the MSVC-ABI plug-in passes, and its throw answers 0 at the barrier"

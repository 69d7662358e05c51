#!/usr/bin/env bash
# The public header in every language mode it supports: the probe plug-in compiles without a
# single diagnostic under -Wall -Wextra -pedantic-errors -Werror, a false static check stops the
# compile with its message, and a 64-bit compile stops at the header's one #error.
# Arguments: the i686 C compiler, the i686 C++ compiler, clang, the x86-64 C compiler, the
# header's directory, the probe source.
set -uo pipefail
cc=$1 cxx=$2 clang=$3 cc64=$4 include=$5 probe=$6

wrong_target='external function libraries are 32-bit x86 DLLs: build for i686 (MSVC: -A Win32)'
false_check='probe: this check is false on purpose'
strict=(-Wall -Wextra -pedantic-errors -Werror)
msvc=(--target=i686-pc-windows-msvc -fsyntax-only -fms-extensions -Wall -Wextra -pedantic -Werror)
msvc64=(--target=x86_64-pc-windows-msvc -fsyntax-only -fms-extensions -Wall -Wextra)

# name | expectation | compiler and flags. Expectations: clean (exit 0, no output),
# check (fails, prints the false check's message), wrong-target (fails with the #error as the
# only error).
cases=(
    "C89|clean|$cc -std=c89 ${strict[*]} -fsyntax-only -x c"
    "C99|clean|$cc -std=c99 ${strict[*]} -fsyntax-only -x c"
    "C11|clean|$cc -std=c11 ${strict[*]} -fsyntax-only -x c"
    "C17|clean|$cc -std=c17 ${strict[*]} -fsyntax-only -x c"
    "C++98|clean|$cxx -std=c++98 ${strict[*]} -fsyntax-only -x c++"
    "C++11|clean|$cxx -std=c++11 ${strict[*]} -fsyntax-only -x c++"
    "C++17|clean|$cxx -std=c++17 ${strict[*]} -fsyntax-only -x c++"
    "C++20|clean|$cxx -std=c++20 ${strict[*]} -fsyntax-only -x c++"
    "clang MSVC target, C|clean|$clang ${msvc[*]} -x c"
    "clang MSVC target, C++|clean|$clang ${msvc[*]} -x c++"
    "false check, C89|check|$cc -std=c89 ${strict[*]} -fsyntax-only -x c -DEXTFUNC_PROBE_FAILING_ASSERTION"
    "false check, C11|check|$cc -std=c11 ${strict[*]} -fsyntax-only -x c -DEXTFUNC_PROBE_FAILING_ASSERTION"
    "false check, C++98|check|$cxx -std=c++98 ${strict[*]} -fsyntax-only -x c++ -DEXTFUNC_PROBE_FAILING_ASSERTION"
    "false check, C++11|check|$cxx -std=c++11 ${strict[*]} -fsyntax-only -x c++ -DEXTFUNC_PROBE_FAILING_ASSERTION"
    "false check, clang MSVC target, C|check|$clang ${msvc[*]} -x c -DEXTFUNC_PROBE_FAILING_ASSERTION"
    "64-bit MinGW, C89|wrong-target|$cc64 -std=c89 ${strict[*]} -fsyntax-only -x c"
    "64-bit MinGW, C17|wrong-target|$cc64 -std=c17 -Wall -Wextra -fsyntax-only -x c"
    "64-bit clang MSVC target, C++|wrong-target|$clang ${msvc64[*]} -x c++"
)

# meets EXPECTATION STATUS OUTPUT: whether one compile's outcome is the expected one.
meets() {
    local expect=$1 status=$2 output=$3
    case $expect in
    clean) [ "$status" -eq 0 ] && [ -z "$output" ] ;;
    check) [ "$status" -ne 0 ] && grep -qF "$false_check" <<<"$output" ;;
    wrong-target)
        # The #error's is the only error line (GCC repeats the line under a caret without
        # "error:").
        [ "$status" -ne 0 ] && grep -qF "$wrong_target" <<<"$output" &&
            [ "$(grep -E ': (fatal )?error' <<<"$output" | grep -cvF "$wrong_target")" -eq 0 ]
        ;;
    esac
}

failures=0
for case in "${cases[@]}"; do
    IFS='|' read -r name expect command <<<"$case"
    # shellcheck disable=SC2086 # the command is a word list on purpose
    output=$($command -I"$include" "$probe" 2>&1)
    status=$?
    if meets "$expect" "$status" "$output"; then
        echo "ok    $name: $expect"
    else
        echo "FAIL  $name: expected $expect, got exit code $status and:"
        printf '%s\n' "$output" | sed 's/^/      /'
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || { echo "header_test: $failures case(s) failed" >&2; exit 1; }
echo "header_test: extfunc.h compiles cleanly in every mode and stops where it must"

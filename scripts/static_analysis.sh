#!/usr/bin/env bash
# Static analysis of the product code: clang-tidy (the checks of .clang-tidy) over the clang
# build's compile commands, then cppcheck. Any finding fails: each accepted one is suppressed on
# its own line, with its reason. Argument: the clang build tree (preset clang-ub).
set -uo pipefail
build=${1:?usage: static_analysis.sh BUILD_DIR}
source "$(dirname "$0")/lib.sh"
root=$BC_ROOT
# The product's folders: the code the analysis covers.
folders=(host extlib pluginrules platform textfile tools)
product="/($(IFS='|'; echo "${folders[*]}"))/"
# It runs as one test of a suite that runs beside another: the presets' jobs, not every core.
jobs=$(bc_preset_value jobs)
status=0

# The product's own sources among the compile commands (CMake writes one "file" line each).
mapfile -t sources < <(grep -o '"file": *"[^"]*"' "$build/compile_commands.json" |
    sed -E 's/^"file": *"(.*)"$/\1/' | grep -E "^$root$product" | grep -E '\.cpp$' | sort -u)
if [ "${#sources[@]}" -eq 0 ]; then
    echo "static_analysis: no product sources in $build/compile_commands.json" >&2
    exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
printf '%s\n' "${sources[@]}" |
    xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet >"$log" 2>&1 || status=1
if grep -qE '(warning|error):' "$log"; then
    grep -E -A3 '(warning|error):' "$log"
    status=1
fi
echo "clang-tidy: ${#sources[@]} files, $([ "$status" -eq 0 ] && echo clean || echo findings)"

# cppcheck sees the sources as the compiler does for this target.
if ! cppcheck -q -j "$jobs" --std=c++17 --language=c++ --enable=warning,performance,portability \
    --inline-suppr --error-exitcode=1 --suppress=missingIncludeSystem \
    -D_WIN32 -D__i386__ -D__GNUC__ -DUNICODE -D_UNICODE \
    -I"$root" -I"$root/include" -I"$root/textfile" -I"$root/extlib" -I"$root/host" \
    "${folders[@]/#/$root/}"; then
    status=1
    echo "cppcheck: findings"
else
    echo "cppcheck: clean"
fi
exit "$status"

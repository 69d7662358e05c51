#!/usr/bin/env bash
# Installs what is missing, builds everything twice and runs every test under Wine through ctest:
# the GCC build (preset default, build/) and the clang build with undefined-behaviour traps
# (preset clang-ub, build-clang/), side by side, each with a Wine prefix of its own. Before the
# GCC suite, the text kernels' fuzz targets are built natively and run for a few seconds each.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bc_install_deps
cd "$BC_ROOT"
mkdir -p "$BC_CLANG_BUILD"
clang_log=$BC_CLANG_BUILD/test.log

# The clang tree builds and runs its suite in the background, its output in a log of its own that
# is shown at the end; its Wine server is stopped by the subshell that started it. (Each step is
# chained with &&: set -e does not apply inside a subshell whose status is tested.)
(
    export WINEPREFIX=$BC_CLANG_BUILD/wineprefix
    trap bc_wine_stop EXIT
    bc_configure_and_build_clang && bc_wine_start && bc_ctest_clang
) >"$clang_log" 2>&1 &
clang_suite=$!

gcc_status=0
(
    trap bc_wine_stop EXIT
    bc_configure_and_build && bc_fuzz_smoke && bc_wine_start && bc_ctest
) || gcc_status=$?

clang_status=0
wait "$clang_suite" || clang_status=$?
echo
echo "==== the clang build with undefined-behaviour traps (preset clang-ub) ===="
if [ "$clang_status" -eq 0 ]; then
    tail -n 4 "$clang_log"
else
    cat "$clang_log"
fi
echo
echo "GCC build: $([ "$gcc_status" -eq 0 ] && echo passed || echo FAILED);" \
    "clang build: $([ "$clang_status" -eq 0 ] && echo passed || echo FAILED)"
[ "$gcc_status" -eq 0 ] && [ "$clang_status" -eq 0 ]

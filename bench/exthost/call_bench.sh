#!/usr/bin/env bash
# exthost call through brindlecast.dll against the same evaluations made directly: 100
# evaluations of stats.dll's mean, once with stats.dll as the library, once through the module
# with stats.dll and six more plug-ins beside it. Prints the best and the median wall time of each
# over the runs and their ratio; what lies between is the module's load of its plug-ins and its
# dispatch. Run it after a build, with the Wine environment of scripts/lib.sh:
#   source scripts/lib.sh && bc_wine_start && bash bench/exthost/call_bench.sh [RUNS]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
runs=${1:-7}
build=$BC_BUILD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/library"
cp "$build/host/brindlecast.dll" "$build/examples/plugins/"{stats,growth,geometry}.dll "$scratch/library/"
for fixture in sound clamp messenger stats_mean; do
    cp "$build/tests/exthost/fixtures/fixture_$fixture.dll" "$scratch/library/$fixture.dll"
done
cp "$build/examples/plugins/stats.dll" "$scratch/stats.dll"
exthost=$build/tools/exthost/exthost.exe
evaluations=()
for i in $(seq 100); do evaluations+=("0:$i,2,3"); done

# Milliseconds of one run of exthost call LIB with the evaluations.
time_call() {
    local start end
    start=$(date +%s%N)
    wine "$exthost" call "$1" "${evaluations[@]}" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

# "best median" of RUNS runs, after one warm-up.
measure() {
    time_call "$1" >/dev/null
    local times=()
    for _ in $(seq "$runs"); do times+=("$(time_call "$1")"); done
    printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[1], a[int((NR+1)/2)]}'
}

read -r direct_best direct_median <<<"$(measure "$scratch/stats.dll")"
read -r module_best module_median <<<"$(measure "$scratch/library/brindlecast.dll")"
printf '%-44s %8s %8s\n' "100 evaluations of stats mean" "best ms" "median"
printf '%-44s %8d %8d\n' "stats.dll directly" "$direct_best" "$direct_median"
printf '%-44s %8d %8d\n' "through brindlecast.dll, 7 plug-ins beside" "$module_best" "$module_median"
awk -v a="$module_median" -v b="$direct_median" 'BEGIN {printf "%-44s %17.2fx\n", "ratio of the medians", a / b}'

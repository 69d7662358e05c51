#!/usr/bin/env bash
# Runs the demo against the existing build and checks the lines a newcomer is told to look for.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
output=$(bash "$root/scripts/demo.sh" --no-build 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne 0 ]; then
    echo "check_demo: the demo exited with $status" >&2
    exit 1
fi

expected=(
    # the table, with both "mean" functions renamed and the rejected plug-in absent
    "    functions           8"
    "        0      0  growth mean     1    -1     0     0     0     0     0  geometric mean of positive inputs"
    "        3      3  stats mean      1    -1     0     0     0     0     0  arithmetic mean of the inputs"
    # evaluations and the host message
    "    host message 5: Failed set_gv - unloading external function library - see log"
    "    set_gv              1 (record accepted)"
    "    call 3  stats mean(2, 8) = 5"
    "    call 0  growth mean(2, 8) = 4"
    "    call 1  compound(0.05, 10) = 1.628894626777442"
    "    call 7  stdev(2, 8) = 4.242640687119285"
    "    call 2  square(8) failed: korbat_external answered 0 (user_definition no longer describes function 2: its plug-in was dropped after the table was read, for example at set_gv)"
    "    (exit code 1: an evaluation failed)"
    # scan on the library directory, compared with the module's own answers
    "      oldstats.dll     version mismatch: version_info answers 51050, not 51051; logged \"Version mismatch - not loading oldstats\""
    "      licensed.dll     kept: 2 square"
    "    brindlecast.dll agrees: its log and its table match every verdict above"
    "    (exit code 1: a file is not kept)"
    # check on the rejected plug-in
    "    FAIL  version_info answers 51050, not 51051; brindlecast.dll logs \"Version mismatch - not loading\" and drops it"
    "    (exit code 1: the check failed)"
    # the module's log
    "    Log file opened : Brindlecast starting"
    "    Version mismatch - not loading oldstats"
    "    Manager: 51051, library: 51050"
    "    	Renaming functions due to name conflict : growth mean : stats mean"
    "    Failed set_gv - unloading licensed"
    "    Failed to locate function 2 - korbat_external call fails; results may be unexpected"
    "    Exiting - unloading stats"
)
missing=0
for line in "${expected[@]}"; do
    if ! grep -qxF -- "$line" <<<"$output"; then
        echo "check_demo: missing line: $line" >&2
        missing=1
    fi
done
exit "$missing"

#!/usr/bin/env bash
# The demo: builds everything, lays out a library directory with brindlecast.dll and a few
# plug-ins, and lets the reference host (exthost.exe) load it under Wine.
#
#   bash scripts/demo.sh             install what is missing, build, run the demo
#   bash scripts/demo.sh --no-build  run it against the existing build (what CI's test does)
#
# BC_BUILD names the build tree (default: build/), BC_DEMO_DIR where the demo is laid out
# (default: build/demo).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=1
case "${1:-}" in
--no-build) build=0 ;;
"") ;;
*)
    echo "usage: bash scripts/demo.sh [--no-build]" >&2
    exit 2
    ;;
esac

if [ "$build" = 1 ]; then
    bc_install_deps
    echo "Building (the first build takes a minute or two)..."
    (cd "$BC_ROOT" && bc_configure_and_build >/dev/null)
fi

demo=${BC_DEMO_DIR:-$BC_BUILD/demo}
library=$demo/library
host=$demo/host

for built in host/brindlecast.dll tools/exthost/exthost.exe examples/plugins/stats.dll \
    examples/plugins/growth.dll examples/plugins/demo/oldstats.dll \
    examples/plugins/demo/licensed.dll; do
    if [ ! -f "$BC_BUILD/$built" ]; then
        echo "demo: $BC_BUILD/$built is missing; build first (bash scripts/demo.sh)" >&2
        exit 1
    fi
done

rm -rf "$demo"
mkdir -p "$library" "$host"
cp "$BC_BUILD/host/brindlecast.dll" "$library/"
cp "$BC_BUILD/examples/plugins/stats.dll" "$BC_BUILD/examples/plugins/growth.dll" "$library/"
cp "$BC_BUILD/examples/plugins/demo/oldstats.dll" "$BC_BUILD/examples/plugins/demo/licensed.dll" "$library/"
cp "$BC_BUILD/tools/exthost/exthost.exe" "$host/"

bc_wine_start_if_needed
trap bc_wine_stop_if_started EXIT

# exthost under Wine, run from the demo directory, its output indented and with Unix line ends.
exthost() {
    local status=0
    (cd "$demo" && wine host/exthost.exe "$@" 2>&1) | sed 's/\r$//; s/^./    &/' || status=$?
    return "$status"
}

heading() {
    printf '\n%s\n' "$1"
    printf '%s\n' "$1" | sed 's/./-/g'
}

cat <<'TEXT'
brindlecast demo
================
brindlecast.dll is an external function library for a host simulation program. Behind that one
library it loads every other external function library (a plug-in) found in its own directory
and offers all their functions to the host. exthost.exe, the reference host, plays the host.
TEXT

heading "1. The library directory: brindlecast.dll and four plug-ins"
cat <<TEXT
    $library
      brindlecast.dll  the module the host loads
      stats.dll        sample plug-in: mean, sum, min, max, stdev
      growth.dll       sample plug-in: mean (the geometric one) and compound
      oldstats.dll     built for the older interface version 51050: the module rejects it
      licensed.dll     refuses the host's global record: the module drops it at set_gv
TEXT

heading "2. The host lists the functions: exthost list library/brindlecast.dll"
echo "Both stats.dll and growth.dll define \"mean\", so the module renames them after their"
echo "libraries. oldstats.dll is missing: it answered the wrong interface version."
listing=$(exthost list library/brindlecast.dll)
printf '%s\n' "$listing"

# The number the host passes to korbat_external for a function, read from the table.
number_of() {
    printf '%s\n' "$listing" | awk -v name="$1" '
        $1 ~ /^[0-9]+$/ && $2 ~ /^-?[0-9]+$/ {
            line = $0; sub(/^ *[0-9]+ +-?[0-9]+  /, "", line)
            if (index(line, name "  ") == 1) { print $2; exit }
        }'
}
stats_mean=$(number_of "stats mean")
growth_mean=$(number_of "growth mean")
compound=$(number_of "compound")
stdev=$(number_of "stdev")
square=$(number_of "square")

heading "3. The host runs one simulation: exthost call library/brindlecast.dll NUMBER:INPUTS ..."
cat <<'TEXT'
It hands over its global record (set_gv), sets the run up, evaluates each function with the
inputs 2 and 8 (compound: rate 0.05 over 10 periods; square: the one input 8) and shuts the run
down. Each evaluation is one argument, the function's number and its inputs: 3:2,8.
Three things in the output below are right, though they may not look it:
- "host message 5: Failed set_gv ..." and then "set_gv 1 (record accepted)": licensed.dll
  refused the record, so the module dropped it and told the host through message 5; the module
  itself accepts the record, because plug-ins remain.
- "functions 8" although square is gone: exthost read the table when it loaded the module,
  before set_gv. The module never renumbers: the dropped plug-in's numbers become gaps.
- "square(8) failed": square's number 2 is such a gap now. The module logs "Failed to locate
  function 2" and answers 0, and exthost exits with 1 because an evaluation failed.
TEXT
call_status=0
exthost call library/brindlecast.dll "$stats_mean:2,8" "$growth_mean:2,8" "$compound:0.05,10" \
    "$stdev:2,8" "$square:8" || call_status=$?
echo "    (exit code $call_status: an evaluation failed)"

heading "4. The module's log of that run: library/brindlecast.dll.log"
sed 's/\r$//; s/^./    &/' "$library/brindlecast.dll.log"

heading "5. What happens to every file of the directory? exthost scan library"
cat <<'TEXT'
scan gives every *.dll the module's verdict and its reason, in the module's order, then the
table the host will see; with brindlecast.dll in the directory it loads it (its log starts
afresh) and compares its log and table with the verdicts. licensed.dll is kept at load time: it
is dropped later, at set_gv. The exit code is 1 because oldstats.dll is not kept.
TEXT
scan_status=0
exthost scan library || scan_status=$?
echo "    (exit code $scan_status: a file is not kept)"

heading "6. Why was oldstats.dll not loaded? exthost check library/oldstats.dll"
echo "The module's log names the version mismatch; check diagnoses any file on its own,"
echo "including those the module skips without a word (not a DLL, 64-bit, missing entry points)."
check_status=0
exthost check library/oldstats.dll || check_status=$?
echo "    (exit code $check_status: the check failed)"
echo
echo "Demo complete. Its files are in $demo"

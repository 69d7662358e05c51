#!/usr/bin/env bash
# Every exthost command line that the package's documents show runs as shown: each one is taken
# from the installed README.txt, docs\ and template READMEs, its placeholders (LIB, DIR, ...) are
# given real files of the package, and the installed exthost must accept it (exit code 0 or 1,
# never 2, the code of a bad command line). Arguments: the build tree.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
cd "$prefix"
mkdir -p build/Release plugins
cp samples/stats.dll build/Release/myplugin.dll
cp samples/stats.dll samples/growth.dll bin/brindlecast.dll plugins/

# A command line: "exthost [OPTIONS] COMMAND ..." (or exthost.exe, as a debugger is given it) up to the end of a code span, a table cell, a quotation
# or two spaces (after which a plain-text document describes it).
mapfile -t shown < <(grep -ohE 'exthost(\.exe)?( --[a-z-]+)* (list|call|check|scan)( [^`|" ]+)+' \
    README.txt docs/*.md template/README.md template-cpp/README.md | tr -d '\r' | sort -u)
[ "${#shown[@]}" -gt 5 ] || { echo "docs_commands_test: too few command lines found" >&2; exit 1; }

# What each placeholder stands for, in the package just installed.
substitute() {
    sed -E -e 's/\[(-[-a-z]+)\]/\1/g' -e 's/ \[\.\.\.\]//; s/ \.\.\.$//' \
        -e 's#(^| )(LIB|PLUGIN\.dll|path\\to\\plugin\.dll|[^ ]*myplugin\.dll)( |$)#\1samples/stats.dll\3#g' \
        -e 's#(^| )(DIR|<dir>)( |$)#\1plugins\3#g' \
        -e 's#(^| )brindlecast\.dll( |$)#\1plugins/brindlecast.dll\2#g' \
        -e 's#NUMBER:A,B,\.\.\.#0:1,2#g' \
        -e 's#\\#/#g' <<<"$1"
}

failures=0
for line in "${shown[@]}"; do
    command=$(substitute "$line")
    if grep -qE '(^| )[A-Z]{2,}' <<<"$command"; then
        echo "docs_commands_test: a placeholder without a file in: $line" >&2
        failures=$((failures + 1))
        continue
    fi
    status=0
    arguments=${command#exthost.exe }
    arguments=${arguments#exthost }
    # shellcheck disable=SC2086 # the command line is a word list on purpose
    wine bin/exthost.exe $arguments >"$scratch/out" 2>&1 || status=$?
    if [ "$status" != 0 ] && [ "$status" != 1 ]; then
        echo "docs_commands_test: '$line' (run as '$command') exited with $status:" >&2
        cat "$scratch/out" >&2
        failures=$((failures + 1))
    else
        echo "docs_commands_test: '$line' runs (exit code $status)"
    fi
done
[ "$failures" = 0 ]

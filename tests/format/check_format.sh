#!/usr/bin/env bash
# Checks every C and C++ file of the tree (those git knows of, tracked or not ignored; every file
# outside a git checkout) against .clang-format, and names the files that differ.
set -euo pipefail
root=$1
cd "$root"
if ! command -v clang-format >/dev/null 2>&1; then
    echo "check_format: clang-format is missing (scripts/lib.sh installs it)" >&2
    exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    list_sources() { git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' '*.hpp'; }
else
    list_sources() {
        find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0
    }
fi
status=0
while IFS= read -r -d '' file; do
    [ -f "$file" ] || continue
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        echo "check_format: $file differs from .clang-format's layout (clang-format -i $file)" >&2
        status=1
    fi
done < <(list_sources)
exit "$status"

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under Wine through ctest.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bc_install_deps
cd "$BC_ROOT"
bc_configure_and_build
bc_fuzz_smoke
bc_wine_start
trap bc_wine_stop EXIT
bc_ctest

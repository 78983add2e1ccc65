#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under Wine and Xvfb.
# Extra arguments go to ctest (for example -R lookup).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. scripts/wine-env.sh
varnow_build
trap varnow_env_stop EXIT
varnow_env_start own
ctest --test-dir "$build" --output-on-failure -j2 --timeout 300 "$@"

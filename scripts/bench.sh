#!/usr/bin/env bash
# Builds everything and runs the benchmarks under Wine and Xvfb. They print figures;
# none of them fails on a slow machine. Each starts its own loopback server on the port
# of http_proxy, which answers for the lookup services.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. scripts/wine-env.sh
varnow_build
trap varnow_env_stop EXIT
varnow_env_start own
cd "$build/bin"
for bench in *_bench.exe; do
    echo "== ${bench%.exe}"
    http_proxy=http://127.0.0.1:18090 wine "$bench" </dev/null
done

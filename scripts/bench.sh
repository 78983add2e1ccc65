#!/usr/bin/env bash
# Builds everything and runs the benchmarks under Wine and Xvfb. They print figures;
# none of them fails on a slow machine. Each starts its own loopback server on a free port,
# which it names as http_proxy, to answer for the lookup services. Last, the size of the plug-in a
# user installs, as scripts/package.sh makes it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. scripts/wine-env.sh
varnow_build
trap varnow_env_stop EXIT
varnow_env_start own
for bench in "$build"/bin/*_bench.exe; do
    echo "== $(basename "$bench" .exe)"
    (cd "$build/bin" && wine "$bench" </dev/null)
done
echo "== package"
scripts/package.sh | tail -n 1

#!/usr/bin/env bash
# Builds everything and runs the benchmarks under Wine and Xvfb. They print figures;
# none of them fails on a slow machine. Each starts its own loopback server on a free port,
# which it names as http_proxy, to answer for the lookup services. Last, the size of the
# plug-in a user installs, as scripts/package.sh makes it, in all and by section.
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
echo "== package (goal: Varnow.plg at most 256 KiB)"
scripts/package.sh | tail -n 1
shipped=$(ls -t "$build"/Varnow-*/Varnow.plg | head -n 1)
# Each section's own size; the file rounds each up to 512 bytes and adds 1 KiB of headers.
i686-w64-mingw32-objdump -h "$shipped" | while read -r _ name size _; do
    if [[ $name == .* ]]; then printf '  %-10s %7d bytes\n' "$name" $((16#$size)); fi
done
echo "  headroom: $((256 * 1024 - $(stat -c %s "$shipped"))) bytes under 256 KiB"

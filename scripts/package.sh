#!/usr/bin/env bash
# Makes what a user installs: a zip of Varnow.plg and a short README. The plug-in is the one
# the tests run (an optimised build, as scripts/test.sh makes it) stripped of its debug
# information. Prints the zip's path and the plug-in's size.
#   --out DIR    where the zip goes (default: build/package)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/package.sh [--out DIR]" >&2
    exit 2
}

out=build/package
while (($#)); do
    (($# >= 2)) || usage
    case $1 in
    --out) out=$2 ;;
    *) usage ;;
    esac
    shift 2
done

scripts/install-deps.sh
version=$(sed -n 's/^#define VARNOW_VERSION "\(.*\)"$/\1/p' module/Version.h)
name=Varnow-$version

. scripts/wine-env.sh
varnow_build --target Varnow >/dev/null

stage=$build/$name
rm -rf "$stage"
mkdir -p "$stage" "$out"
i686-w64-mingw32-strip --strip-all -o "$stage/Varnow.plg" "$build/bin/Varnow.plg"
# Notepad of older Windows wants CR LF.
sed 's/$/\r/' docs/user-readme.txt >"$stage/README.txt"

zip=$(realpath -m "$out/$name.zip")
rm -f "$zip"
(cd "$stage" && python3 -m zipfile -c "$zip" Varnow.plg README.txt)
size=$(stat -c %s "$stage/Varnow.plg")
echo "package: $zip"
echo "Varnow.plg: $size bytes ($((size / 1024)) KiB)"

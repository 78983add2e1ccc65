#!/usr/bin/env bash
# Builds everything and runs Varnow.plg in the stand-in shell under Wine: on the user's X
# display when DISPLAY is set (until Ctrl+C), otherwise in an Xvfb server of our own for
# a few seconds, leaving a screenshot of the plug-in's window whose path it prints.
#   --seconds N        stop after N seconds (default without a display: 8)
#   --ini PATH         the settings file (default: $build/varnow-run.ini, made readable
#                      on a dark screen when missing)
#   --screenshot PATH  where the PNG goes (default without a display: $build/varnow-run.png)
#   --fixture ADDRESS  answer the plug-in's lookup from a loopback server that stands in for
#                      each service, with a page of that service's shape carrying ADDRESS
#   --method N         set "Lookup Method" (0, 1 or 2) in the settings file first
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/run.sh [--seconds N] [--ini PATH] [--screenshot PATH] [--fixture ADDRESS] [--method N]" >&2
    exit 2
}

seconds= ini= screenshot= fixture= method=
while (($#)); do
    (($# >= 2)) || usage
    case $1 in
    --seconds) [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; seconds=$2 ;;
    --ini) ini=$(realpath -m -- "$2") ;;
    --screenshot) screenshot=$(realpath -m -- "$2") ;;
    --fixture) fixture=$2 ;;
    --method) [[ $2 =~ ^[0-2]$ ]] || usage; method=$2 ;;
    *) usage ;;
    esac
    shift 2
done

scripts/install-deps.sh
. scripts/wine-env.sh
varnow_build

if [ -z "$ini" ]; then
    ini=$build/varnow-run.ini
    [ -e "$ini" ] || printf '%s\r\n' '[Varnow]' 'Text Color=FFFFFF' 'Use Text Shadow=1' \
        'Shadow Color=000000' 'Font=Tahoma,16,1,0' 'XY Coordinates=40,40' \
        'Text Area=0,0,220,40' >"$ini"
fi
# Sets "Lookup Method" in the [Varnow] section, which the file may lack.
set_method() {
    if grep -q '^Lookup Method=' "$ini"; then
        sed -i "s/^Lookup Method=[^\r]*/Lookup Method=$method/" "$ini"
    elif grep -q '^\[Varnow\]' "$ini"; then
        sed -i "/^\[Varnow\]/a Lookup Method=$method\r" "$ini"
    else
        printf '%s\r\n' '[Varnow]' "Lookup Method=$method" >>"$ini"
    fi
}
[ -n "$method" ] && set_method
if [ -z "${DISPLAY:-}" ]; then
    seconds=${seconds:-8}
    screenshot=${screenshot:-$build/varnow-run.png}
fi

fixture_pid= shell_pid=
stop_all() {
    [ -n "$fixture_pid" ] && kill "$fixture_pid" 2>/dev/null
    varnow_env_stop
}
trap stop_all EXIT
varnow_env_start

# The lookup goes through WinHTTP's default proxy, which Wine takes from http_proxy.
start_fixture() {
    local port_file=$build/fixture.port port=
    : >"$port_file"
    python3 scripts/fixture.py "$fixture" --seconds $((${seconds:-3600} + 30)) >"$port_file" &
    fixture_pid=$!
    for _ in $(seq 50); do
        port=$(head -n1 "$port_file")
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || { echo "the fixture did not start" >&2; exit 1; }
    export http_proxy=http://127.0.0.1:$port
    echo "fixture: each service's page carries \"$fixture\", from $http_proxy"
}
[ -n "$fixture" ] && start_fixture

log=$build/kestrune-shell.log
args=()
[ -n "$seconds" ] && args+=(--seconds "$seconds")
args+=(--ini "$(winepath -w "$ini" 2>/dev/null)")
[ -n "$seconds" ] || echo "Ctrl+C stops the shell"
wine "$build/bin/kestrune-shell.exe" "${args[@]}" </dev/null > >(tee "$log") 2>&1 &
shell_pid=$!
# The shell stops the plug-in itself on Ctrl+C; the script waits for that.
trap 'kill -INT "$shell_pid" 2>/dev/null || true' INT TERM

# The whole screen, cut down to the plug-in's window (with a margin) once the shell has
# said where that is.
take_screenshot() {
    local margin=16 x y w h
    import -display "$DISPLAY" -window root "$screenshot"
    read -r x y w h < <(sed -nE 's/.*plug-in window at (-?[0-9]+),(-?[0-9]+) size ([0-9]+)x([0-9]+).*/\1 \2 \3 \4/p' \
        "$log" | tail -n1) || true
    if [ -n "${w:-}" ]; then
        x=$((x > margin ? x - margin : 0)) y=$((y > margin ? y - margin : 0))
        convert "$screenshot" -crop "$((w + 2 * margin))x$((h + 2 * margin))+$x+$y" +repage "$screenshot"
    fi
    echo "screenshot: $screenshot"
}
if [ -n "$screenshot" ]; then
    # Late enough for the first lookup to have been drawn, early enough to precede the stop.
    delay=6
    [ -n "$seconds" ] && delay=$((seconds > 3 ? seconds - 2 : 1))
    sleep "$delay" || true
    kill -0 "$shell_pid" 2>/dev/null && take_screenshot
fi

status=0
while :; do
    wait "$shell_pid" && status=0 || status=$?
    kill -0 "$shell_pid" 2>/dev/null || break
done
exit "$status"

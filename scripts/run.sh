#!/usr/bin/env bash
# Builds the plug-in, the shell's two libraries and the stand-in shell (nothing else) and
# runs Varnow.plg in the shell under Wine: on the user's X display when DISPLAY is set
# (until Ctrl+C), otherwise (or with --display) in an X server of its own for a few
# seconds, leaving a screenshot of the plug-in's window whose path it prints. Ctrl+C, or
# SIGINT or SIGTERM to the script, stops everything it started, and nothing else: Wine
# programs that run in the same prefix go on. At the end it says what the window showed: the
# address, or that the lookup failed and why in the words of the plug-in's tooltip (from the
# debug log, which the demo settings switch on). Every option holds for this run only.
#   --seconds N          stop after N seconds (default without a display: 8)
#   --ini PATH           the settings file (default: $build/varnow-run.ini, made readable
#                        on a dark screen when missing)
#   --screenshot PATH    where the PNG goes (default without a display: $build/varnow-run.png)
#   --background RRGGBB  the desktop's colour in an X server of its own (default 203040)
#   --fixture ADDRESS    answer the plug-in's lookup from a loopback server that stands in for
#                        each service, with a page of that service's shape carrying ADDRESS
#   --method N           "Lookup Method" (0, 1 or 2) for this run: the run reads a copy of
#                        the settings file with that value
#   --display N          the X server of its own on display :N (default: the first free
#                        one from :90)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/run.sh [--seconds N] [--ini PATH] [--screenshot PATH]" \
        "[--background RRGGBB] [--fixture ADDRESS] [--method N] [--display N]" >&2
    exit 2
}

seconds= ini= screenshot= fixture= method= background=203040 display_number=
while (($#)); do
    (($# >= 2)) || usage
    case $1 in
    --seconds) [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; seconds=$2 ;;
    --ini) ini=$(realpath -m -- "$2") ;;
    --screenshot) screenshot=$(realpath -m -- "$2") ;;
    --background) [[ $2 =~ ^[0-9A-Fa-f]{6}$ ]] || usage; background=$2 ;;
    --fixture) fixture=$2 ;;
    --method) [[ $2 =~ ^[0-2]$ ]] || usage; method=$2 ;;
    --display) [[ $2 =~ ^[0-9]+$ ]] || usage; display_number=$2 ;;
    *) usage ;;
    esac
    shift 2
done

scripts/install-deps.sh
. scripts/wine-env.sh
varnow_build --target Varnow KestruneEx starter kestrune-shell

if [ -z "$ini" ]; then
    ini=$build/varnow-run.ini
    # No font: the store's own first-window default, a face this machine has.
    [ -e "$ini" ] || printf '%s\r\n' '[Varnow]' 'debug=1' 'Text Color=FFFFFF' 'Use Text Shadow=1' \
        'Shadow Color=000000' 'XY Coordinates=40,40' 'Text Area=0,0,220,40' >"$ini"
fi
# "Lookup Method" in the [Varnow] section of a copy, which the file may lack.
copy_with_method() {
    local copy=$build/varnow-run-method.ini
    if grep -q '^Lookup Method=' "$ini"; then
        sed "s/^Lookup Method=[^\r]*/Lookup Method=$method/" "$ini" >"$copy"
    elif grep -q '^\[Varnow\]' "$ini"; then
        sed "/^\[Varnow\]/a Lookup Method=$method\r" "$ini" >"$copy"
    else
        { cat "$ini"; printf '%s\r\n' '[Varnow]' "Lookup Method=$method"; } >"$copy"
    fi
    ini=$copy
}
[ -n "$method" ] && copy_with_method
own_display=
if [ -n "$display_number" ] && [ -e "/tmp/.X11-unix/X$display_number" ]; then
    echo "display :$display_number is in use; choose another number" >&2
    exit 1
fi
if [ -z "${DISPLAY:-}" ] || [ -n "$display_number" ]; then
    own_display=1
    seconds=${seconds:-8}
    screenshot=${screenshot:-$build/varnow-run.png}
fi

fixture_pid= compositor_pid= shell_pid= stopping= desktop_colour=
stop_all() {
    [ -n "$fixture_pid" ] && kill "$fixture_pid" 2>/dev/null
    [ -n "$compositor_pid" ] && kill "$compositor_pid" 2>/dev/null
    [ -n "$desktop_colour" ] && restore_desktop_colour
    varnow_env_stop
}
trap stop_all EXIT
# Until the shell runs, a stop request ends the script at once (and EXIT cleans up).
trap 'exit 130' INT TERM
if [ -n "$own_display" ]; then
    varnow_env_start own "$display_number"
else
    varnow_env_start
fi

# Windows programs take the desktop's colour from here: a new settings file reads on it.
colours_key='HKCU\Control Panel\Colors'
set_desktop_colour() {
    wine reg add "$colours_key" /v Background /t REG_SZ /d "$1" /f >/dev/null 2>&1 </dev/null
}
# The prefix's own colour comes back at the end ("none" when it had none).
restore_desktop_colour() {
    if [ "$desktop_colour" = none ]; then
        wine reg delete "$colours_key" /v Background /f >/dev/null 2>&1 </dev/null
    else
        set_desktop_colour "$desktop_colour"
    fi
}

# A desktop composes layered windows with what lies behind them; a bare X server cannot,
# and shows their clear pixels black (the shell says so when no compositing manager runs).
if [ -n "$own_display" ]; then
    python3 scripts/xdesktop.py background "$background"
    desktop_colour=$(wine reg query "$colours_key" /v Background 2>/dev/null </dev/null |
        tr -d '\r' | sed -n 's/^ *Background *REG_SZ *//p')
    desktop_colour=${desktop_colour:-none}
    set_desktop_colour "$((16#${background:0:2})) $((16#${background:2:2})) $((16#${background:4:2}))"
    xcompmgr >/dev/null 2>&1 </dev/null &
    compositor_pid=$!
    # Composing before the shell looks.
    for _ in $(seq 20); do
        python3 scripts/xdesktop.py composited && break
        sleep 0.1
    done
fi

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
plugin_log=$build/bin/VarnowLog.txt
plugin_log_start=$(stat -c %s "$plugin_log" 2>/dev/null || echo 0)
args=()
[ -n "$seconds" ] && args+=(--seconds "$seconds")
args+=(--ini "$(winepath -w "$ini" 2>/dev/null)")
[ -n "$seconds" ] || echo "Ctrl+C stops the shell"
# The copy to the terminal ignores Ctrl+C, so that the shell's last lines still come.
exec {shell_output}> >(trap '' INT; exec tee "$log")
tee_pid=$!
wine "$build/bin/kestrune-shell.exe" "${args[@]}" </dev/null >&"$shell_output" 2>&1 &
shell_pid=$!
exec {shell_output}>&-
# The shell stops the plug-in itself on Ctrl+C; the script waits for that. A stop request to
# the script alone (kill -INT or -TERM) is passed on as that Ctrl+C.
trap 'stopping=1; kill -INT "$shell_pid" 2>/dev/null || true' INT TERM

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
    # In the background, so that a stop request is taken at once.
    sleep "$delay" &
    sleep_pid=$!
    wait "$sleep_pid" || kill "$sleep_pid" 2>/dev/null || true
    [ -z "$stopping" ] && kill -0 "$shell_pid" 2>/dev/null && take_screenshot
fi

status=0
while :; do
    wait "$shell_pid" && status=0 || status=$?
    kill -0 "$shell_pid" 2>/dev/null || break
done
wait "$tee_pid" || true

# The messages this run added to the debug log, without their dates and times.
run_log_messages() {
    [ -f "$plugin_log" ] || return 0
    tail -c +"$((plugin_log_start + 1))" "$plugin_log" | tr -d '\r' |
        awk '{ at = index($0, ": "); print at ? substr($0, at + 2) : $0 }'
}

# What the window showed last, and when that is no address, why the lookup gave none: the
# plug-in's own plain words, as its tooltip gives them.
report_shown() {
    local shown lookup failure refusal
    shown=$(sed -n 's/^kestrune-shell: the window shows "\(.*\)"\r*$/\1/p' "$log" | tail -n1)
    # The last lookup's lines.
    lookup=$(run_log_messages | tac | sed '/^IpAddress begin$/q' | tac)
    if [[ $lookup == IpAddress\ begin* ]]; then
        failure=$(sed -n 's/^Lookup failed: //p' <<<"$lookup" | tail -n1)
        refusal=$(sed -n 's/^Reply refused: //p' <<<"$lookup" | head -n1)
        if grep -q '^IPText: .' <<<"$lookup"; then
            echo "Varnow showed the address \"$shown\""
        elif [ -n "$failure" ]; then
            echo "Varnow showed \"$shown\": the lookup failed: $failure"
        elif [ -n "$refusal" ]; then
            echo "Varnow showed \"$shown\": the service's page held no address: $refusal"
        elif ! grep -q '^IpAddress end$' <<<"$lookup"; then
            echo "Varnow showed \"$shown\": the lookup had not ended when the shell stopped"
        else
            echo "Varnow showed \"$shown\": the service's page held no address"
        fi
    elif [[ $shown =~ ^[0-9A-Fa-f.:]+$ && $shown =~ [.:] ]]; then
        echo "Varnow showed the address \"$shown\""
    else
        echo "Varnow showed \"$shown\", no address; set debug=1 in [Varnow] of $ini to see why"
    fi
}
report_shown
exit "$status"

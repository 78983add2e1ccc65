# Sourced by the scripts: a Wine prefix of the project's own, an X display (the user's, or
# an Xvfb server of ours), and one wineserver for the whole run.
# Call varnow_env_start, and varnow_env_stop when done (the scripts trap EXIT). The stop ends
# the processes this script started and no others: a shell started by hand in the same
# prefix, before or during the run, goes on, and so does a Wine server that ran before the
# script (one the script started goes once no other program uses it).

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VARNOW_BUILD:-$repo/build/mingw}

export WINEPREFIX=${VARNOW_WINEPREFIX:-$repo/build/wineprefix}
export WINEARCH=win32
# Quiet, but for the line that says no browser could open a page ("View Web Page").
export WINEDEBUG=${WINEDEBUG:--all,err+winebrowser}
# No Mono or Gecko install dialogs; the plug-in needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Every process the script starts inherits this mark, by which the stop finds them; a script
# started by this one marks its own anew.
export VARNOW_RUN=$$.$RANDOM$RANDOM
# How long the Wine server stays once no program of the prefix runs: longer than any pause
# between the programs of a run, so that it serves them all (each then starts in
# milliseconds).
varnow_server_linger=60
varnow_own_server=

xvfb_pid=

varnow_start_xvfb() {
    # $1: the display's number; without it, the first free one from 90 on
    local n
    for n in ${1:-$(seq 90 120)}; do
        [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
        # -noreset: what a client set on the desktop stays when it disconnects.
        Xvfb :$n -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 </dev/null &
        xvfb_pid=$!
        for _ in $(seq 50); do
            # No window manager runs here: the window library need not wait for one.
            [ -e /tmp/.X11-unix/X$n ] &&
                { export DISPLAY=:$n KESTRUNE_NO_WINDOW_MANAGER=1; return 0; }
            sleep 0.1
        done
        kill $xvfb_pid 2>/dev/null
    done
    echo "could not start Xvfb" >&2
    return 1
}

varnow_env_start() {
    # $1 = "own" for a private Xvfb even when the user has a display, $2 its number
    if [ "${1:-}" = own ] || [ -z "${DISPLAY:-}" ]; then
        varnow_start_xvfb "${2:-}" || return 1
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Preparing the Wine prefix $WINEPREFIX ..."
        wineboot -i >/dev/null 2>&1 </dev/null
        # A crashing program ends at once instead of waiting in the automatic debugger.
        wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
            /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1 </dev/null
        wineserver -w
    fi
    # One wineserver for every Wine process of the run. One that runs already serves as well,
    # and stays when the run ends.
    if wineserver -p$varnow_server_linger >/dev/null 2>&1 </dev/null; then varnow_own_server=1; fi
    # The first Wine process starts the prefix's services, which would otherwise inherit
    # (and hold open) the output pipe of whichever test runs first.
    wineboot >/dev/null 2>&1 </dev/null
}

# The processes that carry this run's mark, but for this script itself and the Wine server.
varnow_own_processes() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/} pid=${pid%/environ}
        [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] && continue
        grep -qzxF "VARNOW_RUN=$VARNOW_RUN" "$environ" 2>/dev/null || continue
        [[ $(cat "/proc/$pid/comm" 2>/dev/null) == wineserver* ]] || echo "$pid"
    done
}

# The Wine programs of the prefix that this run did not start.
varnow_other_programs() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/} pid=${pid%/environ}
        [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */wine* ]] || continue
        grep -qzxF "WINEPREFIX=$WINEPREFIX" "$environ" 2>/dev/null || continue
        grep -qzxF "VARNOW_RUN=$VARNOW_RUN" "$environ" 2>/dev/null || echo "$pid"
    done
}

# Asks them to end, and after a grace ends those that did not.
varnow_end_own_processes() {
    local pids
    pids=$(varnow_own_processes)
    [ -n "$pids" ] || return 0
    kill $pids 2>/dev/null || true
    for _ in $(seq 20); do
        pids=$(varnow_own_processes)
        [ -n "$pids" ] || return 0
        sleep 0.1
    done
    kill -KILL $pids 2>/dev/null || true
}

varnow_env_stop() {
    varnow_end_own_processes
    # A server of this run's own goes with it, unless programs started meanwhile use it. Its
    # sockets live in the network of the run that started it, which the next run may not share.
    if [ -n "$varnow_own_server" ] && [ -z "$(varnow_other_programs)" ]; then
        wineserver -k >/dev/null 2>&1 </dev/null || true
    fi
    # The X server is gone, not only told to go, when this returns.
    [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
}

# Configures (same settings as the "mingw" preset) and builds into $build.
varnow_build() {
    [ -f "$build/build.ninja" ] || cmake -S "$repo" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" "$@"
}

#!/usr/bin/env bash
# Installs Varnow in the stand-in shell for the current user of this Linux desktop, under
# Wine: the shell, its two libraries and the plug-in in $XDG_DATA_HOME/varnow (stripped of
# their debug information), the command ~/.local/bin/kestrune-shell, a launcher in the
# desktop's menu (with the actions "Settings" and "Quit") and an XDG autostart entry, so that
# the shell starts with the desktop. The settings file is $XDG_CONFIG_HOME/varnow/Kestrune.ini
# and the Wine prefix $XDG_DATA_HOME/varnow/wineprefix, made at the first start (unless
# VARNOW_WINEPREFIX names another when the command runs).
#   --uninstall   stops the installed shell and takes all of it away again, but for a
#                 settings file the shell has written
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/install-desktop.sh [--uninstall]" >&2
    exit 2
}

uninstall=
case $# in
0) ;;
1) [ "$1" = --uninstall ] || usage; uninstall=1 ;;
*) usage ;;
esac

data=${XDG_DATA_HOME:-$HOME/.local/share}
config=${XDG_CONFIG_HOME:-$HOME/.config}
home=$data/varnow
settings=$config/varnow
command=$HOME/.local/bin/kestrune-shell
launcher=$data/applications/varnow.desktop
autostart=$config/autostart/varnow.desktop
# The folders the install made, deepest last: the uninstall takes those it leaves empty.
made=$home/made-folders
programs=(kestrune-shell.exe KestruneEx.dll starter.dll Varnow.plg xdesktop.py)
made_now=()

make_folder() {
    local folder=$1 missing=()
    while [ ! -d "$folder" ]; do
        missing=("$folder" "${missing[@]}")
        folder=$(dirname "$folder")
    done
    ((${#missing[@]})) || return 0
    mkdir -p "${missing[-1]}"
    made_now+=("${missing[@]}")
}

# A Windows path of the Unix one, through Wine's drive Z:.
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

write_command() {
    cat >"$command" <<EOF
#!/bin/sh
# Varnow in the stand-in Kestrune shell, under Wine (installed by scripts/install-desktop.sh;
# kestrune-shell --quit stops it, --settings opens its settings).
export WINEPREFIX="\${VARNOW_WINEPREFIX:-$home/wineprefix}" WINEARCH=win32
export WINEDEBUG="\${WINEDEBUG:--all,err+winebrowser}" WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$home/kestrune-shell.exe" --ini '$(windows_path "$settings/Kestrune.ini")' "\$@"
EOF
    chmod +x "$command"
}

# $1: the file; $2: lines after the common ones.
write_entry() {
    cat >"$1" <<EOF
[Desktop Entry]
Type=Application
Name=Varnow
Comment=Shows this machine's public IP address on the desktop
Exec="$command"
Icon=network-wired
Terminal=false
Categories=Network;Utility;
$2
EOF
}

install() {
    scripts/install-deps.sh
    . scripts/wine-env.sh
    varnow_build --target Varnow KestruneEx starter kestrune-shell >/dev/null
    for folder in "$home" "$settings" "$(dirname "$command")" "$(dirname "$launcher")" \
        "$(dirname "$autostart")"; do
        make_folder "$folder"
    done
    # Folders made by an earlier install stay the install's.
    ((${#made_now[@]})) && printf '%s\n' "${made_now[@]}" >>"$made"
    for program in "${programs[@]}"; do
        case $program in
        *.py) cp "$build/bin/$program" "$home/" ;;
        *) i686-w64-mingw32-strip --strip-debug -o "$home/$program" "$build/bin/$program" ;;
        esac
    done
    write_command
    write_entry "$launcher" "Actions=Settings;Quit;

[Desktop Action Settings]
Name=Varnow Settings
Exec=\"$command\" --settings

[Desktop Action Quit]
Name=Quit Varnow
Exec=\"$command\" --quit"
    write_entry "$autostart" "X-GNOME-Autostart-enabled=true"
    echo "installed: $command (start it, or find Varnow among the desktop's programs)"
    echo "it starts with the desktop ($autostart); 'kestrune-shell --quit' stops it"
}

uninstall() {
    if [ -x "$command" ] && [ -d "$home/wineprefix" ]; then
        "$command" --quit >/dev/null 2>&1 </dev/null || true
    fi
    rm -f "$command" "$launcher" "$autostart"
    for program in "${programs[@]}"; do
        rm -f "$home/$program"
    done
    rm -rf "$home/wineprefix"
    if [ -f "$made" ]; then
        local folders
        mapfile -t folders < <(tac "$made")
        rm -f "$made"
        for folder in "${folders[@]}"; do
            rmdir "$folder" 2>/dev/null || true
        done
    fi
    [ -d "$settings" ] && echo "kept the settings in $settings"
    echo "uninstalled"
}

if [ -n "$uninstall" ]; then uninstall; else install; fi

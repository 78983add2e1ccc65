#!/usr/bin/env bash
# Lists every include of the plug-in's own headers that runs against its tree of rooms: a
# room includes its own headers and those of the rooms below it, never those above or
# beside it. Exits 1 when it lists any; the tree is drawn in docs/layout.md.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A below=(
    [plugin]="display refresh lookup settings diag module host"
    [display]="refresh lookup settings diag module host"
    [refresh]="lookup settings diag module host"
    [lookup]="diag module host"
    [settings]="diag module host"
    [diag]="module host"
    [module]="host"
    [host]=""
)

# The room of each header of the plug-in's.
declare -A room_of
for room in "${!below[@]}"; do
    for header in "$room"/*.h; do
        [ -e "$header" ] && room_of[$(basename "$header")]=$room
    done
done

status=0
for room in "${!below[@]}"; do
    for file in "$room"/*.cpp "$room"/*.h "$room"/*.rc; do
        [ -e "$file" ] || continue
        while IFS= read -r header; do
            target=${room_of[$header]:-}
            [ -z "$target" ] || [ "$target" = "$room" ] && continue
            [[ " ${below[$room]} " == *" $target "* ]] && continue
            echo "$file includes $header of $target/"
            status=1
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    done
done
exit $status
